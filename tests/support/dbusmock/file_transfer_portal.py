'''A stand-in of the documents portal's FileTransfer for the tests.

A test offers a transfer with com.zelm.test.FileTransfer.Offer(key, files);
RetrieveFiles(key, options) then answers those files once (the portal's
transfers stop after their first retrieval by default) and an unknown or
used key with org.freedesktop.portal.Error.NotAllowed, as the portal does.
Retrieved() lists the keys asked for, in order.
'''

import dbus

BUS_NAME = 'org.freedesktop.portal.Documents'
MAIN_OBJ = '/org/freedesktop/portal/documents'
MAIN_IFACE = 'org.freedesktop.portal.FileTransfer'
SYSTEM_BUS = False

TEST_IFACE = 'com.zelm.test.FileTransfer'

state = {'transfers': {}, 'asked': []}


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, {'version': dbus.UInt32(1)})


@dbus.service.method(MAIN_IFACE, in_signature='sa{sv}', out_signature='as')
def RetrieveFiles(self, key, options):
    state['asked'].append(str(key))
    files = state['transfers'].pop(str(key), None)
    if files is None:
        raise dbus.exceptions.DBusException('Invalid transfer', name='org.freedesktop.portal.Error.NotAllowed')
    return dbus.Array(files, signature='s')


@dbus.service.method(TEST_IFACE, in_signature='sas', out_signature='')
def Offer(self, key, files):
    state['transfers'][str(key)] = [str(f) for f in files]


@dbus.service.method(TEST_IFACE, in_signature='', out_signature='as')
def Retrieved(self):
    return dbus.Array(state['asked'], signature='s')

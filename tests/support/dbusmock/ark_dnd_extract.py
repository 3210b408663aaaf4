'''A stand-in of Ark's drag extraction for the tests.

Ark's drags name its D-Bus object; extractSelectedFilesTo(path) returns at
once and the files are written into `path` afterwards, as Ark's extraction
job does. A test sets what the next extraction writes with
com.zelm.test.Ark.Prepare({name: content}) (an empty map: the call fails
with an error instead); Asked() lists the folders asked for.
'''

import os

import dbus
from gi.repository import GLib

BUS_NAME = 'com.zelm.test.Ark'
MAIN_OBJ = '/DndExtract/1'
MAIN_IFACE = 'org.kde.ark.DndExtract'
SYSTEM_BUS = False

TEST_IFACE = 'com.zelm.test.Ark'

state = {'files': {}, 'asked': []}


def load(mock, parameters):
    pass


def _write(folder, files):
    for name, content in files.items():
        with open(os.path.join(folder, name), 'w', encoding='utf-8') as out:
            out.write(content)
    return False


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='')
def extractSelectedFilesTo(self, path):
    state['asked'].append(str(path))
    files = dict(state['files'])
    if not files:
        raise dbus.exceptions.DBusException('Nothing selected', name='org.kde.ark.Error.NothingSelected')
    GLib.timeout_add(50, _write, str(path), files)


@dbus.service.method(TEST_IFACE, in_signature='a{ss}', out_signature='')
def Prepare(self, files):
    state['files'] = {str(k): str(v) for k, v in files.items()}


@dbus.service.method(TEST_IFACE, in_signature='', out_signature='as')
def Asked(self):
    return dbus.Array(state['asked'], signature='s')

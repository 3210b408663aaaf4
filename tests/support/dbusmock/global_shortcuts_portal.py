'''A stand-in of the desktop portal's GlobalShortcuts for the tests.

Sessions and requests live at the paths the portal uses (derived from the
caller's unique name and its tokens); every request answers with a Response
signal after its method call has returned, as the real portal does.

Parameters:
  bind: "all" (default) binds every shortcut asked for, "none" answers
        success with none bound, "cancel" answers 1 (the person cancelled).
  trigger: the trigger_description of every bound shortcut; default: the
        preferred_trigger asked for.
  list_only: true answers BindShortcuts without the "shortcuts" result, so
        the caller has to ask ListShortcuts.
'''

import dbus
from gi.repository import GLib

from dbusmock import mockobject

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.GlobalShortcuts'
SYSTEM_BUS = False

REQUEST_IFACE = 'org.freedesktop.portal.Request'
SESSION_IFACE = 'org.freedesktop.portal.Session'
TEST_IFACE = 'com.zelm.test.GlobalShortcuts'

state = {'bind': 'all', 'trigger': '', 'list_only': False, 'sessions': {}, 'last_session': '', 'closed': []}


def load(mock, parameters):
    state['bind'] = str(parameters.get('bind', 'all'))
    state['trigger'] = str(parameters.get('trigger', ''))
    state['list_only'] = bool(parameters.get('list_only', False))
    mock.AddProperties(MAIN_IFACE, {'version': dbus.UInt32(1)})


def _element(sender):
    return sender[1:].replace('.', '_')


def _respond(mock, path, response, results):
    if path not in mockobject.objects:
        mock.AddObject(path, REQUEST_IFACE, {}, [])

    def emit():
        mockobject.objects[path].EmitSignal(REQUEST_IFACE, 'Response', 'ua{sv}',
                                            [dbus.UInt32(response), dbus.Dictionary(results, signature='sv')])
        return False

    GLib.idle_add(emit)
    return dbus.ObjectPath(path)


def _request_path(sender, options):
    token = str(options.get('handle_token', 'request'))
    return f'/org/freedesktop/portal/desktop/request/{_element(sender)}/{token}'


def _close(session_object):
    state['closed'].append(str(session_object.path))


def _bound_list(session):
    return dbus.Array(
        [dbus.Struct((sid, dbus.Dictionary(props, signature='sv')), signature=None)
         for sid, props in state['sessions'].get(session, [])],
        signature='(sa{sv})')


@dbus.service.method(MAIN_IFACE, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
def CreateSession(self, options, sender=None):
    token = str(options.get('session_handle_token', 'session'))
    session = f'/org/freedesktop/portal/desktop/session/{_element(sender)}/{token}'
    if session not in mockobject.objects:
        self.AddObject(session, SESSION_IFACE, {}, [('Close', '', '', _close)])
    state['sessions'][session] = []
    state['last_session'] = session
    return _respond(self, _request_path(sender, options), 0, {'session_handle': session})


@dbus.service.method(MAIN_IFACE, in_signature='oa(sa{sv})sa{sv}', out_signature='o', sender_keyword='sender')
def BindShortcuts(self, session, shortcuts, _parent, options, sender=None):
    path = _request_path(sender, options)
    if state['bind'] == 'cancel':
        return _respond(self, path, 1, {})
    bound = []
    if state['bind'] == 'all':
        for sid, props in shortcuts:
            trigger = state['trigger'] or str(props.get('preferred_trigger', ''))
            bound.append((str(sid), {'description': str(props.get('description', '')),
                                     'trigger_description': trigger}))
    state['sessions'][str(session)] = bound
    results = {} if state['list_only'] else {'shortcuts': _bound_list(str(session))}
    return _respond(self, path, 0, results)


@dbus.service.method(MAIN_IFACE, in_signature='oa{sv}', out_signature='o', sender_keyword='sender')
def ListShortcuts(self, session, options, sender=None):
    return _respond(self, _request_path(sender, options), 0, {'shortcuts': _bound_list(str(session))})


@dbus.service.method(TEST_IFACE, in_signature='s', out_signature='b')
def Activate(self, shortcut_id):
    '''Presses and releases a bound shortcut of the newest session.'''
    session = state['last_session']
    if not any(sid == shortcut_id for sid, _ in state['sessions'].get(session, [])):
        return False
    for name in ('Activated', 'Deactivated'):
        self.EmitSignal(MAIN_IFACE, name, 'osta{sv}',
                        [dbus.ObjectPath(session), shortcut_id, dbus.UInt64(1000), dbus.Dictionary({}, signature='sv')])
    return True


@dbus.service.method(TEST_IFACE, in_signature='', out_signature='a(sa{sv})')
def Bound(self):
    '''What the newest session bound.'''
    return _bound_list(state['last_session'])


@dbus.service.method(TEST_IFACE, in_signature='', out_signature='as')
def Closed(self):
    '''The sessions closed so far.'''
    return dbus.Array(state['closed'], signature='s')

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
  session: "given" (default) or "refused": CreateSession answers 2 (the
        desktop gave no session).
  answer: true (default); false leaves BindShortcuts unanswered, as while
        the desktop's dialog is open, until the test method Answer.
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

state = {'bind': 'all', 'trigger': '', 'list_only': False, 'session': 'given', 'answer': True, 'held': [], 'sessions': {},
         'last_session': '', 'closed': []}


def load(mock, parameters):
    state['bind'] = str(parameters.get('bind', 'all'))
    state['trigger'] = str(parameters.get('trigger', ''))
    state['list_only'] = bool(parameters.get('list_only', False))
    state['session'] = str(parameters.get('session', 'given'))
    state['answer'] = bool(parameters.get('answer', True))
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
    if state['session'] == 'refused':
        return _respond(self, _request_path(sender, options), 2, {})
    token = str(options.get('session_handle_token', 'session'))
    session = f'/org/freedesktop/portal/desktop/session/{_element(sender)}/{token}'
    if session not in mockobject.objects:
        self.AddObject(session, SESSION_IFACE, {}, [('Close', '', '', _close)])
    state['sessions'][session] = []
    state['last_session'] = session
    return _respond(self, _request_path(sender, options), 0, {'session_handle': session})


def _bind(mock, path, session, shortcuts):
    if state['bind'] == 'cancel':
        return _respond(mock, path, 1, {})
    bound = []
    if state['bind'] == 'all':
        for sid, props in shortcuts:
            trigger = state['trigger'] or str(props.get('preferred_trigger', ''))
            bound.append((str(sid), {'description': str(props.get('description', '')),
                                     'trigger_description': trigger}))
    state['sessions'][str(session)] = bound
    results = {} if state['list_only'] else {'shortcuts': _bound_list(str(session))}
    return _respond(mock, path, 0, results)


@dbus.service.method(MAIN_IFACE, in_signature='oa(sa{sv})sa{sv}', out_signature='o', sender_keyword='sender')
def BindShortcuts(self, session, shortcuts, _parent, options, sender=None):
    path = _request_path(sender, options)
    if not state['answer']:
        if path not in mockobject.objects:
            self.AddObject(path, REQUEST_IFACE, {}, [])
        state['held'].append((path, str(session), shortcuts))
        return dbus.ObjectPath(path)
    return _bind(self, path, session, shortcuts)


@dbus.service.method(TEST_IFACE, in_signature='', out_signature='u')
def Answer(self):
    '''Answers the binds held so far (answer: false); how many.'''
    held = state['held']
    state['held'] = []
    for path, session, shortcuts in held:
        _bind(self, path, session, shortcuts)
    return dbus.UInt32(len(held))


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

/*
 * Routes the shortcut question to the check that fits the session type.
 */
#include "platform/permissions/GlobalShortcutsProbe.h"

#include "platform/permissions/X11KeyGrabProbe.h"
#include "platform/shortcuts/PortalKeyGrabber.h"

namespace zelm::platform {

GlobalShortcutsProbe::GlobalShortcutsProbe(DisplaySession session, QDBusConnection sessionBus, QByteArray display)
    : m_session(session), m_bus(std::move(sessionBus)), m_display(std::move(display))
{
}

// The X11 probe's status is passed on unchanged, while the portal's yes or no becomes granted or
// denied, never unknown. The check runs afresh on each call.
PermissionStatus GlobalShortcutsProbe::check() const
{
    switch (m_session) {
    case DisplaySession::x11: return X11KeyGrabProbe(m_display).check();
    case DisplaySession::wayland:
        return PortalKeyGrabber::isOffered(m_bus) ? PermissionStatus::granted : PermissionStatus::denied;
    case DisplaySession::none: break;
    }
    return PermissionStatus::denied;
}

} // namespace zelm::platform

#pragma once

#include "platform/permissions/PermissionProbe.h"
#include "platform/shortcuts/DisplaySession.h"

#include <QByteArray>
#include <QDBusConnection>

namespace zelm::platform {

// Whether shortcuts can reach the app from other apps in this session. In
// an X11 session: the X11 key-grab probe. In a Wayland session: only the
// desktop portal's GlobalShortcuts can give them; X11 grabs through
// Xwayland succeed there but see only keys typed into X11 windows, so they
// do not count. Without a display: denied.
class GlobalShortcutsProbe final : public PermissionProbe {
public:
    // `display`: the X11 display name; empty: $DISPLAY.
    GlobalShortcutsProbe(DisplaySession session, QDBusConnection sessionBus, QByteArray display = {});
    PermissionStatus check() const override;

private:
    DisplaySession m_session;
    QDBusConnection m_bus;
    QByteArray m_display;
};

} // namespace zelm::platform

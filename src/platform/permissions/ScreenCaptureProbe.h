#pragma once

#include "platform/permissions/PermissionProbe.h"

#include <QByteArray>
#include <QDBusConnection>

namespace zelm::platform {

// Screenshots can be taken when the desktop portal offers its Screenshot
// interface on the session bus, or else when an X11 display can be read.
// Never starts the portal: a portal that is not running falls back to X11.
// Blocks for up to portalTimeoutMs: the app asks it through checkOnWorker().
class ScreenCaptureProbe final : public PermissionProbe {
public:
    static constexpr int portalTimeoutMs = 1000;

    // `display`: the X11 display name; empty: $DISPLAY.
    explicit ScreenCaptureProbe(QDBusConnection sessionBus, QByteArray display = {});
    PermissionStatus check() const override;

    bool portalOffersScreenshots() const;
    bool x11DisplayReachable() const;

private:
    QDBusConnection m_bus;
    QByteArray m_display;
};

} // namespace zelm::platform

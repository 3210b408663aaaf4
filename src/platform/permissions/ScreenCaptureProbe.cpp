/*
 * Reports whether a screenshot route exists, without taking one. The desktop portal is asked
 * first, and the X11 display is tried only when the portal does not offer screenshots.
 */
#include "platform/permissions/ScreenCaptureProbe.h"

#include <QDBusMessage>
#include <QDBusVariant>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace zelm::platform {

ScreenCaptureProbe::ScreenCaptureProbe(QDBusConnection sessionBus, QByteArray display)
    : m_bus(std::move(sessionBus)), m_display(std::move(display))
{
}

PermissionStatus ScreenCaptureProbe::check() const
{
    return portalOffersScreenshots() || x11DisplayReachable() ? PermissionStatus::granted : PermissionStatus::denied;
}

bool ScreenCaptureProbe::portalOffersScreenshots() const
{
    if (!m_bus.isConnected())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // Reading the version property shows that the interface exists; its value is not used.
    get << QStringLiteral("org.freedesktop.portal.Screenshot") << QStringLiteral("version");
    // The probe must not launch the portal, so one that is not running counts as not offered.
    get.setAutoStartService(false);
    const QDBusMessage reply = m_bus.call(get, QDBus::Block, portalTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

bool ScreenCaptureProbe::x11DisplayReachable() const
{
    // The given name wins over the environment; an unset or empty DISPLAY means there is no
    // display to try.
    const char *name = m_display.isEmpty() ? std::getenv("DISPLAY") : m_display.constData();
    if (!name || !*name)
        return false;
    // xcb_connect() returns an object even on failure, and that too must be disconnected.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(name, nullptr),
                                                                            &xcb_disconnect);
    return xcb_connection_has_error(connection.get()) == 0;
}

} // namespace zelm::platform

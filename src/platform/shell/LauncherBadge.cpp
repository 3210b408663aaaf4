/*
 * Shows the unread-style count by broadcasting a D-Bus signal that carries the application's URI
 * and a property map. create() picks this sender when the session bus is connected and a silent
 * one otherwise, so callers need no check of their own.
 */
#include "platform/shell/LauncherBadge.h"

#include "core/Logger.h"

#include <QDBusMessage>
#include <QVariantMap>

namespace zelm {

namespace {
const Logger logger("dock-icon");
}

std::unique_ptr<LauncherBadge> LauncherBadge::create(const QDBusConnection &sessionBus, const QString &desktopFileName)
{
    if (sessionBus.isConnected())
        return std::make_unique<LauncherEntryBadge>(sessionBus, desktopFileName);
    logger.notice(QStringLiteral("No session bus: the launcher badge is not shown"));
    return std::make_unique<NoLauncherBadge>();
}

LauncherEntryBadge::LauncherEntryBadge(QDBusConnection sessionBus, QString desktopFileName)
    : m_bus(std::move(sessionBus)), m_appUri(QStringLiteral("application://") + desktopFileName)
{
}

void LauncherEntryBadge::setCount(std::optional<qint64> count)
{
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(objectPath), QString::fromLatin1(interface),
                                                     QStringLiteral("Update"));
    QVariantMap properties;
    // None is sent as count 0 with count-visible false, while a real 0 is sent with count-visible
    // true. The explicit qint64 fixes the D-Bus type as a 64-bit integer.
    properties.insert(QStringLiteral("count"), QVariant::fromValue<qint64>(count.value_or(0)));
    properties.insert(QStringLiteral("count-visible"), count.has_value());
    signal << m_appUri << properties;
    // Success means the message was queued, not that a dock took it.
    if (!m_bus.send(signal))
        logger.warning(QStringLiteral("Could not send the launcher badge update"));
}

} // namespace zelm

#include "platform/portal/PortalColorSchemeSource.h"

#include "PortalSettingsInterface.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace zelm {

namespace {

const Logger logger("PortalColorSchemeSource");

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

} // namespace

PortalColorSchemeSource::PortalColorSchemeSource(QDBusConnection connection, QObject *parent)
    : QObject(parent), m_connection(std::move(connection))
{
}

PortalColorSchemeSource::~PortalColorSchemeSource() = default;

std::optional<ColorSchemeSource::Preference> PortalColorSchemeSource::preferenceFromValue(const QVariant &value)
{
    QVariant inner = value;
    // Read answers a variant inside a variant; the signal carries one level.
    for (int depth = 0; depth < 2 && inner.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        inner = qvariant_cast<QDBusVariant>(inner).variant();
    if (inner.metaType() != QMetaType::fromType<uint>())
        return std::nullopt;
    switch (inner.toUInt()) {
    case 1:
        return Preference::preferDark;
    case 2:
        return Preference::preferLight;
    default:
        // 0, and values a later portal may add, mean no preference.
        return Preference::noPreference;
    }
}

void PortalColorSchemeSource::start(Callback onReading)
{
    m_callback = std::move(onReading);
    if (!m_connection.isConnected()) {
        logger.info(QStringLiteral("no session bus; the colour scheme stays light"));
        m_callback(std::nullopt);
        return;
    }
    m_portal = new OrgFreedesktopPortalSettingsInterface(portalService, portalPath, m_connection, this);
    // Subscribed with the whole message, not the proxy's typed signal: QtDBus
    // drops a signal silently when a slot parameter (QDBusVariant here) has
    // no registered metatype yet, so changes would be missed.
    m_connection.connect(portalService, portalPath, QString::fromLatin1(OrgFreedesktopPortalSettingsInterface::staticInterfaceName()),
                         QStringLiteral("SettingChanged"), this, SLOT(onSettingChanged(QDBusMessage)));

    auto *watcher = new QDBusPendingCallWatcher(m_portal->Read(appearanceNamespace, colorSchemeKey), this);
    connectGuarded(watcher, &QDBusPendingCallWatcher::finished, this, logger, "PortalColorSchemeSource::readReply",
                   [this](QDBusPendingCallWatcher *call) {
                       call->deleteLater();
                       if (m_haveSignalledValue)
                           return;
                       const QDBusPendingReply<QDBusVariant> reply = *call;
                       if (reply.isError()) {
                           logger.info(QStringLiteral("portal colour scheme unavailable (%1); using light")
                                           .arg(reply.error().name()));
                           m_callback(std::nullopt);
                           return;
                       }
                       const auto preference = preferenceFromValue(QVariant::fromValue(reply.value()));
                       if (!preference)
                           logger.info(QStringLiteral("portal colour scheme has an unexpected type; using light"));
                       m_callback(preference);
                   });
}

void PortalColorSchemeSource::onSettingChanged(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    if (args.size() != 3 || args[0].toString() != appearanceNamespace || args[1].toString() != colorSchemeKey)
        return;
    callSafely(logger, "portal SettingChanged", [&] {
        m_haveSignalledValue = true;
        m_callback(preferenceFromValue(args[2]));
    });
}

} // namespace zelm

#include "moc_PortalColorSchemeSource.cpp"

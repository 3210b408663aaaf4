#include "platform/portal/PortalSettingsReader.h"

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

const Logger logger("PortalSettingsReader");

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

} // namespace

PortalSettingsReader::PortalSettingsReader(QDBusConnection connection, QList<Setting> settings, QObject *parent)
    : QObject(parent), m_connection(std::move(connection)), m_settings(std::move(settings)),
      m_changed(m_settings.size(), false)
{
}

PortalSettingsReader::~PortalSettingsReader() = default;

QVariant PortalSettingsReader::unwrapped(const QVariant &value)
{
    QVariant inner = value;
    for (int depth = 0; depth < 2 && inner.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        inner = qvariant_cast<QDBusVariant>(inner).variant();
    return inner;
}

bool PortalSettingsReader::start(Answer answer, std::function<void()> allRead)
{
    if (!m_connection.isConnected())
        return false;
    m_answer = std::move(answer);
    m_allRead = std::move(allRead);
    m_portal = new OrgFreedesktopPortalSettingsInterface(portalService, portalPath, m_connection, this);
    // Subscribed with the whole message, not the proxy's typed signal: QtDBus
    // drops a signal silently when a slot parameter (QDBusVariant here) has
    // no registered metatype yet, so changes would be missed.
    m_connection.connect(portalService, portalPath,
                         QString::fromLatin1(OrgFreedesktopPortalSettingsInterface::staticInterfaceName()),
                         QStringLiteral("SettingChanged"), this, SLOT(onSettingChanged(QDBusMessage)));
    m_pendingReads = int(m_settings.size());
    for (int index = 0; index < m_settings.size(); ++index)
        read(index);
    return true;
}

void PortalSettingsReader::read(int index)
{
    const Setting &setting = m_settings[index];
    auto *watcher = new QDBusPendingCallWatcher(m_portal->Read(setting.nameSpace, setting.key), this);
    connectGuarded(watcher, &QDBusPendingCallWatcher::finished, this, logger, "PortalSettingsReader::readReply",
                   [this, index](QDBusPendingCallWatcher *call) {
                       call->deleteLater();
                       const QDBusPendingReply<QDBusVariant> reply = *call;
                       if (!m_changed[index]) {
                           if (reply.isError())
                               logger.info(QStringLiteral("portal setting %1 %2 unavailable (%3)")
                                               .arg(m_settings[index].nameSpace, m_settings[index].key,
                                                    reply.error().name()));
                           m_answer(index, reply.isError() ? std::nullopt
                                                           : std::optional<QVariant>(unwrapped(
                                                                 QVariant::fromValue(reply.value()))));
                       }
                       // Counted down after the answer, so a source that reports
                       // on its answers while reading() waits for allRead.
                       if (--m_pendingReads == 0 && m_allRead)
                           m_allRead();
                   });
}

void PortalSettingsReader::onSettingChanged(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    if (args.size() != 3)
        return;
    const QString nameSpace = args[0].toString();
    const QString key = args[1].toString();
    for (int index = 0; index < m_settings.size(); ++index) {
        if (m_settings[index].nameSpace != nameSpace || m_settings[index].key != key)
            continue;
        callSafely(logger, "portal SettingChanged", [&] {
            m_changed[index] = true;
            m_answer(index, unwrapped(args[2]));
        });
        return;
    }
}

} // namespace zelm

#include "moc_PortalSettingsReader.cpp"

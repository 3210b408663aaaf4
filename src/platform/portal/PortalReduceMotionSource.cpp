#include "platform/portal/PortalReduceMotionSource.h"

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

const Logger logger("PortalReduceMotionSource");

const QString motionPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString motionPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString motionAppearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString reducedMotionKey = QStringLiteral("reduced-motion");
const QString gnomeInterfaceNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString enableAnimationsKey = QStringLiteral("enable-animations");

QVariant unwrapped(const QVariant &value)
{
    QVariant inner = value;
    // Read answers a variant inside a variant; the signal carries one level.
    for (int depth = 0; depth < 2 && inner.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        inner = qvariant_cast<QDBusVariant>(inner).variant();
    return inner;
}

} // namespace

PortalReduceMotionSource::PortalReduceMotionSource(QDBusConnection connection, QObject *parent)
    : QObject(parent), m_connection(std::move(connection))
{
}

PortalReduceMotionSource::~PortalReduceMotionSource() = default;

std::optional<bool> PortalReduceMotionSource::reducedMotionFromValue(const QVariant &value)
{
    const QVariant inner = unwrapped(value);
    if (inner.metaType() != QMetaType::fromType<uint>())
        return std::nullopt;
    // 0 is no preference; values a later portal may add say nothing either.
    return inner.toUInt() == 1;
}

std::optional<bool> PortalReduceMotionSource::animationsEnabledFromValue(const QVariant &value)
{
    const QVariant inner = unwrapped(value);
    if (inner.metaType() != QMetaType::fromType<bool>())
        return std::nullopt;
    return inner.toBool();
}

void PortalReduceMotionSource::start(Callback onReading)
{
    m_callback = std::move(onReading);
    if (!m_connection.isConnected()) {
        logger.info(QStringLiteral("no session bus; motion is not reduced"));
        report();
        return;
    }
    m_portal = new OrgFreedesktopPortalSettingsInterface(motionPortalService, motionPortalPath, m_connection, this);
    // The whole message, as the colour-scheme source does: QtDBus drops a
    // typed signal whose QDBusVariant parameter has no metatype yet.
    m_connection.connect(motionPortalService, motionPortalPath,
                         QString::fromLatin1(OrgFreedesktopPortalSettingsInterface::staticInterfaceName()),
                         QStringLiteral("SettingChanged"), this, SLOT(onSettingChanged(QDBusMessage)));
    read(Setting::reducedMotion);
    read(Setting::enableAnimations);
}

void PortalReduceMotionSource::read(Setting setting)
{
    const bool appearance = setting == Setting::reducedMotion;
    ++m_pendingReads;
    auto *watcher = new QDBusPendingCallWatcher(
        m_portal->Read(appearance ? motionAppearanceNamespace : gnomeInterfaceNamespace,
                       appearance ? reducedMotionKey : enableAnimationsKey),
        this);
    connectGuarded(watcher, &QDBusPendingCallWatcher::finished, this, logger, "PortalReduceMotionSource::readReply",
                   [this, setting](QDBusPendingCallWatcher *call) {
                       call->deleteLater();
                       --m_pendingReads;
                       const bool signalled = setting == Setting::reducedMotion ? m_signalledReducedMotion
                                                                                : m_signalledAnimations;
                       const QDBusPendingReply<QDBusVariant> reply = *call;
                       if (!signalled && !reply.isError())
                           store(setting, QVariant::fromValue(reply.value()));
                       // The first answer goes out once both reads are back.
                       if (m_pendingReads == 0)
                           report();
                   });
}

void PortalReduceMotionSource::store(Setting setting, const QVariant &value)
{
    if (setting == Setting::reducedMotion)
        m_reducedMotion = reducedMotionFromValue(value);
    else
        m_animationsEnabled = animationsEnabledFromValue(value);
}

void PortalReduceMotionSource::report()
{
    const bool reduce = m_reducedMotion.value_or(false) || !m_animationsEnabled.value_or(true);
    if (m_reported == reduce)
        return;
    m_reported = reduce;
    m_callback(reduce);
}

void PortalReduceMotionSource::onSettingChanged(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    if (args.size() != 3)
        return;
    const QString nameSpace = args[0].toString();
    const QString key = args[1].toString();
    std::optional<Setting> setting;
    if (nameSpace == motionAppearanceNamespace && key == reducedMotionKey)
        setting = Setting::reducedMotion;
    else if (nameSpace == gnomeInterfaceNamespace && key == enableAnimationsKey)
        setting = Setting::enableAnimations;
    if (!setting)
        return;
    callSafely(logger, "portal SettingChanged", [&] {
        if (*setting == Setting::reducedMotion)
            m_signalledReducedMotion = true;
        else
            m_signalledAnimations = true;
        store(*setting, args[2]);
        // A change before the first answer waits for the reads.
        if (m_pendingReads == 0)
            report();
    });
}

} // namespace zelm

#include "moc_PortalReduceMotionSource.cpp"

#include "platform/portal/PortalReduceMotionSource.h"

#include "core/Logger.h"
#include "platform/portal/PortalSettingsReader.h"

namespace zelm {

namespace {

const Logger logger("PortalReduceMotionSource");

// The reader's settings, in this order.
enum Setting { reducedMotion, enableAnimations };

} // namespace

PortalReduceMotionSource::PortalReduceMotionSource(QDBusConnection connection, QObject *parent)
    : QObject(parent), m_connection(std::move(connection))
{
}

PortalReduceMotionSource::~PortalReduceMotionSource() = default;

std::optional<bool> PortalReduceMotionSource::reducedMotionFromValue(const QVariant &value)
{
    const QVariant inner = PortalSettingsReader::unwrapped(value);
    if (inner.metaType() != QMetaType::fromType<uint>())
        return std::nullopt;
    // 0 is no preference; values a later portal may add say nothing either.
    return inner.toUInt() == 1;
}

std::optional<bool> PortalReduceMotionSource::animationsEnabledFromValue(const QVariant &value)
{
    const QVariant inner = PortalSettingsReader::unwrapped(value);
    if (inner.metaType() != QMetaType::fromType<bool>())
        return std::nullopt;
    return inner.toBool();
}

void PortalReduceMotionSource::start(Callback onReading)
{
    m_callback = std::move(onReading);
    auto *reader = new PortalSettingsReader(
        m_connection,
        {{QStringLiteral("org.freedesktop.appearance"), QStringLiteral("reduced-motion")},
         {QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations")}},
        this);
    const bool started = reader->start(
        [this, reader](int setting, std::optional<QVariant> value) {
            // A read the portal could not answer leaves the setting unknown.
            if (!value)
                return;
            if (setting == reducedMotion)
                m_reducedMotion = reducedMotionFromValue(*value);
            else
                m_animationsEnabled = animationsEnabledFromValue(*value);
            // A change before the first answer waits for the reads.
            if (!reader->reading())
                report();
        },
        // The first answer goes out once both reads are back.
        [this] { report(); });
    if (!started) {
        logger.info(QStringLiteral("no session bus; motion is not reduced"));
        report();
    }
}

void PortalReduceMotionSource::report()
{
    const bool reduce = m_reducedMotion.value_or(false) || !m_animationsEnabled.value_or(true);
    if (m_reported == reduce)
        return;
    m_reported = reduce;
    m_callback(reduce);
}

} // namespace zelm

#include "moc_PortalReduceMotionSource.cpp"

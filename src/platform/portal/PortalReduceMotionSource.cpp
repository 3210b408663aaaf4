#include "platform/portal/PortalReduceMotionSource.h"

#include "platform/portal/PortalSwitchReader.h"

namespace zelm {

PortalReduceMotionSource::PortalReduceMotionSource(QDBusConnection connection, QObject *parent)
    : QObject(parent), m_connection(std::move(connection))
{
}

PortalReduceMotionSource::~PortalReduceMotionSource() = default;

std::optional<bool> PortalReduceMotionSource::reducedMotionFromValue(const QVariant &value)
{
    return PortalSwitchReader::uintIsOne(value);
}

std::optional<bool> PortalReduceMotionSource::animationsEnabledFromValue(const QVariant &value)
{
    return PortalSwitchReader::boolean(value);
}

void PortalReduceMotionSource::start(Callback onReading)
{
    const QString appearance = QStringLiteral("org.freedesktop.appearance");
    const QString gnome = QStringLiteral("org.gnome.desktop.interface");
    auto *reader = new PortalSwitchReader(
        m_connection,
        {{{appearance, QStringLiteral("reduced-motion")}, &reducedMotionFromValue},
         {{gnome, QStringLiteral("enable-animations")},
          [](const QVariant &value) -> std::optional<bool> {
              const std::optional<bool> enabled = animationsEnabledFromValue(value);
              return enabled ? std::optional<bool>(!*enabled) : std::nullopt;
          }}},
        QStringLiteral("reduced motion"), this);
    reader->start(std::move(onReading));
}

} // namespace zelm

#include "moc_PortalReduceMotionSource.cpp"

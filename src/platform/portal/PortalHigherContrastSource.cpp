#include "platform/portal/PortalHigherContrastSource.h"

#include "platform/portal/PortalSwitchReader.h"

namespace zelm {

PortalHigherContrastSource::PortalHigherContrastSource(QDBusConnection connection, QObject *parent)
    : QObject(parent), m_connection(std::move(connection))
{
}

PortalHigherContrastSource::~PortalHigherContrastSource() = default;

void PortalHigherContrastSource::start(Callback onReading)
{
    auto *reader = new PortalSwitchReader(
        m_connection,
        {{{QStringLiteral("org.freedesktop.appearance"), QStringLiteral("contrast")}, &PortalSwitchReader::uintIsOne},
         {{QStringLiteral("org.gnome.desktop.a11y.interface"), QStringLiteral("high-contrast")}, &PortalSwitchReader::boolean}},
        QStringLiteral("higher contrast"), this);
    reader->start(std::move(onReading));
}

} // namespace zelm

#include "moc_PortalHigherContrastSource.cpp"

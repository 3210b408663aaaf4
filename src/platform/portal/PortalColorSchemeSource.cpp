#include "platform/portal/PortalColorSchemeSource.h"

#include "core/Logger.h"
#include "platform/portal/PortalSettingsReader.h"

namespace zelm {

namespace {

const Logger logger("PortalColorSchemeSource");

} // namespace

PortalColorSchemeSource::PortalColorSchemeSource(QDBusConnection connection, QObject *parent)
    : QObject(parent), m_connection(std::move(connection))
{
}

PortalColorSchemeSource::~PortalColorSchemeSource() = default;

std::optional<ColorSchemeSource::Preference> PortalColorSchemeSource::preferenceFromValue(const QVariant &value)
{
    const QVariant inner = PortalSettingsReader::unwrapped(value);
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
    auto *reader = new PortalSettingsReader(
        m_connection, {{QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme")}}, this);
    const bool started = reader->start(
        [this](int, std::optional<QVariant> value) {
            if (!value) {
                logger.info(QStringLiteral("portal colour scheme unavailable; using light"));
                m_callback(std::nullopt);
                return;
            }
            const auto preference = preferenceFromValue(*value);
            if (!preference)
                logger.info(QStringLiteral("portal colour scheme has an unexpected type; using light"));
            m_callback(preference);
        },
        {});
    if (!started) {
        logger.info(QStringLiteral("no session bus; the colour scheme stays light"));
        m_callback(std::nullopt);
    }
}

} // namespace zelm

#include "moc_PortalColorSchemeSource.cpp"

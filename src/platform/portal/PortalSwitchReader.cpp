/*
 * Folds the readings of several portal settings into one on/off answer. start() hands the
 * settings' locations to a PortalSettingsReader; a value that comes back passes through its
 * setting's own asks function into m_readings, and report() combines those slots and runs the
 * callback when the result differs from the last one given out.
 */
#include "platform/portal/PortalSwitchReader.h"

#include "core/Logger.h"

#include <algorithm>

namespace zelm {

namespace {
const Logger logger("PortalSwitchReader");
}

// m_readings is sized from the member m_settings, which is declared and so initialised before it;
// the parameter has been moved from by then.
PortalSwitchReader::PortalSwitchReader(QDBusConnection connection, QList<Setting> settings, QString what,
                                       QObject *parent)
    : QObject(parent), m_connection(std::move(connection)), m_settings(std::move(settings)), m_what(std::move(what)),
      m_readings(std::size_t(m_settings.size()))
{
}

PortalSwitchReader::~PortalSwitchReader() = default;

std::optional<bool> PortalSwitchReader::uintIsOne(const QVariant &value)
{
    const QVariant inner = PortalSettingsReader::unwrapped(value);
    // The type must match exactly, with no conversion: an int 1 or a string "1" gives none.
    if (inner.metaType() != QMetaType::fromType<uint>())
        return std::nullopt;
    return inner.toUInt() == 1;
}

std::optional<bool> PortalSwitchReader::boolean(const QVariant &value)
{
    const QVariant inner = PortalSettingsReader::unwrapped(value);
    if (inner.metaType() != QMetaType::fromType<bool>())
        return std::nullopt;
    return inner.toBool();
}

void PortalSwitchReader::start(std::function<void(bool on)> onReading)
{
    // Stored before the reader starts, because without a bus report() runs inside this very call.
    m_callback = std::move(onReading);
    // Same order as m_settings, so the index in an answer fits both lists and m_readings.
    QList<PortalSettingsReader::Setting> where;
    for (const Setting &setting : std::as_const(m_settings))
        where.append(setting.where);
    auto *reader = new PortalSettingsReader(m_connection, where, this);
    const bool started = reader->start(
        [this, reader](int index, std::optional<QVariant> value) {
            // A read the portal could not answer leaves the setting unknown.
            if (!value || index < 0 || index >= m_settings.size())
                return;
            m_readings[std::size_t(index)] = m_settings[index].asks(*value);
            // A change before the first answer waits for the reads.
            if (!reader->reading())
                report();
        },
        // The first answer goes out once every read is back.
        [this] { report(); });
    if (!started) {
        logger.info(QStringLiteral("no session bus; %1 is off").arg(m_what));
        report();
    }
}

void PortalSwitchReader::report()
{
    const bool on = std::any_of(m_readings.begin(), m_readings.end(),
                                [](const std::optional<bool> &asks) { return asks.value_or(false); });
    // m_reported starts empty and an empty optional equals neither true nor false, so the first
    // answer goes out even when it is off.
    if (m_reported == on)
        return;
    m_reported = on;
    m_callback(on);
}

} // namespace zelm

#include "moc_PortalSwitchReader.cpp"

#pragma once

#include "platform/portal/PortalSettingsReader.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

namespace zelm {

// A yes/no wish of the desktop that several portal settings can express
// (reduce motion, higher contrast): on while any of them asks for it, off
// while none does or none can be read. Reports once every first read is
// back, then on every change of the answer. Main thread.
class PortalSwitchReader final : public QObject {
    Q_OBJECT
public:
    struct Setting {
        PortalSettingsReader::Setting where;
        // Whether the value (variants already taken off) asks for the
        // switch; none when it says nothing (an unknown value or type).
        // Plain data of the setting, no hook (not optional: every
        // setting brings one, as `uintIsOne` and `boolean` below).
        std::function<std::optional<bool>(const QVariant &value)> asks;
    };

    // `what` names the switch in the log line of a missing session bus.
    PortalSwitchReader(QDBusConnection connection, QList<Setting> settings, QString what, QObject *parent = nullptr);
    ~PortalSwitchReader() override;

    // Starts reading; without a session bus it reports off at once.
    void start(std::function<void(bool on)> onReading);

    // The portal's two kinds of switch value (possibly wrapped in
    // variants): a uint32 that asks when it is 1 (0 is no preference, and a
    // value a later portal may add says nothing either), and a boolean.
    // None for any other type.
    static std::optional<bool> uintIsOne(const QVariant &value);
    static std::optional<bool> boolean(const QVariant &value);

private:
    void report();

    QDBusConnection m_connection;
    QList<Setting> m_settings;
    QString m_what;
    std::function<void(bool)> m_callback;
    // Each setting's last reading; none while unknown or absent.
    std::vector<std::optional<bool>> m_readings;
    std::optional<bool> m_reported;
};

} // namespace zelm

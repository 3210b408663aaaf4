#pragma once

#include <QString>

#include <array>
#include <optional>

namespace zelm {

class UserDefaults;

// The user's choice of application icon, kept under "dockIconStyle", and
// the avatar tile's tint-fill preference under "dockIconTintFill".
class TaskbarIconStyle {
public:
    enum Value { standard, nimbet };

    constexpr TaskbarIconStyle(Value value) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    static constexpr std::array<Value, 2> allCases{standard, nimbet};

    QString rawValue() const;
    static std::optional<TaskbarIconStyle> fromRawValue(const QString &raw);
    // The name shown in settings.
    QString label() const;

    // The stored style; nimbet when missing or unknown.
    static TaskbarIconStyle current(const UserDefaults &defaults);
    static TaskbarIconStyle current();
    // The stored tint-fill preference; true when missing or not a Bool.
    static bool usesTintFill(const UserDefaults &defaults);
    static bool usesTintFill();

private:
    Value m_value;
};

} // namespace zelm

#pragma once

#include "design/ColorScheme.h"
#include "design/icons/ZelmIconName.h"

#include <QString>

#include <array>
#include <optional>

namespace zelm {

class UserDefaults;

// The colour-theme preference, stored under "appTheme" as its raw value.
class AppTheme {
public:
    enum Case { system, light, dark };

    static constexpr const char *defaultsKey = "appTheme";

    constexpr AppTheme(Case value) noexcept : m_case(value) {}

    // None for any text other than "system", "light" or "dark".
    static std::optional<AppTheme> fromRawValue(const QString &raw);
    static constexpr std::array<AppTheme, 3> allCases() noexcept { return {{system, light, dark}}; }

    // The stored theme; absent or unreadable reads as system.
    static AppTheme stored(const UserDefaults &defaults);
    // Stores the raw value; false when the store could not persist it.
    static bool store(UserDefaults &defaults, AppTheme theme);

    QString rawValue() const;
    QString id() const { return rawValue(); }
    QString label() const;
    ZelmIconName icon() const;
    // The forced scheme; none for system (windows follow the desktop).
    std::optional<ColorScheme> colorScheme() const;

    constexpr Case value() const noexcept { return m_case; }
    friend constexpr bool operator==(AppTheme a, AppTheme b) noexcept { return a.m_case == b.m_case; }

private:
    Case m_case;
};

} // namespace zelm

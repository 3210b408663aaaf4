/*
 * Turns the theme preference into its stored text, label, icon and colour scheme, and reads it
 * back. Reading goes from stored() through fromRawValue(), which compares against rawValue(), so
 * one switch defines the text for both directions. Text that matches no case ends as system.
 */
#include "app/AppTheme.h"

#include "core/UserDefaults.h"

namespace zelm {

std::optional<AppTheme> AppTheme::fromRawValue(const QString &raw)
{
    for (AppTheme theme : allCases()) {
        // The comparison is exact: "dark" gives dark, while "Dark" gives none.
        if (theme.rawValue() == raw)
            return theme;
    }
    return std::nullopt;
}

AppTheme AppTheme::stored(const UserDefaults &defaults)
{
    const std::optional<QString> raw = defaults.stringValue(QString::fromLatin1(defaultsKey));
    if (!raw)
        return system;
    return fromRawValue(*raw).value_or(system);
}

bool AppTheme::store(UserDefaults &defaults, AppTheme theme)
{
    return defaults.set(QString::fromLatin1(defaultsKey), DefaultsValue(theme.rawValue()));
}

QString AppTheme::rawValue() const
{
    // There is no default label, so a compiler can warn when a new case has no text here.
    switch (m_case) {
    case light:
        return QStringLiteral("light");
    case dark:
        return QStringLiteral("dark");
    case system:
        break;
    }
    return QStringLiteral("system");
}

QString AppTheme::label() const
{
    switch (m_case) {
    case light:
        return QStringLiteral("Light");
    case dark:
        return QStringLiteral("Dark");
    case system:
        break;
    }
    return QStringLiteral("System");
}

ZelmIconName AppTheme::icon() const
{
    switch (m_case) {
    case light:
        return "sun-01";
    case dark:
        return "moon-02";
    case system:
        break;
    }
    return "contrast";
}

std::optional<ColorScheme> AppTheme::colorScheme() const
{
    switch (m_case) {
    case light:
        return ColorScheme::light;
    case dark:
        return ColorScheme::dark;
    case system:
        break;
    }
    return std::nullopt;
}

} // namespace zelm

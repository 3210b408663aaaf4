/*
 * Turns the icon style into its stored text and back, and reads both icon preferences with their
 * fallbacks. The overloads without an argument read from the standard defaults.
 */
#include "platform/shell/TaskbarIconStyle.h"

#include "core/UserDefaults.h"

namespace zelm {

QString TaskbarIconStyle::rawValue() const
{
    return m_value == standard ? QStringLiteral("standard") : QStringLiteral("nimbet");
}

// Matches the exact text: "Standard" with a capital gives nothing, and current() then falls back
// to nimbet. The strings must stay in step with rawValue(), or saved choices are lost.
std::optional<TaskbarIconStyle> TaskbarIconStyle::fromRawValue(const QString &raw)
{
    if (raw == QLatin1String("standard"))
        return TaskbarIconStyle(standard);
    if (raw == QLatin1String("nimbet"))
        return TaskbarIconStyle(nimbet);
    return std::nullopt;
}

QString TaskbarIconStyle::label() const
{
    return m_value == standard ? QStringLiteral("Standard Zelm") : QStringLiteral("Your Nimbet");
}

TaskbarIconStyle TaskbarIconStyle::current(const UserDefaults &defaults)
{
    const auto raw = defaults.stringValue(QStringLiteral("dockIconStyle"));
    return raw ? fromRawValue(*raw).value_or(TaskbarIconStyle(nimbet)) : TaskbarIconStyle(nimbet);
}

TaskbarIconStyle TaskbarIconStyle::current()
{
    return current(UserDefaults::standard());
}

bool TaskbarIconStyle::usesTintFill(const UserDefaults &defaults)
{
    return defaults.boolValue(QStringLiteral("dockIconTintFill")).value_or(true);
}

bool TaskbarIconStyle::usesTintFill()
{
    return usesTintFill(UserDefaults::standard());
}

} // namespace zelm

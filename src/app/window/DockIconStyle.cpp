/*
 * Converts the dock icon choice between its enum value and its stored string, and reads the choice
 * and the tint setting from user defaults. Reading never fails: each setting has a fallback.
 */
#include "app/window/DockIconStyle.h"

#include "core/UserDefaults.h"

namespace zelm {

QString DockIconStyle::rawValue() const
{
    return m_value == standard ? QStringLiteral("standard") : QStringLiteral("nimbet");
}

std::optional<DockIconStyle> DockIconStyle::fromRawValue(const QString &raw)
{
    if (raw == QLatin1String("standard"))
        return DockIconStyle(standard);
    if (raw == QLatin1String("nimbet"))
        return DockIconStyle(nimbet);
    return std::nullopt;
}

QString DockIconStyle::label() const
{
    return m_value == standard ? QStringLiteral("Standard Zelm") : QStringLiteral("Your Nimbet");
}

DockIconStyle DockIconStyle::current(const UserDefaults &defaults)
{
    const auto raw = defaults.stringValue(QStringLiteral("dockIconStyle"));
    // A missing key and an unrecognised string both end as nimbet: a stored "Standard" fails the
    // case-sensitive comparison in fromRawValue, which gives none, and value_or fills in.
    return raw ? fromRawValue(*raw).value_or(DockIconStyle(nimbet)) : DockIconStyle(nimbet);
}

DockIconStyle DockIconStyle::current()
{
    return current(UserDefaults::standard());
}

bool DockIconStyle::usesTintFill(const UserDefaults &defaults)
{
    return defaults.boolValue(QStringLiteral("dockIconTintFill")).value_or(true);
}

bool DockIconStyle::usesTintFill()
{
    return usesTintFill(UserDefaults::standard());
}

} // namespace zelm

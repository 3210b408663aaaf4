/*
 * Maps a settings page to its title, icon and accessibility identifier, and a title back to its
 * page. The title serves as the key too, so changing one also changes the identifier and what the
 * reverse lookup accepts.
 */
#include "settings/SettingsPageId.h"

namespace zelm::settings {

QString rawValue(SettingsPageId page)
{
    switch (page) {
    case SettingsPageId::general:
        return QStringLiteral("General");
    case SettingsPageId::permissions:
        return QStringLiteral("Permissions");
    case SettingsPageId::shortcuts:
        return QStringLiteral("Shortcuts");
    case SettingsPageId::account:
        return QStringLiteral("Account");
    case SettingsPageId::about:
        return QStringLiteral("About");
    }
    // Reached by a value outside the enum, such as one cast from an int; it yields an empty title.
    return {};
}

std::optional<SettingsPageId> settingsPageFromRawValue(const QString &raw)
{
    for (SettingsPageId page : allSettingsPages) {
        // The comparison is exact and case-sensitive: "general" finds no page.
        if (rawValue(page) == raw)
            return page;
    }
    return std::nullopt;
}

ZelmIconName icon(SettingsPageId page)
{
    switch (page) {
    case SettingsPageId::general:
        return ZelmIconName("settings-01");
    case SettingsPageId::permissions:
        return ZelmIconName("shield-check");
    case SettingsPageId::shortcuts:
        return ZelmIconName("keyboard");
    case SettingsPageId::account:
        return ZelmIconName("user-circle");
    case SettingsPageId::about:
        return ZelmIconName("information-circle");
    }
    return ZelmIconName("settings-01");
}

QString accessibilityIdentifier(SettingsPageId page)
{
    return QStringLiteral("settings.page.") + rawValue(page);
}

} // namespace zelm::settings

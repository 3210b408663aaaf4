#pragma once

#include "design/icons/ZelmIconName.h"

#include <QString>

#include <array>
#include <optional>

namespace zelm::settings {

// The pages of the settings window, in sidebar order. The raw value is the
// page's title.
enum class SettingsPageId { general, permissions, shortcuts, account, about };

inline constexpr std::array<SettingsPageId, 5> allSettingsPages = {
    SettingsPageId::general, SettingsPageId::permissions, SettingsPageId::shortcuts, SettingsPageId::account,
    SettingsPageId::about};

QString rawValue(SettingsPageId page);
std::optional<SettingsPageId> settingsPageFromRawValue(const QString &raw);
ZelmIconName icon(SettingsPageId page);
// "settings.page." + the raw value.
QString accessibilityIdentifier(SettingsPageId page);

} // namespace zelm::settings

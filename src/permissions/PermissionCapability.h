#pragma once

#include "design/icons/ZelmIconName.h"

#include <QString>

#include <array>
#include <optional>

namespace zelm::permissions {

// The capabilities the app asks the user for, in the onboarding's step
// order. Each raw value is the case name.
enum class PermissionCapability {
    accessibility,
    notifications,
    microphone,
    speechRecognition,
    systemAudio,
    screenRecording,
    fullDiskAccess,
    contacts,
};

inline constexpr std::array<PermissionCapability, 8> allPermissionCapabilities = {
    PermissionCapability::accessibility,   PermissionCapability::notifications,
    PermissionCapability::microphone,      PermissionCapability::speechRecognition,
    PermissionCapability::systemAudio,     PermissionCapability::screenRecording,
    PermissionCapability::fullDiskAccess,  PermissionCapability::contacts,
};

QString rawValue(PermissionCapability capability);
// A raw value that names no case gives none.
std::optional<PermissionCapability> permissionCapabilityFromRawValue(const QString &raw);

// "Accessibility", "Notifications", ...
QString title(PermissionCapability capability);
// The icon drawn beside the capability on the settings page.
ZelmIconName icon(PermissionCapability capability);
// One line for the settings page.
QString explanation(PermissionCapability capability);
// The longer text of the capability's onboarding page.
QString onboardingExplanation(PermissionCapability capability);

} // namespace zelm::permissions

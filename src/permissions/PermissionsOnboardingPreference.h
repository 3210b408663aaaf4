#pragma once

#include "permissions/PermissionCapability.h"

#include <set>
#include <span>

namespace zelm {
class UserDefaults;
}

namespace zelm::permissions {

// The permissions onboarding's progress in the user defaults: whether it was
// completed, the step to resume and the steps the user skipped. Unusable
// stored values read as their defaults.
class PermissionsOnboardingPreference {
public:
    static const QString shownKey;        // "macPermissionsOnboardingShown"
    static const QString currentStepKey;  // "macPermissionsOnboardingCurrentStep"
    static const QString skippedStepsKey; // "macPermissionsOnboardingSkippedSteps"

    // True unless the onboarding was completed.
    static bool shouldPresent(const UserDefaults &defaults);
    // Completed: the flag set, the step and skipped steps removed.
    static void markCompleted(UserDefaults &defaults);
    // Removes all three keys, so the onboarding is offered again.
    static void restart(UserDefaults &defaults);
    // Index in `steps` of the stored step; 0 when absent, unknown or not in `steps`.
    static int currentStepIndex(std::span<const PermissionCapability> steps, const UserDefaults &defaults);
    static void setCurrentStep(PermissionCapability step, UserDefaults &defaults);
    // Entries that name no capability are dropped.
    static std::set<PermissionCapability> skippedCapabilities(const UserDefaults &defaults);
    // Rewrites the whole list, raw values in ascending string order.
    static void markSkipped(PermissionCapability step, UserDefaults &defaults);
};

} // namespace zelm::permissions

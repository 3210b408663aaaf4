/*
 * Keeps the onboarding's progress under three keys of the UserDefaults passed in and holds no
 * state of its own, so each call reads or writes the store directly. Steps are stored as the
 * strings that rawValue() gives and read back through permissionCapabilityFromRawValue().
 * markCompleted() and restart() both clear the progress and differ only in what they do with the
 * shown flag.
 */
#include "permissions/PermissionsOnboardingPreference.h"

#include "core/UserDefaults.h"

#include <QStringList>

#include <algorithm>

namespace zelm::permissions {

const QString PermissionsOnboardingPreference::shownKey = QStringLiteral("macPermissionsOnboardingShown");
const QString PermissionsOnboardingPreference::currentStepKey = QStringLiteral("macPermissionsOnboardingCurrentStep");
const QString PermissionsOnboardingPreference::skippedStepsKey =
    QStringLiteral("macPermissionsOnboardingSkippedSteps");

bool PermissionsOnboardingPreference::shouldPresent(const UserDefaults &defaults)
{
    return !defaults.boolValue(shownKey, false);
}

void PermissionsOnboardingPreference::markCompleted(UserDefaults &defaults)
{
    defaults.set(shownKey, true);
    defaults.remove(currentStepKey);
    defaults.remove(skippedStepsKey);
}

void PermissionsOnboardingPreference::restart(UserDefaults &defaults)
{
    defaults.remove(shownKey);
    defaults.remove(currentStepKey);
    defaults.remove(skippedStepsKey);
}

int PermissionsOnboardingPreference::currentStepIndex(std::span<const PermissionCapability> steps,
                                                      const UserDefaults &defaults)
{
    const auto stored = defaults.stringValue(currentStepKey);
    if (!stored)
        return 0;
    const auto step = permissionCapabilityFromRawValue(*stored);
    if (!step)
        return 0;
    // The step is stored by name and its position looked up in the caller's list, so a reordered
    // list still resumes at the right step: the second of three steps gives 1. An empty list also
    // gives 0, so check for that before indexing.
    const auto found = std::find(steps.begin(), steps.end(), *step);
    return found == steps.end() ? 0 : int(found - steps.begin());
}

void PermissionsOnboardingPreference::setCurrentStep(PermissionCapability step, UserDefaults &defaults)
{
    defaults.set(currentStepKey, rawValue(step));
}

std::set<PermissionCapability> PermissionsOnboardingPreference::skippedCapabilities(const UserDefaults &defaults)
{
    std::set<PermissionCapability> skipped;
    const auto stored = defaults.arrayValue(skippedStepsKey);
    if (!stored)
        return skipped;
    // A list with anything but strings in it is not a list of steps.
    for (const DefaultsValue &entry : *stored) {
        const QString *raw = entry.toString();
        // Throws away the entries gathered so far as well, whereas an unknown string is only
        // passed over.
        if (!raw)
            return {};
        if (const auto capability = permissionCapabilityFromRawValue(*raw))
            skipped.insert(*capability);
    }
    return skipped;
}

void PermissionsOnboardingPreference::markSkipped(PermissionCapability step, UserDefaults &defaults)
{
    // The set absorbs a step skipped twice. Stored names that were dropped on reading are gone
    // after the write below.
    auto skipped = skippedCapabilities(defaults);
    skipped.insert(step);
    QStringList raws;
    for (const PermissionCapability capability : skipped)
        raws.append(rawValue(capability));
    // The set runs in enum order, so string order needs its own sort.
    raws.sort();
    DefaultsValue::Array array;
    for (const QString &raw : raws)
        array.append(DefaultsValue(raw));
    defaults.set(skippedStepsKey, array);
}

} // namespace zelm::permissions

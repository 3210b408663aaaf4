#pragma once

#include "design/icons/ZelmIconName.h"
#include "permissions/PermissionCapability.h"
#include "platform/permissions/PermissionStatus.h"

#include <QMap>
#include <QString>

#include <optional>
#include <set>
#include <span>

namespace zelm::permissions {

using StatusMap = QMap<PermissionCapability, platform::PermissionStatus>;

// A missing entry counts as unknown.
platform::PermissionStatus statusIn(const StatusMap &statuses, PermissionCapability capability);

// The short name of a step in the progress sidebar.
QString navigationTitle(PermissionCapability capability);
// The step's icon in the progress sidebar.
ZelmIconName capabilityIcon(PermissionCapability capability);
// The heading of a step page.
QString stepTitle(PermissionCapability capability);

// How a step's row reads in the progress sidebar. Granted wins over skipped.
enum class StepRowState { granted, skipped, open };
StepRowState stepRowState(PermissionCapability capability, const StatusMap &statuses,
                          const std::set<PermissionCapability> &skipped);
// "tick-02", "minus", or none for an open step.
std::optional<ZelmIconName> stepRowMark(StepRowState state);
// "enabled", "skipped", "not set up".
QString stepRowStateWord(StepRowState state);
// "<navigation title>, step <n>, <title>, <state word>".
QString progressAccessibilityLabel(std::span<const PermissionCapability> capabilities, int index,
                                   const StatusMap &statuses, const std::set<PermissionCapability> &skipped);

// The agent tile's name: the agent's, or "Your Nimbet".
QString identityTileName(const std::optional<QString> &name);
// "Your Nimbet, <name>", or "Your Nimbet".
QString identityTileAccessibilityLabel(const std::optional<QString> &name);

// What the status card and the primary button say for one step.
struct StepStatusPresentation {
    enum class Icon { progress, restart, granted, denied, unknown };
    QString statusTitle;
    QString statusDetail;
    Icon icon = Icon::unknown;
    QString primaryActionTitle;
    friend bool operator==(const StepStatusPresentation &, const StepStatusPresentation &) = default;
};

// First row that applies: waiting for this step's request, needs a relaunch,
// granted, denied, unknown.
StepStatusPresentation stepStatusPresentation(PermissionCapability capability, platform::PermissionStatus status,
                                              bool waiting, bool needsRestart, bool isLastStep);

// The shortcut row under the accessibility step once it is granted.
struct ShortcutTryText {
    QString title;
    QString subtitle;
};
ShortcutTryText shortcutTryText(bool didTryShortcut);

// "Step <n> of <count>".
QString stepAccessibilityValue(int stepIndex, int count);

} // namespace zelm::permissions

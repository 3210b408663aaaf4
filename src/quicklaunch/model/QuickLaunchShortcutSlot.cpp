/*
 * Gives a launcher row the shortcut slot it belongs to, or none. The row's kind decides first, and
 * its id is compared only when the kind has no slot.
 */
#include "quicklaunch/model/QuickLaunchShortcutSlot.h"

namespace zelm::quicklaunch {

std::optional<QuickLaunchShortcutSlot> shortcutSlot(const QuickLaunchResult &result)
{
    using Type = QuickLaunchResultKind::Type;
    switch (result.kind.type) {
    case Type::NewChat: return QuickLaunchShortcutSlot::NewChat;
    case Type::NewTask: return QuickLaunchShortcutSlot::NewTask;
    case Type::StartRecording: return QuickLaunchShortcutSlot::StartRecording;
    case Type::CaptureFullScreen: return QuickLaunchShortcutSlot::CaptureFullScreen;
    case Type::CaptureSelection: return QuickLaunchShortcutSlot::CaptureSelection;
    default: break;
    }
    // The comparison is exact and case-sensitive, so an id such as "Page-Home" gets no slot.
    if (result.id == QLatin1String("page-approvals"))
        return QuickLaunchShortcutSlot::Approvals;
    if (result.id == QLatin1String("page-home"))
        return QuickLaunchShortcutSlot::Home;
    return std::nullopt;
}

} // namespace zelm::quicklaunch

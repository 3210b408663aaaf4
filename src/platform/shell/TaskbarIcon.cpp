/*
 * Keeps the process's one taskbar icon in a slot of the service root; shared() fills an empty slot
 * with a dummy.
 */
#include "platform/shell/TaskbarIcon.h"

#include "core/ServiceRoot.h"
#include "platform/shell/DummyTaskbarIcon.h"

namespace zelm {

namespace {
struct InstalledTaskbarIcon {
    std::unique_ptr<TaskbarIcon> icon;
};

InstalledTaskbarIcon &installed()
{
    return ServiceRoot::current().instance<InstalledTaskbarIcon>([] { return std::make_unique<InstalledTaskbarIcon>(); });
}
} // namespace

TaskbarIcon &TaskbarIcon::shared()
{
    InstalledTaskbarIcon &slot = installed();
    if (!slot.icon)
        slot.icon = std::make_unique<DummyTaskbarIcon>();
    return *slot.icon;
}

void TaskbarIcon::install(std::unique_ptr<TaskbarIcon> icon)
{
    // The previous icon is destroyed here, so references from shared() must not be kept across
    // this call.
    installed().icon = std::move(icon);
}

} // namespace zelm

/*
 * Holds the process's one window-manager backend in the service root, detected on first use unless
 * one was installed.
 */
#include "platform/shell/WindowManagerSupport.h"

#include "core/ServiceRoot.h"

namespace zelm {

namespace {
struct InstalledWindowManagerSupport {
    std::unique_ptr<WindowManagerSupport> support;
};

InstalledWindowManagerSupport &installedSupport()
{
    return ServiceRoot::current().instance<InstalledWindowManagerSupport>(
        [] { return std::make_unique<InstalledWindowManagerSupport>(); });
}
} // namespace

WindowManagerSupport &WindowManagerSupport::shared()
{
    InstalledWindowManagerSupport &slot = installedSupport();
    // The result is kept, so a first call before the application object exists settles on the
    // dummy until install() replaces it.
    if (!slot.support)
        slot.support = detect();
    return *slot.support;
}

void WindowManagerSupport::install(std::unique_ptr<WindowManagerSupport> support)
{
    installedSupport().support = std::move(support);
}

} // namespace zelm

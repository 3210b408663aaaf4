#pragma once

namespace zelm::desktop {

// Whether an optional reload may replace a desktop document right now. Pure:
// the coordinator gathers the seven inputs, this only decides.
struct DesktopReloadPolicy {
    static constexpr bool allowsReplacement(bool signedIn, bool reachable, bool documentVisible,
                                            bool documentLoading, bool nativeWorkPending, bool recoveryActive,
                                            bool requiresAsynchronousNavigation)
    {
        return signedIn && reachable && !documentVisible && !documentLoading && !nativeWorkPending &&
               !recoveryActive && !requiresAsynchronousNavigation;
    }
};

} // namespace zelm::desktop

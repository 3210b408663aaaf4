#pragma once

#include "auth/recovery/SessionPhase.h"

#include <optional>

namespace zelm::tabhost {

// Per web-session generation: whether the main window's tabs finished an
// authenticated load and whether the desktop workspace was presented. Pure:
// the phase and generations are passed in, so the rules test without a host.
struct WebViewSessionReadiness {
    using Generation = unsigned long long;

    std::optional<Generation> authenticatedGeneration;
    std::optional<Generation> presentedGeneration;

    void invalidate();
    bool recordAuthenticated(auth::SessionPhase sessionPhase, Generation expectedGeneration,
                             Generation currentGeneration);
    void recordPresented(auth::SessionPhase sessionPhase, Generation expectedGeneration, Generation currentGeneration);
    bool canReuseTabs(auth::SessionPhase sessionPhase, Generation currentGeneration, bool hasActiveTab) const;
    bool hasPresented(auth::SessionPhase sessionPhase, Generation currentGeneration) const;

    bool operator==(const WebViewSessionReadiness &) const = default;
};

} // namespace zelm::tabhost

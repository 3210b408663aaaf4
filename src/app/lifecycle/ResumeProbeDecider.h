#pragma once

#include "app/lifecycle/ResumeProbeDecision.h"
#include "app/lifecycle/ResumeProbeHistory.h"

#include <optional>

namespace zelm::app {

// Whether a resume deserves a health probe of the web pages. Pure.
struct ResumeProbeDecider {
    // A probe broadcast less than this long ago suppresses a new one.
    static constexpr double recentProbeWindow = 30.0;

    // Shortest absence, in seconds, that earns a probe.
    static double threshold(ResumeProbeReason reason)
    {
        return reason == ResumeProbeReason::appForeground ? 240.0 : 60.0;
    }

    static ResumeProbeDecision decide(ResumeProbeReason reason, double elapsed,
                                      const std::optional<ResumeProbeHistory> &lastProbe, WallTime now)
    {
        if (elapsed < threshold(reason))
            return ResumeProbeDecision::skipTooShort;
        if (lastProbe) {
            const double since = std::chrono::duration<double>(now - lastProbe->broadcastAt).count();
            if (since < recentProbeWindow) {
                // A wake probe sent while the app was in the background could
                // not check the page the user now returns to.
                const bool wakeWhileInactive =
                    lastProbe->reason == ResumeProbeReason::systemWake && !lastProbe->appWasActive;
                if (!(reason == ResumeProbeReason::appForeground && wakeWhileInactive))
                    return ResumeProbeDecision::skipRecentlyProbed;
            }
        }
        return ResumeProbeDecision::probe;
    }
};

// Whether the system is ready for a probe to be broadcast. Pure.
struct ResumeProbeReadiness {
    // How long an active connection recovery may hold back a probe that is
    // otherwise ready.
    static constexpr double recoveryPatience = 30.0;

    static bool shouldBroadcast(ResumeProbeReason reason, bool appActive, bool reachable, bool recorderIdle,
                                bool recoveryActive, double recoveryDeferredFor)
    {
        return (reason != ResumeProbeReason::appForeground || appActive) && reachable && recorderIdle
               && (!recoveryActive || recoveryDeferredFor >= recoveryPatience);
    }
};

} // namespace zelm::app

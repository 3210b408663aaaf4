#pragma once

#include "core/Clock.h"
#include "core/NotificationCenter.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace zelm::webview {

// Why a resume health probe was broadcast; the raw value travels under
// "resumeProbeReason" in the probe notification.
enum class ResumeProbeReason { systemWake, appForeground };

QString rawValue(ResumeProbeReason reason);
std::optional<ResumeProbeReason> resumeProbeReasonFromRaw(const QString &raw);
// The reason of a probe notification; systemWake when it carries none.
ResumeProbeReason resumeProbeReasonFrom(const Notification &notification);

inline const QString resumeProbeReasonKey = QStringLiteral("resumeProbeReason");

struct ResumeProbeHistory {
    WallTime broadcastAt;
    ResumeProbeReason reason = ResumeProbeReason::systemWake;
    bool appWasActive = false;
    bool operator==(const ResumeProbeHistory &) const = default;
};

enum class ResumeProbeDecision { probe, skipTooShort, skipRecentlyProbed };

QString caseName(ResumeProbeDecision decision);

// Pure decisions of the resume probe. Times in seconds, dates on the wall clock.
namespace ResumeProbeDecider {

inline constexpr double appForegroundThreshold = 240;
inline constexpr double systemWakeThreshold = 60;
inline constexpr double recentProbeWindow = 30;
inline constexpr double inFlightLoadWindow = 15;
inline constexpr int probeRetriesPerKind = 2;
inline constexpr int deferredReloadAttempts = 40;

double threshold(ResumeProbeReason reason);
ResumeProbeDecision decide(ResumeProbeReason reason, double elapsed, const std::optional<ResumeProbeHistory> &lastProbe,
                           WallTime now);
bool shouldParkForAppActivity(ResumeProbeReason reason, bool appActive);
bool shouldDeferToInFlightLoad(std::optional<WallTime> loadStartedAt, WallTime now);
bool shouldKeepWaitingForLoad(std::optional<WallTime> loadStartedAt, WallTime waitStartedAt, WallTime now);
bool shouldUseHealthResult(std::uint64_t probedNavigationGeneration, std::uint64_t currentNavigationGeneration);
bool shouldReplacePage(bool isAlive, const QString &reason);
bool shouldRetryAfterSupersedingNavigation(int retriesSoFar);
bool shouldRetryAfterReadinessDeferral(bool didDefer, int retriesSoFar);
bool shouldRetryAfterReadinessNavigationChange(std::uint64_t probedNavigationGeneration,
                                               std::uint64_t currentNavigationGeneration, int retriesSoFar);
bool shouldRetryDeferredReload(int attemptsSoFar);
// Why the page may not be replaced now; none when it may.
std::optional<QString> replacementBlocker(const std::optional<QString> &guardBlocker, bool sameDocument,
                                          bool sameSession, bool active, bool recorderIdle);

} // namespace ResumeProbeDecider

namespace ResumeProbeReadiness {

inline constexpr double recoveryDeferralLimit = 30;

bool shouldBroadcast(ResumeProbeReason reason, bool appActive, bool reachable, bool recorderIdle,
                     bool recoveryActive, double recoveryDeferredFor);

} // namespace ResumeProbeReadiness

} // namespace zelm::webview

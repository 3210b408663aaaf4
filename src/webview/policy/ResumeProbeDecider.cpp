/*
 * Holds the rules for checking a page after the system wakes or the app returns to the foreground:
 * whether to probe, when to wait for a running load, when to retry, and whether the page may be
 * replaced. The functions keep no state; the caller passes in times, retry counts and navigation
 * generations, and acts on the answer. A reason arrives as text in a notification and, once
 * parsed, selects the threshold and the activity rules.
 */
#include "webview/policy/ResumeProbeDecider.h"

#include <chrono>

namespace zelm::webview {

namespace {

double secondsBetween(WallTime from, WallTime to)
{
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

QString rawValue(ResumeProbeReason reason)
{
    switch (reason) {
    case ResumeProbeReason::systemWake: return QStringLiteral("system_wake");
    case ResumeProbeReason::appForeground: return QStringLiteral("app_foreground");
    }
    return {};
}

// Compares against rawValue, so both directions share one spelling. A new reason must also be
// added to this list, or its text will not be recognised.
std::optional<ResumeProbeReason> resumeProbeReasonFromRaw(const QString &raw)
{
    for (ResumeProbeReason reason : {ResumeProbeReason::systemWake, ResumeProbeReason::appForeground}) {
        if (rawValue(reason) == raw)
            return reason;
    }
    return std::nullopt;
}

ResumeProbeReason resumeProbeReasonFrom(const Notification &notification)
{
    const QVariant value = notification.userInfo.value(resumeProbeReasonKey);
    // A missing key yields an invalid variant and lands here too. The type is checked first
    // because toString would also convert numbers and other types.
    if (value.typeId() != QMetaType::QString)
        return ResumeProbeReason::systemWake;
    return resumeProbeReasonFromRaw(value.toString()).value_or(ResumeProbeReason::systemWake);
}

QString caseName(ResumeProbeDecision decision)
{
    switch (decision) {
    case ResumeProbeDecision::probe: return QStringLiteral("probe");
    case ResumeProbeDecision::skipTooShort: return QStringLiteral("skipTooShort");
    case ResumeProbeDecision::skipRecentlyProbed: return QStringLiteral("skipRecentlyProbed");
    }
    return {};
}

namespace ResumeProbeDecider {

double threshold(ResumeProbeReason reason)
{
    return reason == ResumeProbeReason::appForeground ? appForegroundThreshold : systemWakeThreshold;
}

ResumeProbeDecision decide(ResumeProbeReason reason, double elapsed, const std::optional<ResumeProbeHistory> &lastProbe,
                           WallTime now)
{
    // An elapsed time equal to the threshold is long enough.
    if (elapsed < threshold(reason))
        return ResumeProbeDecision::skipTooShort;
    // If the clock was set back, the difference is negative and the last probe still counts as
    // recent.
    if (lastProbe && secondsBetween(lastProbe->broadcastAt, now) < recentProbeWindow) {
        // A wake probe sent while the app was in the background never reached
        // a visible page; the foreground return gets its own.
        if (reason == ResumeProbeReason::appForeground && lastProbe->reason == ResumeProbeReason::systemWake
            && !lastProbe->appWasActive)
            return ResumeProbeDecision::probe;
        return ResumeProbeDecision::skipRecentlyProbed;
    }
    return ResumeProbeDecision::probe;
}

// A system wake is not held back by an inactive app; a foreground probe is.
bool shouldParkForAppActivity(ResumeProbeReason reason, bool appActive)
{
    return reason == ResumeProbeReason::appForeground && !appActive;
}

bool shouldDeferToInFlightLoad(std::optional<WallTime> loadStartedAt, WallTime now)
{
    // No start time means no load is running, so there is nothing to wait for.
    return loadStartedAt && secondsBetween(*loadStartedAt, now) < inFlightLoadWindow;
}

bool shouldKeepWaitingForLoad(std::optional<WallTime> loadStartedAt, WallTime waitStartedAt, WallTime now)
{
    // Two limits apply. A load that restarts during the wait renews its own window but not that of
    // the wait, so repeated loads cannot extend it without end.
    return secondsBetween(waitStartedAt, now) < inFlightLoadWindow && shouldDeferToInFlightLoad(loadStartedAt, now);
}

// A changed generation means the page navigated during the probe, so the result describes an
// earlier document.
bool shouldUseHealthResult(std::uint64_t probedNavigationGeneration, std::uint64_t currentNavigationGeneration)
{
    return probedNavigationGeneration == currentNavigationGeneration;
}

bool shouldReplacePage(bool isAlive, const QString &reason)
{
    if (isAlive)
        return false;
    // These reasons leave the page in place although it did not report itself alive. The prefix
    // needs its colon: "data_pending:list" keeps the page, while "data_pending" alone, like an
    // unknown or empty reason, leads to replacement.
    if (reason == u"auth_pending" || reason == u"auth_retrying" || reason == u"page_error"
        || reason.startsWith(u"data_pending:"))
        return false;
    return true;
}

bool shouldRetryAfterSupersedingNavigation(int retriesSoFar)
{
    // The count excludes the attempt about to be made, so exactly probeRetriesPerKind retries
    // pass, starting from zero.
    return retriesSoFar < probeRetriesPerKind;
}

bool shouldRetryAfterReadinessDeferral(bool didDefer, int retriesSoFar)
{
    return didDefer && retriesSoFar < probeRetriesPerKind;
}

bool shouldRetryAfterReadinessNavigationChange(std::uint64_t probedNavigationGeneration,
                                               std::uint64_t currentNavigationGeneration, int retriesSoFar)
{
    // With generations 7 and 8 the result is stale and a retry is allowed while the count lasts;
    // with 7 and 7 there is no retry.
    return !shouldUseHealthResult(probedNavigationGeneration, currentNavigationGeneration)
        && shouldRetryAfterSupersedingNavigation(retriesSoFar);
}

bool shouldRetryDeferredReload(int attemptsSoFar)
{
    return attemptsSoFar < deferredReloadAttempts;
}

// Returns the first reason against replacing the page, or nullopt when nothing stands in the way.
// For guardBlocker the meaning differs: nullopt is a guard that gave no answer, which blocks, and
// an empty string is a guard that found no objection.
std::optional<QString> replacementBlocker(const std::optional<QString> &guardBlocker, bool sameDocument,
                                          bool sameSession, bool active, bool recorderIdle)
{
    if (!guardBlocker)
        return QStringLiteral("guard_no_response");
    if (!guardBlocker->isEmpty())
        return *guardBlocker;
    if (!sameDocument)
        return QStringLiteral("navigation_changed");
    if (!sameSession)
        return QStringLiteral("session_changed");
    if (!active)
        return QStringLiteral("app_inactive");
    if (!recorderIdle)
        return QStringLiteral("recorder_busy");
    return std::nullopt;
}

} // namespace ResumeProbeDecider

namespace ResumeProbeReadiness {

bool shouldBroadcast(ResumeProbeReason reason, bool appActive, bool reachable, bool recorderIdle,
                     bool recoveryActive, double recoveryDeferredFor)
{
    // An active recovery holds the broadcast back only until it has been deferred for
    // recoveryDeferralLimit. Reachability and an idle recorder are required throughout, even after
    // that limit.
    return (reason != ResumeProbeReason::appForeground || appActive) && reachable && recorderIdle
        && (!recoveryActive || recoveryDeferredFor >= recoveryDeferralLimit);
}

} // namespace ResumeProbeReadiness

} // namespace zelm::webview

/*
 * Finds out after a resume whether a tab's page still works, and reloads it if it does not and
 * nothing stands in the way. A notification starts one coroutine, and a newer one cancels its
 * predecessor. The coroutine parks while the application is inactive, lets a running load go on
 * for a while, questions the page by script, and waits for readiness before trying a reload. A
 * refused reload is retried inside the same task. An await can outlast this object, so the code
 * tests its life handle afterwards before touching members, and uses navigation generations to
 * notice that the page changed meanwhile.
 */
#include "webview/resume/ResumeHealthProbe.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/NotificationNames.h"
#include "webview/resume/ResumeScripts.h"
#include "webview/resume/ScriptWithTimeout.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaObject>

#include <chrono>
#include <cmath>
#include <utility>

namespace zelm::webview {

namespace {

const Logger logger("webview-tab");

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Tells awaitPageRecovery which details are worth another poll. "auth_pending" keeps a running
// wait going although readPageHealth does not start one for it; "auth_retrying" ends the wait. The
// data state is matched by prefix because more text follows the colon.
bool keepsRecoveryWaitGoing(const QString &detail)
{
    return detail == QStringLiteral("socket_stuck") || detail == QStringLiteral("auth_pending") ||
           detail.startsWith(QStringLiteral("data_pending:"));
}

// False when the sleep was cancelled.
QCoro::Task<bool> pauseFor(Scheduler &scheduler, Duration delay, CancellationToken token)
{
    // Cancellation becomes a plain false, so callers can test the pause inside a condition. The
    // last token check covers a cancel that arrives just as the sleep ends normally.
    try {
        auto pause = sleep(scheduler, delay, token);
        co_await pause;
    } catch (const Cancelled &) {
        co_return false;
    }
    co_return !token.isCancelled();
}

} // namespace

// The order of the checks decides which detail is reported: a page with "hydrate" false and
// "socket" false gives "spa_not_mounted", not "socket_stuck". Only the last return sets the
// waiting flag, which lets probePageHealth wait for recovery; the earlier failures are final for
// that reading.
PageHealthReading readPageHealth(const std::optional<QString> &answer)
{
    const auto dead = [](const QString &detail) { return PageHealthReading{PageHealth{false, detail}, false, false}; };
    if (!answer)
        return dead(QStringLiteral("probe_no_response"));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(answer->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return dead(QStringLiteral("probe_unparseable"));
    const QJsonObject object = document.object();
    const QJsonValue hydrate = object.value(QStringLiteral("hydrate"));
    const QJsonValue ready = object.value(QStringLiteral("ready"));
    const QJsonValue children = object.value(QStringLiteral("children"));
    // JSON numbers arrive as doubles: 3 passes, while 2.5 or the string "3" makes the whole answer
    // unparseable.
    const bool integralChildren = children.isDouble() && std::isfinite(children.toDouble()) &&
                                  std::floor(children.toDouble()) == children.toDouble();
    if (!hydrate.isBool() || !ready.isString() || !integralChildren)
        return dead(QStringLiteral("probe_unparseable"));
    if (!hydrate.toBool())
        return dead(QStringLiteral("spa_not_mounted"));
    if (ready.toString() != QStringLiteral("complete"))
        return dead(QStringLiteral("not_ready_") + ready.toString());
    if (children.toDouble() == 0)
        return dead(QStringLiteral("empty_body"));
    const QJsonValue socketValue = object.value(QStringLiteral("socket"));
    // A missing or non-boolean socket state is final, whereas a plain false may lead to a wait
    // further down.
    if (!socketValue.isBool())
        return dead(QStringLiteral("socket_state_unavailable"));
    const bool socket = socketValue.toBool();
    const QJsonValue dataValue = object.value(QStringLiteral("dataHealth"));
    const std::optional<QString> dataHealth =
        dataValue.isString() ? std::optional<QString>(dataValue.toString()) : std::nullopt;

    // Tested before the socket, so a working connection does not hide a page error.
    if (dataHealth == QStringLiteral("page_error"))
        return dead(QStringLiteral("page_error"));
    // A page that reports no data health at all counts as alive once its socket is up.
    if (socket && (!dataHealth || *dataHealth == QStringLiteral("ok")))
        return PageHealthReading{PageHealth{true, QStringLiteral("ok")}, false, false};
    // These two states win over a socket that is down and start no recovery wait.
    if (dataHealth == QStringLiteral("auth_retrying") || dataHealth == QStringLiteral("auth_pending"))
        return dead(*dataHealth);
    // With the socket up, dataHealth holds a value here, because its absence has already returned
    // alive. With the socket down, the detail is "socket_stuck" but the recovery flag still
    // follows the data: "data_pending:x" sets it in both cases.
    const QString waitingDetail = socket ? *dataHealth : QStringLiteral("socket_stuck");
    return PageHealthReading{PageHealth{false, waitingDetail}, true,
                             dataHealth && dataHealth->startsWith(QStringLiteral("data_pending:"))};
}

ResumeHealthProbe::ResumeHealthProbe(ResumePage &page, ResumeEnvironment &environment, Scheduler &scheduler,
                                     NotificationCenter &center)
    : m_page(page), m_environment(environment), m_scheduler(scheduler), m_center(center)
{
}

ResumeHealthProbe::~ResumeHealthProbe()
{
    if (m_observer != 0)
        m_center.removeObserver(m_observer);
    // The detached task is not awaited here; it is told to stop, and its life handle tells it on
    // resuming that this object is gone.
    if (m_probeTask)
        m_probeTask.cancel();
}

void ResumeHealthProbe::installResumeHealthProbeObserver()
{
    m_observer = m_center.addObserver(
        NotificationName::webViewResumeHealthProbe, &m_context, [this](const Notification &notification) {
            // Read during delivery, because the queued call runs later and must not hold on to the
            // notification reference.
            const ResumeProbeReason trigger = resumeProbeReasonFrom(notification);
            QMetaObject::invokeMethod(
                &m_context, guarded(logger, "ResumeHealthProbe::startProbe", [this, trigger] { startProbe(trigger); }),
                Qt::QueuedConnection);
        });
}

// The newest trigger wins. Raising the generation marks the older task as outdated, so when it
// finishes late it does not clear the handle stored here for the new one.
void ResumeHealthProbe::startProbe(ResumeProbeReason trigger)
{
    if (m_probeTask)
        m_probeTask.cancel();
    const std::uint64_t generation = ++m_probeGeneration;
    m_probeTask = CancellationToken::create();
    detach(runProbeTask(trigger, generation, m_probeTask, m_guard.life()), logger, "resume health probe");
}

void ResumeHealthProbe::prepareForRemoval()
{
    // Makes a task that is still unwinding see a different generation, so it leaves m_probeTask
    // alone.
    ++m_probeGeneration;
    if (m_probeTask)
        std::exchange(m_probeTask, CancellationToken()).cancel();
    if (m_observer != 0)
        m_center.removeObserver(std::exchange(m_observer, 0));
}

QCoro::Task<void> ResumeHealthProbe::runProbeTask(ResumeProbeReason trigger, std::uint64_t generation,
                                                  CancellationToken token, TaskLife life)
{
    {
        auto probe = runProbe(trigger, token);
        co_await std::move(probe);
    }
    // A cancelled probe finishing late leaves its successor's handle alone.
    if (life && m_probeGeneration == generation)
        m_probeTask = CancellationToken();
}

// Reads the activity afresh on each call. runProbe asks at the start of a round, after the load
// wait and after the probe, because the application may resign active during those awaits.
bool ResumeHealthProbe::parkingDue(ResumeProbeReason trigger) const
{
    return ResumeProbeDecider::shouldParkForAppActivity(trigger, m_environment.isAppActive());
}

// One pass of the loop is a round: park, wait for a load, probe, judge, reload. A continue starts
// the next round and a co_return ends the task. The retry counters live outside the loop, so new
// rounds do not reset them, and rounds repeated because of parking do not raise them.
QCoro::Task<void> ResumeHealthProbe::runProbe(ResumeProbeReason trigger, CancellationToken token)
{
    const TaskLife life = m_guard.life();
    if (!m_page.hasWebView())
        co_return;
    // Without committed content or a URL there is no page to judge.
    if (!m_page.hasCommittedContent() && m_page.url().isEmpty())
        co_return;
    const QString reason = rawValue(trigger);
    // Starting point for the limit on the load wait and for the logged seconds. It is reset
    // whenever a round restarts, or the time spent in earlier rounds would count against the next
    // wait.
    WallTime waitStart = m_scheduler.wallNow();
    int navigationRetries = 0;
    int readinessRetries = 0;
    // The readiness wait had to wait: the page may have changed meanwhile,
    // so the probe starts over (a bounded number of times).
    const auto readinessChanged = [&](bool waited) {
        if (!ResumeProbeDecider::shouldRetryAfterReadinessDeferral(waited, readinessRetries))
            return false;
        ++readinessRetries;
        waitStart = m_scheduler.wallNow();
        logger.notice(QStringLiteral("Resume reload readiness changed — repeating health probe (retry: %1, reason: %2)")
                          .arg(QString::number(readinessRetries), reason));
        return true;
    };

    for (;;) {
        // A new round. Every await below is followed by a cancellation check
        // before `this` is touched again.
        if (token.isCancelled() || !m_page.hasWebView())
            co_return;

        if (parkingDue(trigger)) {
            logger.notice(QStringLiteral("Resume health probe parked after Zelm resigned active (reason: %1)").arg(reason));
            while (!token.isCancelled() && !m_environment.isAppActive()) {
                // The result of the pause is not needed: after a cancel, the loop condition ends
                // the polling and the token check below ends the task.
                auto pause = pauseFor(m_scheduler, pollInterval, token);
                co_await std::move(pause);
                if (!life)
                    co_return;
            }
            if (token.isCancelled())
                co_return;
            // Asked as appForeground whatever the trigger was, since the application has just
            // become active again. Only an absent result matters; no probe has been made in this
            // round that a delay could outdate.
            auto wait = readiness(ResumeProbeReason::appForeground, token);
            const std::optional<bool> ready = co_await std::move(wait);
            if (!life || !ready)
                co_return;
            waitStart = m_scheduler.wallNow();
            logger.notice(
                QStringLiteral("Resume health probe continuing after Zelm became active (reason: %1)").arg(reason));
        }

        auto loading = waitForLoad(waitStart, token);
        const std::optional<bool> slept = co_await std::move(loading);
        if (!life || !slept)
            co_return;
        if (*slept) {
            const auto waited =
                std::chrono::duration_cast<std::chrono::seconds>(m_scheduler.wallNow() - waitStart).count();
            logger.notice(QStringLiteral("Resume probe waited %1s for in-flight load — still loading: %2 (reason: %3)")
                              .arg(QString::number(waited), flag(m_page.isLoading()), reason));
        }
        if (token.isCancelled() || !m_page.hasWebView())
            co_return;
        if (parkingDue(trigger))
            continue;

        // This probe may wait for the page to recover, so it can take much longer than a single
        // script call.
        auto probing = probeOnce(true, token);
        const std::optional<Probed> probed = co_await std::move(probing);
        if (!life || !probed)
            co_return;
        if (parkingDue(trigger))
            continue;
        const PageHealth &health = probed->health;
        const std::uint64_t probedGeneration = probed->navigationGeneration;

        QString initialHealth = health.detail;
        std::optional<QString> blocker;
        // The health describes the document that was current when the probe began. If a navigation
        // has replaced it, the answer must not cause a reload of the new one.
        if (ResumeProbeDecider::shouldUseHealthResult(probedGeneration, m_page.navigationGeneration())) {
            // A page that is not alive can end here too, when its detail does not call for
            // replacement; it is reported without a reload attempt.
            if (!ResumeProbeDecider::shouldReplacePage(health.alive, health.detail)) {
                reportHealth(trigger, health, false, std::nullopt);
                co_return;
            }
            auto wait = readiness(trigger, token);
            const std::optional<bool> ready = co_await std::move(wait);
            if (!life || !ready)
                co_return;
            // The readiness wait leaves time for another navigation, so the generation is compared
            // again. This comes before the check on waiting: a round that saw both spends a
            // navigation retry and no readiness retry.
            if (ResumeProbeDecider::shouldRetryAfterReadinessNavigationChange(
                    probedGeneration, m_page.navigationGeneration(), navigationRetries)) {
                ++navigationRetries;
                waitStart = m_scheduler.wallNow();
                logger.notice(QStringLiteral("Navigation changed during resume reload readiness — restarting bounded "
                                             "probe (retry: %1, reason: %2)")
                                  .arg(QString::number(navigationRetries), reason));
                continue;
            }
            if (readinessChanged(*ready))
                continue;
            auto guard = reloadAfterResumeIfSafe(token);
            // None means the reload was started; a text says why it was refused.
            blocker = co_await std::move(guard);
            if (!life)
                co_return;
            // A cancelled guard also answers with a text, "cancelled". Leaving here keeps that out
            // of the record as a deferral reason.
            if (token.isCancelled())
                co_return;
            reportHealth(trigger, health, true, blocker);
        } else {
            // Shares its counter with the navigation check in the branch above, so both kinds of
            // navigation change draw on one allowance.
            if (ResumeProbeDecider::shouldRetryAfterSupersedingNavigation(navigationRetries)) {
                ++navigationRetries;
                waitStart = m_scheduler.wallNow();
                logger.notice(QStringLiteral("Resume health result superseded by navigation — restarting bounded "
                                             "probe (retry: %1, reason: %2)")
                                  .arg(QString::number(navigationRetries), reason));
                continue;
            }
            logger.notice(QStringLiteral("Resume health repeatedly superseded by navigation — checking reload safety "
                                         "after bounded retries (reason: %1)")
                              .arg(reason));
            auto wait = readiness(trigger, token);
            const std::optional<bool> ready = co_await std::move(wait);
            if (!life || !ready)
                co_return;
            if (readinessChanged(*ready))
                continue;
            // No health result was accepted, so this word takes the place of a detail in the
            // records. The reload attempt still goes through the guard.
            initialHealth = QStringLiteral("navigation_churn");
            auto guard = reloadAfterResumeIfSafe(token);
            blocker = co_await std::move(guard);
            if (!life)
                co_return;
            if (token.isCancelled())
                co_return;
            // Built here because reportHealth would record the detail of the probe that was just
            // discarded.
            ResumeEnvironment::Metadata metadata{
                {QStringLiteral("trigger"), reason},
                {QStringLiteral("alive"), QStringLiteral("false")},
                {QStringLiteral("reason"), initialHealth},
                {QStringLiteral("reloaded"), flag(!blocker)},
                {QStringLiteral("tab_kind"), m_page.telemetryTabKind()},
            };
            if (blocker)
                metadata.insert(QStringLiteral("deferred_reason"), *blocker);
            m_environment.logWebViewRecord(QStringLiteral("Resume page health"), metadata);
        }

        // The guard refused: keep trying inside this same task.
        if (blocker) {
            auto retry = retryDeferredResumeReload(trigger, *blocker, initialHealth, token);
            co_await std::move(retry);
            if (!life)
                co_return;
        }
        co_return;
    }
}

// None means cancelled or destroyed, and the caller must stop. Otherwise the value says whether
// the environment had to wait, which runProbe takes as a reason to probe again.
QCoro::Task<std::optional<bool>> ResumeHealthProbe::readiness(ResumeProbeReason reason, CancellationToken token)
{
    const TaskLife life = m_guard.life();
    auto wait = m_environment.waitForResumeHealthProbeReadiness(reason, token);
    const std::optional<bool> ready = co_await std::move(wait);
    if (!life || token.isCancelled())
        co_return std::nullopt;
    co_return ready;
}

QCoro::Task<std::optional<ResumeHealthProbe::Probed>> ResumeHealthProbe::probeOnce(bool allowWait,
                                                                                 CancellationToken token)
{
    const TaskLife life = m_guard.life();
    // Must be read before the script is sent. If it is 7 here and the page moves to 8 during the
    // check, the result carries 7 and the caller can see the mismatch.
    const std::uint64_t generation = m_page.navigationGeneration();
    auto check = probePageHealth(allowWait, token);
    PageHealth health = co_await std::move(check);
    if (!life || token.isCancelled() || !m_page.hasWebView())
        co_return std::nullopt;
    Probed probed{std::move(health), generation};
    co_return probed;
}

// False means there was no need to wait, true that at least one pause was made, none that the
// caller must stop. Since the decider can end the wait, the page may still be loading on return.
QCoro::Task<std::optional<bool>> ResumeHealthProbe::waitForLoad(WallTime waitStart, CancellationToken token)
{
    const TaskLife life = m_guard.life();
    bool slept = false;
    while (m_page.isLoading() && ResumeProbeDecider::shouldKeepWaitingForLoad(m_page.currentLoadStartedAt(), waitStart,
                                                                              m_scheduler.wallNow())) {
        auto pause = pauseFor(m_scheduler, pollInterval, token);
        // The order matters: the pause finishes first, then the life check, and only then is
        // m_page used.
        if (!co_await std::move(pause) || !life || !m_page.hasWebView())
            co_return std::nullopt;
        slept = true;
    }
    co_return slept;
}

QCoro::Task<PageHealth> ResumeHealthProbe::probePageHealth(bool allowWait, CancellationToken token)
{
    const TaskLife life = m_guard.life();
    // Either the caller's token or this object's own guard can cancel the work below.
    const LinkedCancellation linked(token, m_guard.token());
    const CancellationToken cancel = linked.token();
    const PageHealth cancelled{false, QStringLiteral("probe_cancelled")};

    auto ask = evaluateJavaScriptWithTimeout(m_page, m_scheduler, pageHealthScript(), scriptLimit, cancel);
    const std::optional<QString> answer = co_await ask;
    if (!life)
        co_return cancelled;
    if (cancel.isCancelled())
        co_return cancelled;
    const PageHealthReading reading = readPageHealth(answer);
    // With allowWait false the first reading is final. awaitPageRecovery calls back with false,
    // which keeps the two coroutines from nesting further.
    if (!reading.waiting || !allowWait) {
        PageHealth health = reading.health;
        co_return health;
    }
    logger.notice(QStringLiteral("Resume waiting for page data: %1").arg(reading.health.detail));
    if (reading.asksDataRecovery) {
        auto recover = evaluateJavaScriptWithTimeout(m_page, m_scheduler, recoverDataScript(), scriptLimit, cancel);
        // The script's answer is ignored; whether it helped shows in the polling that follows.
        co_await recover;
        if (!life)
            co_return cancelled;
        if (cancel.isCancelled())
            co_return cancelled;
    }
    auto wait = awaitPageRecovery(recoveryWaitSeconds, cancel);
    PageHealth health = co_await std::move(wait);
    if (!life)
        co_return cancelled;
    co_return health;
}

// The argument counts polls: each one pauses for pollInterval and then runs a script, whose time
// comes on top. If the readings are "socket_stuck", "socket_stuck" and alive, the third poll
// returns alive. The initial value of last is returned only when the count is zero or less.
QCoro::Task<PageHealth> ResumeHealthProbe::awaitPageRecovery(int seconds, CancellationToken token)
{
    const TaskLife life = m_guard.life();
    const LinkedCancellation linked(token, m_guard.token());
    const CancellationToken cancel = linked.token();
    const PageHealth cancelled{false, QStringLiteral("probe_cancelled")};
    PageHealth last{false, QStringLiteral("data_state_unavailable")};
    for (int i = 0; i < seconds; ++i) {
        auto pause = pauseFor(m_scheduler, pollInterval, cancel);
        if (!co_await std::move(pause) || !life)
            co_return cancelled;
        auto check = probePageHealth(false, cancel);
        last = co_await std::move(check);
        if (!life)
            co_return cancelled;
        if (cancel.isCancelled())
            co_return cancelled;
        // The separate detail tells a page that came back during the wait from one that was
        // healthy at once.
        if (last.alive)
            co_return PageHealth{true, QStringLiteral("ok_after_reconnect")};
        // Further waiting is pointless for other details, so the loop ends early and hands that
        // detail to the caller.
        if (!keepsRecoveryWaitGoing(last.detail))
            break;
    }
    co_return last;
}

QCoro::Task<std::optional<QString>> ResumeHealthProbe::reloadAfterResumeIfSafe(CancellationToken token)
{
    const TaskLife life = m_guard.life();
    const LinkedCancellation linked(token, m_guard.token());
    const CancellationToken cancel = linked.token();
    const QString reloadReason = QStringLiteral("health_recovery");
    // Other pages are reloaded directly, without asking the guard script.
    if (!m_page.usesDesktopShell()) {
        m_page.reloadPreservingAuth(reloadReason);
        co_return std::nullopt;
    }
    // Both generations are taken before the script runs, so a navigation or a session change
    // during the await shows up in the comparison below.
    const std::uint64_t navigationGeneration = m_page.navigationGeneration();
    const std::uint64_t sessionGeneration = m_environment.webSessionGeneration();

    auto ask = evaluateJavaScriptWithTimeout(m_page, m_scheduler, reloadGuardScript(), scriptLimit, cancel);
    const std::optional<QString> answer = co_await ask;
    if (!life)
        co_return QStringLiteral("cancelled");
    if (cancel.isCancelled())
        co_return QStringLiteral("cancelled");

    // Application activity and recorder state are read after the await, and nothing is awaited
    // between this decision and the reload. Adding an await there would let the decision go stale.
    const std::optional<QString> blocker = ResumeProbeDecider::replacementBlocker(
        answer, m_page.navigationGeneration() == navigationGeneration,
        m_environment.webSessionGeneration() == sessionGeneration, m_environment.isAppActive(),
        m_environment.isRecorderIdle());
    if (!blocker) {
        m_page.reloadPreservingAuth(reloadReason);
        co_return std::nullopt;
    }
    logger.notice(QStringLiteral("Resume reload deferred — %1").arg(*blocker));
    auto copy = blocker;
    co_return copy;
}

// The texts are taken by value, so the coroutine owns them across its pauses. Each attempt repeats
// the whole sequence of activity, readiness, load, health and guard, because anything learned
// before the pause may be outdated.
QCoro::Task<void> ResumeHealthProbe::retryDeferredResumeReload(ResumeProbeReason trigger, QString initialDeferral,
                                                               QString initialHealth, CancellationToken token)
{
    const TaskLife life = m_guard.life();
    const LinkedCancellation linked(token, m_guard.token());
    const CancellationToken cancel = linked.token();
    int attempts = 0;
    QString lastBlocker = initialDeferral;
    QString lastHealth = initialHealth;

    while (ResumeProbeDecider::shouldRetryDeferredReload(attempts)) {
        auto pause = pauseFor(m_scheduler, deferredRetryInterval, cancel);
        if (!co_await std::move(pause) || !life)
            co_return;
        // Here an inactive application is waited out for every trigger, unlike in runProbe, where
        // parkingDue decides. This time uses up no attempt.
        while (!m_environment.isAppActive()) {
            auto idle = pauseFor(m_scheduler, pollInterval, cancel);
            if (!co_await std::move(idle) || !life)
                co_return;
        }
        auto wait = readiness(trigger, cancel);
        const std::optional<bool> ready = co_await std::move(wait);
        if (!life || !ready || !m_page.hasWebView())
            co_return;

        // The load limit starts anew for each attempt.
        auto loading = waitForLoad(m_scheduler.wallNow(), cancel);
        const std::optional<bool> loaded = co_await std::move(loading);
        if (!life || !loaded)
            co_return;

        // Takes a single look without a recovery wait, since this loop already repeats the check.
        auto probing = probeOnce(false, cancel);
        const std::optional<Probed> probed = co_await std::move(probing);
        if (!life || !probed)
            co_return;
        const PageHealth &health = probed->health;
        const std::uint64_t probedGeneration = probed->navigationGeneration;
        // Counted only once a probe has finished. Results overtaken by a navigation count too, so
        // a page that keeps navigating still uses up the attempts.
        ++attempts;

        if (!ResumeProbeDecider::shouldUseHealthResult(probedGeneration, m_page.navigationGeneration())) {
            lastHealth = QStringLiteral("navigation_superseded");
            // Repeats the loop condition so that the last attempt can report "gave_up"; leaving
            // through the loop head would record nothing.
            if (ResumeProbeDecider::shouldRetryDeferredReload(attempts))
                continue;
            reportRetry(trigger, QStringLiteral("gave_up"), attempts, initialDeferral, lastBlocker, lastHealth);
            co_return;
        }
        lastHealth = health.detail;
        if (health.alive) {
            reportRetry(trigger, QStringLiteral("recovered"), attempts, initialDeferral, lastBlocker, lastHealth);
            co_return;
        }
        if (!ResumeProbeDecider::shouldReplacePage(health.alive, health.detail)) {
            reportRetry(trigger, QStringLiteral("not_replaceable"), attempts, initialDeferral, lastBlocker, lastHealth);
            co_return;
        }
        auto guard = reloadAfterResumeIfSafe(cancel);
        const std::optional<QString> blocker = co_await std::move(guard);
        if (!life)
            co_return;
        // Comes before the cancellation check, so a reload that was started is still reported if a
        // cancel arrived meanwhile.
        if (!blocker) {
            reportRetry(trigger, QStringLiteral("reloaded"), attempts, initialDeferral, lastBlocker, lastHealth);
            co_return;
        }
        // Leaves before the guard's "cancelled" answer could be kept as the last deferral.
        if (cancel.isCancelled())
            co_return;
        lastBlocker = *blocker;
        if (ResumeProbeDecider::shouldRetryDeferredReload(attempts))
            continue;
        reportRetry(trigger, QStringLiteral("gave_up"), attempts, initialDeferral, lastBlocker, lastHealth);
        co_return;
    }
}

// "reloaded" is true only for an attempt without a blocker. An attempt refused with "x" records
// "reloaded" as false and "deferred_reason" as "x"; without an attempt the reason is left out.
void ResumeHealthProbe::reportHealth(ResumeProbeReason trigger, const PageHealth &health, bool attemptedReload,
                                     const std::optional<QString> &blocker)
{
    const QString reason = rawValue(trigger);
    logger.notice(QStringLiteral("Resume health — reason: %1, alive: %2, detail: %3")
                      .arg(reason, flag(health.alive), health.detail));
    ResumeEnvironment::Metadata metadata{
        {QStringLiteral("trigger"), reason},
        {QStringLiteral("alive"), flag(health.alive)},
        {QStringLiteral("reason"), health.detail},
        {QStringLiteral("reloaded"), flag(attemptedReload && !blocker)},
        {QStringLiteral("tab_kind"), m_page.telemetryTabKind()},
    };
    if (attemptedReload && blocker)
        metadata.insert(QStringLiteral("deferred_reason"), *blocker);
    m_environment.logWebViewRecord(QStringLiteral("Resume page health"), metadata);
}

// Called once when the retries reach an outcome; a cancelled run leaves no record. The first and
// the last deferral are both kept, so a changed reason stays visible.
void ResumeHealthProbe::reportRetry(ResumeProbeReason trigger, const QString &outcome, int attempts,
                                    const QString &initialDeferral, const QString &lastDeferral,
                                    const QString &lastHealth)
{
    logger.notice(QStringLiteral("Resume reload retry — outcome: %1, attempts: %2, last deferral: %3")
                      .arg(outcome, QString::number(attempts), lastDeferral));
    m_environment.logWebViewRecord(QStringLiteral("Resume reload retry"),
                                   {
                                       {QStringLiteral("trigger"), rawValue(trigger)},
                                       {QStringLiteral("outcome"), outcome},
                                       {QStringLiteral("attempts"), QString::number(attempts)},
                                       {QStringLiteral("initial_deferred_reason"), initialDeferral},
                                       {QStringLiteral("last_deferred_reason"), lastDeferral},
                                       {QStringLiteral("last_health"), lastHealth},
                                       {QStringLiteral("tab_kind"), m_page.telemetryTabKind()},
                                   });
}

} // namespace zelm::webview

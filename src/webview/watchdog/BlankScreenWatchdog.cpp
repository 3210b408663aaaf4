/*
 * Brings a tab back when its main frame stays blank or its renderer process ends. The blank
 * watchdog and a network-reachable notification lead to scheduleRecoveryReload(), which retries
 * the last requested URL with growing delays up to a limit. A renderer's end takes its own path:
 * an immediate reload guarded by the watchdog, or a cooldown when terminations come in a burst.
 * The committed-content flag ties these together, since the timers check it again when they fire
 * and leave a tab that shows something alone.
 */
#include "webview/watchdog/BlankScreenWatchdog.h"

#include "auth/recovery/NetworkMonitor.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "webview/policy/LoggableUrl.h"

#include <algorithm>
#include <utility>

namespace zelm::webview {

namespace {

const Logger logger("webview-tab");

using LogLevel = telemetry::Analytics::LogLevel;

const QString subsystemWebView = QStringLiteral("webview");
const QString rendererRecoveryReason = QStringLiteral("renderer_recovery");

} // namespace

BlankScreenWatchdog::BlankScreenWatchdog(WatchdogTab &tab, Scheduler &scheduler,
                                         telemetry::CrashReporter &crashReporter, NotificationCenter &center)
    : m_tab(tab)
    , m_scheduler(scheduler)
    , m_crashReporter(crashReporter)
    , m_center(center)
    , m_watchdog(scheduler)
    , m_recoveryReload(scheduler)
    , m_terminationRetry(scheduler)
{
}

BlankScreenWatchdog::~BlankScreenWatchdog()
{
    // Zero means that no observer was installed.
    if (m_networkObserver != 0)
        m_center.removeObserver(m_networkObserver);
}

Duration BlankScreenWatchdog::recoveryDelay(int attempt)
{
    // The delay doubles from one second and is capped: attempts 1, 2, 3, 4 and 5 wait 1, 2, 4, 8
    // and 16 seconds, and from attempt 6 on the shift gives 32, cut to 30. The clamp also keeps
    // the shift valid for an attempt of zero or less.
    const int exponent = std::clamp(attempt - 1, 0, 5);
    return std::chrono::seconds(std::min(1 << exponent, 30));
}

QString BlankScreenWatchdog::telemetryTabKind(const std::optional<QString> &tabIdentifier)
{
    if (!tabIdentifier)
        return QStringLiteral("unknown");
    // Thread tabs share one kind, so the identifier of a single thread stays out of the telemetry;
    // other identifiers pass through unchanged.
    if (tabIdentifier->startsWith(QStringLiteral("thread-")))
        return QStringLiteral("thread");
    return *tabIdentifier;
}

QString BlankScreenWatchdog::telemetryTabKind() const
{
    return telemetryTabKind(m_tab.tabIdentifier());
}

void BlankScreenWatchdog::armBlankWatchdog()
{
    m_watchdog.start(blankWatchdogSeconds,
                     [this] { callSafely(logger, "blank-screen watchdog", [this] { watchdogFired(); }); });
}

void BlankScreenWatchdog::cancelBlankWatchdog()
{
    m_watchdog.stop();
}

void BlankScreenWatchdog::watchdogFired()
{
    // The page may have committed while the timer ran.
    if (m_hasCommittedContent)
        return;
    logger.error(QStringLiteral("Blank-screen watchdog fired — main frame never committed"));
    m_tab.logWebViewRecord(QStringLiteral("Blank-screen watchdog fired"), LogLevel::Warn,
                           {{QStringLiteral("watchdog_seconds"), QStringLiteral("15")},
                            {QStringLiteral("tab_kind"), telemetryTabKind()}});
    scheduleRecoveryReload(QStringLiteral("watchdog (no commit)"));
}

void BlankScreenWatchdog::scheduleRecoveryReload(const QString &reason)
{
    // A tab that shows something is never reloaded by this machinery.
    if (m_hasCommittedContent)
        return;
    // Before a first load was requested there is nothing to retry.
    if (m_lastRequestedURL.isEmpty())
        return;
    const QString tabKind = telemetryTabKind();
    // The count covers scheduled reloads. Once it reaches the limit, nothing more is scheduled
    // until a finished load, an explicit load or a reachable network sets it back to zero.
    if (m_recoveryAttempt >= maxRecoveryAttempts) {
        m_tab.finishBootstrapTelemetry(QStringLiteral("failed"));
        logger.error(QStringLiteral("Blank-screen recovery exhausted after %1 attempts — %2")
                         .arg(m_recoveryAttempt)
                         .arg(reason));
        m_tab.logWebViewRecord(QStringLiteral("Blank-screen recovery exhausted"), LogLevel::Error,
                               {{QStringLiteral("attempts"), QString::number(m_recoveryAttempt)},
                                {QStringLiteral("reason"), reason},
                                {QStringLiteral("tab_kind"), tabKind}});
        return;
    }
    // Counted before the delay is worked out, so the first retry is attempt 1 and waits one
    // second.
    const int attempt = ++m_recoveryAttempt;
    const Duration delay = recoveryDelay(attempt);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delay).count();
    logger.notice(QStringLiteral("Scheduling blank-screen recovery reload #%1 in %2s — %3")
                      .arg(attempt)
                      .arg(seconds)
                      .arg(reason));
    m_tab.logWebViewRecord(QStringLiteral("Blank-screen recovery scheduled"), LogLevel::Warn,
                           {{QStringLiteral("attempt"), QString::number(attempt)},
                            {QStringLiteral("delay_seconds"), QString::number(seconds)},
                            {QStringLiteral("reason"), reason},
                            {QStringLiteral("tab_kind"), tabKind}});
    // The URL is copied now, so the retry loads what was requested at scheduling time. The flag is
    // checked again because a page can commit during the delay.
    m_recoveryReload.start(delay, [this, url = m_lastRequestedURL] {
        callSafely(logger, "blank-screen recovery reload", [&] {
            if (!m_hasCommittedContent)
                m_tab.performLoad(url);
        });
    });
}

void BlankScreenWatchdog::noteLoadFinished()
{
    m_recoveryAttempt = 0;
    m_recoveryReload.stop();
    m_watchdog.stop();
}

// A load that was asked for replaces a pending retry and gets the full number of attempts. Unlike
// noteLoadFinished(), this leaves the blank watchdog running, since the new load may stay blank
// too.
void BlankScreenWatchdog::noteExplicitLoad()
{
    m_recoveryAttempt = 0;
    m_recoveryReload.stop();
}

void BlankScreenWatchdog::installNetworkReachableObserver()
{
    // A second observer would handle each notification twice and use up two attempts.
    if (m_networkObserver != 0)
        return;
    m_networkObserver =
        m_center.addObserver(auth::NetworkMonitor::networkBecameReachable, &m_context, [this](const Notification &) {
            // Each notification gets its own turn, as a task on the main
            // thread would; the watchdog may be gone by then.
            std::weak_ptr<int> life = m_life;
            // The task holds a plain pointer to this object, so the weak reference must be tested
            // before any member is touched.
            m_scheduler.schedule(Duration::zero(), [this, life] {
                if (life.expired())
                    return;
                callSafely(logger, "network reachable", [this] { networkBecameReachable(); });
            });
        });
}

void BlankScreenWatchdog::networkBecameReachable()
{
    if (m_hasCommittedContent)
        return;
    logger.notice(QStringLiteral("Network reachable — retrying blank tab"));
    // Earlier failures may have come from the missing network, so a tab that had run out of
    // attempts starts over, with a one-second delay.
    m_recoveryAttempt = 0;
    scheduleRecoveryReload(QStringLiteral("network reachable"));
}

void BlankScreenWatchdog::webContentProcessDidTerminate()
{
    if (m_tab.usesDesktopShell())
        m_tab.resetDesktopDocumentAfterTermination();

    const QUrl url = m_tab.hasWebView() ? m_tab.url() : QUrl();
    const QString shownUrl = url.isEmpty() ? QStringLiteral("unknown") : loggableURL(url);
    logger.error(QStringLiteral("Web content process terminated — url: %1").arg(shownUrl));
    m_crashReporter.addBreadcrumb(telemetry::Breadcrumb{telemetry::Breadcrumb::Level::Error, subsystemWebView,
                                                        QStringLiteral("Web content process terminated"),
                                                        {{QStringLiteral("url"), shownUrl}}});
    m_crashReporter.captureMessage(QStringLiteral("WKWebView content process terminated"), {}, {});

    // The committed page went with its renderer. Were the flag left set, the watchdog and the
    // recovery reload would both return early and the tab would stay blank.
    m_hasCommittedContent = false;
    m_tab.setLoadingDocument(false);

    // The window is measured from the previous termination, not from the first of the burst.
    // Terminations that each follow the last within the window keep adding up, while one longer
    // gap starts again at 1.
    const MonotonicTime now = m_scheduler.now();
    if (m_lastTerminationAt && now - *m_lastTerminationAt < terminationBurstWindow)
        ++m_recentTerminationCount;
    else
        m_recentTerminationCount = 1;
    m_lastTerminationAt = now;

    // Past the limit this call neither reloads nor arms the watchdog; the next try is left to
    // terminationRetryDue() after the cooldown.
    if (m_recentTerminationCount > terminationBurstLimit) {
        logger.error(QStringLiteral("Web content process terminated repeatedly — backing off, retrying after cooldown"));
        m_terminationRetry.start(terminationBackOff, [this] {
            callSafely(logger, "renderer back-off retry", [this] { terminationRetryDue(); });
        });
        return;
    }
    // This reload is not counted as a recovery attempt. If it does not commit either, the watchdog
    // armed next moves on to the counted, delayed retries.
    m_tab.reloadPreservingAuth(rendererRecoveryReason);
    armBlankWatchdog();
}

void BlankScreenWatchdog::terminationRetryDue()
{
    // During the cooldown the view may have gone away, or another load may have committed.
    if (!m_tab.hasWebView() || m_hasCommittedContent)
        return;
    // A further termination then counts as the first of a new burst, even if it falls within the
    // window of the last one.
    m_recentTerminationCount = 0;
    m_tab.reloadPreservingAuth(rendererRecoveryReason);
    armBlankWatchdog();
}

} // namespace zelm::webview

#pragma once

#include "core/Clock.h"
#include "core/NotificationCenter.h"
#include "telemetry/Analytics.h"
#include "telemetry/CrashReporter.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace zelm::webview {

// The tab and its web view as the blank-screen defences see them.
// Implemented by the tab's coordinator; main thread.
class WatchdogTab {
public:
    using Metadata = telemetry::Analytics::Metadata;

    virtual ~WatchdogTab() = default;

    // False once the web view is gone.
    virtual bool hasWebView() const = 0;
    // The web view's current URL; empty when it has none.
    virtual QUrl url() const = 0;
    // None once the tab is gone.
    virtual std::optional<QString> tabIdentifier() const = 0;
    virtual bool usesDesktopShell() const = 0;

    // A full load with a fresh authenticated request.
    virtual void performLoad(const QUrl &url) = 0;
    virtual void reloadPreservingAuth(const QString &reason) = 0;
    virtual void setLoadingDocument(bool loading) = 0;
    // After a renderer crash of a desktop-shell tab: desktop navigation
    // tracking invalidated; recovery progress, startup ready, startup failed,
    // document committed and usable content false; document generation
    // incremented; focus out of the web view; its pending optional reload
    // cancelled.
    virtual void resetDesktopDocumentAfterTermination() = 0;
    // Finishes the bootstrap telemetry record with `outcome` and error kind
    // "none" when there is one not finished yet; nothing otherwise.
    virtual void finishBootstrapTelemetry(const QString &outcome) = 0;
    // An "app_log" record with subsystem "webview".
    virtual void logWebViewRecord(const QString &message, telemetry::Analytics::LogLevel level,
                                  const Metadata &metadata) = 0;
};

// A tab's defences against a window that stays empty: the 15 s watchdog on
// navigations that never commit, recovery reloads with growing delays while
// the tab has never shown content, a fresh series when the network returns,
// and reloads after renderer crashes with a back-off on bursts. Owned by
// the tab's coordinator; its destruction cancels every pending timer.
class BlankScreenWatchdog {
public:
    static constexpr Duration blankWatchdogSeconds = std::chrono::seconds(15);
    static constexpr int maxRecoveryAttempts = 5;
    static constexpr Duration terminationBurstWindow = std::chrono::seconds(10);
    static constexpr int terminationBurstLimit = 3;
    static constexpr Duration terminationBackOff = std::chrono::seconds(30);

    BlankScreenWatchdog(WatchdogTab &tab, Scheduler &scheduler, telemetry::CrashReporter &crashReporter,
                        NotificationCenter &center = NotificationCenter::defaultCenter());
    BlankScreenWatchdog(const BlankScreenWatchdog &) = delete;
    BlankScreenWatchdog &operator=(const BlankScreenWatchdog &) = delete;
    ~BlankScreenWatchdog();

    // Delay before recovery attempt `attempt` (1-based): 1, 2, 4, 8, 16 s,
    // never more than 30 s.
    static Duration recoveryDelay(int attempt);
    // "unknown" without a tab, "thread" for thread tabs, else the tab's id.
    static QString telemetryTabKind(const std::optional<QString> &tabIdentifier);
    QString telemetryTabKind() const;

    // Navigation callbacks: (re)arm on an accepted provisional start; cancel
    // on commit, finish and desktop cancellations.
    void armBlankWatchdog();
    void cancelBlankWatchdog();
    bool isWatchdogArmed() const { return m_watchdog.isActive(); }

    void scheduleRecoveryReload(const QString &reason);
    bool isRecoveryReloadPending() const { return m_recoveryReload.isActive(); }
    // A finished load: counter to 0, pending recovery reload and watchdog
    // cancelled.
    void noteLoadFinished();
    // An explicit load of the tab: counter to 0, pending recovery reload
    // cancelled.
    void noteExplicitLoad();

    bool hasCommittedContent() const { return m_hasCommittedContent; }
    void setHasCommittedContent(bool committed) { m_hasCommittedContent = committed; }
    const QUrl &lastRequestedURL() const { return m_lastRequestedURL; }
    void setLastRequestedURL(const QUrl &url) { m_lastRequestedURL = url; }
    int recoveryAttempt() const { return m_recoveryAttempt; }

    // Observes "networkBecameReachable"; call once, when attached to the tab.
    void installNetworkReachableObserver();

    // The renderer (web content process) ended.
    void webContentProcessDidTerminate();
    int recentTerminationCount() const { return m_recentTerminationCount; }
    bool isTerminationRetryPending() const { return m_terminationRetry.isActive(); }

private:
    void watchdogFired();
    void networkBecameReachable();
    void terminationRetryDue();

    WatchdogTab &m_tab;
    Scheduler &m_scheduler;
    telemetry::CrashReporter &m_crashReporter;
    NotificationCenter &m_center;
    QObject m_context; // the network observer goes with it

    bool m_hasCommittedContent = false;
    QUrl m_lastRequestedURL;
    int m_recoveryAttempt = 0;
    int m_recentTerminationCount = 0;
    std::optional<MonotonicTime> m_lastTerminationAt;

    ScopedTimer m_watchdog;
    ScopedTimer m_recoveryReload;
    ScopedTimer m_terminationRetry;
    NotificationCenter::ObserverId m_networkObserver = 0;
    // Zero-delay work queued by the network observer checks this.
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
};

} // namespace zelm::webview

#pragma once

#include "app/lifecycle/LifecycleNeighbours.h"
#include "app/lifecycle/QuickLaunchDroppedFile.h"
#include "app/lifecycle/QuickLaunchPastedImage.h"
#include "auth/recovery/AnalyticsSink.h"
#include "auth/recovery/ConnectionInput.h"
#include "core/Clock.h"
#include "core/TaskGuard.h"
#include "webview/policy/ResumeProbeDecider.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace zelm {
class NotificationCenter;
class UserDefaults;
}
namespace zelm::telemetry {
class CrashReporter;
}

namespace zelm::app {

// Turns the application's life events into work for the other subsystems:
// the end of launching, activation and resignation, sleep and wake, a click
// on the tray item or a second launch (reopen), URLs and files opened with
// the application, and the primary main window's close button. Schedules
// the health probe of the web pages after a long sleep or background stay.
// One instance, made by the application root. Main thread.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr Duration collapseDelay = std::chrono::milliseconds(500);
    static constexpr Duration launchRetryWindow = std::chrono::seconds(10);
    static constexpr Duration launchRetryPoll = std::chrono::milliseconds(500);
    // A waiting readiness check looks again after this long even when no
    // input reported a change.
    static constexpr Duration readinessRecheckBound = std::chrono::minutes(5);
    // A background stay at least this long hands the resume to the
    // connection coordinator.
    static constexpr double foregroundRefreshAfter = 240.0;

    // Calls into subsystems that answer nothing the delegate waits for.
    // All required of the running app (missing() names those left empty);
    // a test may leave one empty for a subsystem that is not there.
    struct Hooks {
        std::function<bool()> isMessaging;
        std::function<void()> applyStoredTaskbarVisibility;
        std::function<void()> refreshTaskbarVisibility;
        std::function<void()> applyLaunchAvatar;
        std::function<void(bool wasExistingInstall)> migrateInputGain;
        std::function<void()> startPermissions;
        std::function<void()> startShortcuts;
        std::function<void()> startNotifications;
        std::function<void()> startTray;
        // Whether a tray item can bring a hidden main window back; when it
        // answers false, closing the main window quits through this.
        std::function<bool()> hasStatusItem;
        std::function<void()> quitFromClosedWindow;
        std::function<void()> startWindowDragMonitor;
        // Optional: whether a closed main window keeps its taskbar entry
        // (the "hide the taskbar icon" setting is off): then it is
        // minimised instead of hidden. Without it, closing hides.
        std::function<bool()> keepsTaskbarEntry;
        std::function<void()> recheckPermissionsOnFocus;
        std::function<void()> recheckAccessibilityOnFocus;
        std::function<void()> recheckShortcutAccessibility;

        QStringList missing() const;
    };

    struct Dependencies {
        Scheduler *scheduler = nullptr;
        NotificationCenter *notifications = nullptr;
        UserDefaults *defaults = nullptr;
        auth::AnalyticsSink analytics;
        telemetry::CrashReporter *crashReporter = nullptr; // none: no breadcrumbs
        RecordingSession *recording = nullptr;              // none: no recording
        LocalRecordingQueue *uploads = nullptr;             // none: nothing queued
        VoicePanelControl *voicePanel = nullptr;            // none: no call
        ForegroundEpisodes *episodes = nullptr;             // none: no episodes
        // The running app always gives its panels; none only where a test
        // shows what happens without them: files wait and the window comes
        // forward.
        OpenedFilesPanels *openedFiles = nullptr;
        std::function<bool()> isSynced;
        std::function<bool()> isNetworkConnected;
        std::function<bool()> isRecoveryActive;
        std::function<bool()> isAppActive;
        std::function<void(const auth::ConnectionInput &)> handleConnectionInput;
        // Calls `changed` whenever an input of the readiness wait may have
        // changed (the network, the application's activation, the recorder,
        // connection recovery), until `context` goes: the wait sleeps until
        // then instead of polling.
        std::function<void(QObject *context, std::function<void()> changed)> watchReadiness;
        // Optional: a fresh sample of the network path; isNetworkConnected
        // when unset.
        std::function<QCoro::Task<bool>()> sampleReachability;
        // ZelmAuthService::handleOAuthCallback: true when it completed the
        // waiting sign-in.
        std::function<bool(const QUrl &)> handleOAuthCallback;
        Hooks hooks;

        // The required members left empty: the pointers that have a stand-in
        // are required of the running app too.
        QStringList missing() const;
    };

    // The scheduler, the notification centre and the defaults are required.
    explicit AppDelegate(Dependencies dependencies, QObject *parent = nullptr);
    ~AppDelegate() override;

    // The session flags, the network monitor, the connection coordinator,
    // the local recording store's uploads and the sign-in callback of the
    // running app; the scheduler, centre, defaults, analytics and crash
    // reporter of the process; whether the desktop interface is the
    // messaging one. The other hooks and neighbours stay empty.
    static Dependencies liveDependencies();

    QWidget *primaryWindow() const { return m_primaryWindow; }
    // The recorder it was given, else its stand-in (never recording).
    const RecordingSession &recording() const { return *m_deps.recording; }
    bool suppressMainWindowAutoShowOnNextActivate() const { return m_suppressAutoShow; }
    void setSuppressMainWindowAutoShowOnNextActivate(bool suppress) { m_suppressAutoShow = suppress; }

    // Files opened with the application that no panel has taken (there was
    // none to take them), oldest first.
    const QList<QUrl> &filesAwaitingQuickLaunch() const { return m_filesAwaitingQuickLaunch; }

    // What the dependencies it was made with left empty (see missing()).
    const QStringList &missingDependencies() const { return m_missing; }

    std::optional<webview::ResumeProbeHistory> lastResumeHealthProbe() const { return m_lastResumeHealthProbe; }
    bool hasPendingResumeHealthProbe() const { return static_cast<bool>(m_pendingProbe); }

    // Waits until the system is ready for a health probe of the web pages,
    // checking again whenever an input changes (watchReadiness) and when an
    // active recovery has held it back long enough. None when cancelled (by
    // `cancel` or the delegate going), else whether it had to wait. No
    // overall limit.
    QCoro::Task<std::optional<bool>> waitForResumeHealthProbeReadiness(webview::ResumeProbeReason reason,
                                                                       CancellationToken cancel = {});

public Q_SLOTS:
    void launchFinished();
    void activated();
    void deactivated();
    // A click on the tray item or a second launch without arguments. True
    // when no main window exists and none can be opened: the caller opens
    // one itself.
    bool applicationShouldHandleReopen();
    // URLs and files opened with the application (also forwarded by a second
    // instance). Files go to the panel that takes them (read off the main
    // thread for the quick-launch panel); without one the main window comes
    // forward and they wait (filesAwaitingQuickLaunch).
    void openUrls(const QList<QUrl> &urls);
    void systemWillSleep();
    void systemDidWake();

    void collapseDuplicateMainWindows();
    // The primary window's close button: hides (or, keeping its taskbar
    // entry, minimises) instead of closing, so the web application keeps
    // running. Always false.
    bool windowShouldClose(QWidget *window);

    void probeWebViewsAfterSleep();
    void probeWebViewsAfterBackground(double seconds);

Q_SIGNALS:
    // After opened files were read and handed on (count = files in the list).
    void openedFilesHandled(int count);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void appLog(const QString &message, const auth::AnalyticsSink::Metadata &metadata = {},
                const QString &subsystem = QStringLiteral("lifecycle"));
    void breadcrumb(const QString &message);
    bool isSynced() const;
    bool isMessaging() const;
    void call(const std::function<void()> &hook);
    void routeResumeToCoordinator(const auth::ConnectionInput &input, const QString &trigger);
    void scheduleResumeHealthProbe(webview::ResumeProbeReason reason, double elapsed);
    QCoro::Task<void> runResumeHealthProbe(webview::ResumeProbeReason reason, double elapsed,
                                           CancellationToken cancel);
    QCoro::Task<void> scheduleRetryAllPending();
    QCoro::Task<void> retryAllPendingSoon();
    QCoro::Task<void> persistForegroundsSoon();
    QCoro::Task<void> openFiles(QList<QUrl> files);
    void keepFilesForQuickLaunch(const QList<QUrl> &files);
    QCoro::Task<bool> sampleReachability();
    // Wakes every readiness wait to check again.
    void readinessInputsChanged();

    Dependencies m_deps;
    QStringList m_missing;
    RecordingSession::None m_noRecording;
    LocalRecordingQueue::Empty m_noUploads;
    VoicePanelControl::Absent m_noVoicePanel;
    ForegroundEpisodes::None m_noEpisodes;

    QPointer<QWidget> m_primaryWindow;
    QList<QUrl> m_filesAwaitingQuickLaunch;
    std::optional<WallTime> m_resignedActiveAt;
    std::optional<WallTime> m_sleepBeganAt;
    std::optional<webview::ResumeProbeHistory> m_lastResumeHealthProbe;
    CancellationToken m_pendingProbe; // set while a probe waits
    // Cancelled (and replaced) when a readiness input changes.
    CancellationToken m_readinessChange = CancellationToken::create();
    bool m_observingSleep = false;
    bool m_suppressAutoShow = false;
    ScopedTimer m_collapseTimer;
    // Last, so running tasks end first.
    TaskGuard m_guard;
};

} // namespace zelm::app

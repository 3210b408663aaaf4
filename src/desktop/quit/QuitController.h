#pragma once

#include "desktop/quit/QuitNeighbours.h"
#include "desktop/quit/QuitAlertPresenter.h"
#include "desktop/quit/QuitInhibitor.h"
#include "desktop/quit/TerminateReply.h"
#include "auth/recovery/AnalyticsSink.h"
#include "core/Clock.h"
#include "core/MissingDependencies.h"
#include "core/TaskGuard.h"

#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

namespace zelm::telemetry {
class CrashReporter;
}

namespace zelm::desktop {

// The one way out of the application. Every quit path (menu, tray, window
// manager, end of the session) comes here: a recording in progress must be
// stopped and uploaded, uploads in flight may be awaited for up to 60 s, and
// the onboarding sheet and the restart coordinator see every decision.
// Nothing queued is ever discarded on the way out: what is left uploads at
// the next launch. Main thread.
class QuitController : public QObject {
    Q_OBJECT
public:
    enum class Source { menu, tray, windowManager, sessionEnd, restart };

    // Idle → asking (alert) → idle (cancelled) or draining → terminated.
    enum class State { idle, asking, draining, terminated };

    static constexpr Duration drainTimeout = std::chrono::seconds(60);
    static constexpr Duration drainPollInterval = std::chrono::milliseconds(500);

    struct Dependencies {
        Scheduler *scheduler = nullptr;
        auth::AnalyticsSink analytics;
        telemetry::CrashReporter *crashReporter = nullptr; // none: no breadcrumbs
        RecordingSession *recording = nullptr;
        LocalRecordingQueue *uploads = nullptr;
        VoicePanelControl *voicePanel = nullptr;
        OnboardingSheetQuit *onboardingSheet = nullptr;
        RestartQuit *restart = nullptr;
        QuitAlertPresenter *alerts = nullptr;
        QuitInhibitor *inhibitor = nullptr;
        // Ends the event loop; called once, after applicationWillTerminate.
        std::function<void()> terminate;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("QuitController"))
                .require("scheduler", scheduler)
                .require("alerts", alerts)
                .require("terminate", terminate)
                .names();
        }
    };

    // Null neighbours take their stand-ins (nothing recording, nothing
    // queued, no voice call, no sheet, no restart, no inhibitor); the
    // scheduler, the alert presenter and terminate are required.
    explicit QuitController(Dependencies dependencies, QObject *parent = nullptr);
    ~QuitController() override;

    // A quit request from any path. A request while another is being asked
    // or drained joins it: no second alert, no second drain.
    void requestQuit(Source source);
    // The session is ending (logout, shutdown): nobody can answer an alert
    // and there is no time for a drain. A running recording is handed to
    // the upload queue, a drain stops where it is, and the application
    // terminates; queued uploads stay queued for the next launch.
    void sessionEnding();

    // The decision on one request, as the application asks it.
    TerminateReply applicationShouldTerminate();
    // Runs once, whichever path ends the process (also Qt's aboutToQuit).
    void applicationWillTerminate();

    State state() const { return m_state; }
    // True while the inhibitor is held for a drain.
    bool holdsInhibitor() const { return m_inhibitorLock != nullptr; }

    // "A recording is still uploading", "3 recordings are still uploading".
    static QuitAlert recordingAlert();
    static QuitAlert uploadsAlert(int count);

Q_SIGNALS:
    void stateChanged(zelm::desktop::QuitController::State state);

private:
    TerminateReply confirmTermination();
    TerminateReply confirmQuitWhileRecording();
    TerminateReply confirmQuitWithPendingUploads(int count);
    TerminateReply beginDrainingUploads(Duration timeout);
    QCoro::Task<void> drainUploads(MonotonicTime deadline, CancellationToken drainToken);
    void endDrain();
    void replyToTermination(bool terminate);
    // The session ended while an alert was up: keep the recording, quit.
    TerminateReply answerForEndedSession();
    void terminateNow();
    void setState(State state);

    Dependencies m_deps;
    RecordingSession::None m_noRecording;
    LocalRecordingQueue::Empty m_noUploads;
    VoicePanelControl::Absent m_noVoicePanel;
    OnboardingSheetQuit::NotShown m_noSheet;
    RestartQuit::Idle m_noRestart;
    QuitInhibitor::None m_noInhibitor;

    State m_state = State::idle;
    bool m_sessionEnded = false;
    bool m_willTerminateDone = false;
    std::unique_ptr<QuitInhibitor::Lock> m_inhibitorLock;
    CancellationToken m_drainToken;
    // Last, so running tasks end first.
    TaskGuard m_guard;
};

} // namespace zelm::desktop

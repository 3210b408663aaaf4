#pragma once

#include "core/Clock.h"
#include "permissions/restart/TerminationReply.h"
#include "platform/shell/OnboardingRestartHelper.h"
#include "platform/shell/RelaunchCommand.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zelm::permissions {

// Restarts the application for a permission that only takes effect after a
// relaunch. It never exits by itself: it asks the app's quit path, so a
// recording in progress or uploads in flight still decide whether and when
// the app quits. It filters the quit's answer: the restart helper is started
// and found ready before the app agrees to quit, a helper that cannot start
// turns the quit into a refusal (never a quit without a relaunch), and the
// helper is armed only once termination has begun. Main thread.
class OnboardingRestartCoordinator : public QObject {
    Q_OBJECT
public:
    enum class Phase {
        idle,                       // no restart requested
        requestingTermination,      // the quit was asked for, no answer yet
        waitingForTerminationReply, // the app answered "later"
        prepared,                   // a ready helper is held, the app agreed
        terminating,                // termination began; the helper was armed (or arming failed)
    };

    struct Prepared {
        std::unique_ptr<OnboardingRestartHelper> helper;
        std::optional<RestartHelperError> error;
    };
    // Starts a helper; main thread.
    using PrepareRelauncher = std::function<Prepared()>;
    // Tells about a restart that failed; main thread.
    using ReportFailure = std::function<void(const RestartHelperError &)>;

    static constexpr Duration startupTimeout = std::chrono::seconds(2);
    static constexpr unsigned waitAttempts = 300;
    static constexpr double pollInterval = 0.1;

    OnboardingRestartCoordinator(PrepareRelauncher prepareRelauncher, ReportFailure reportFailure,
                                 QObject *parent = nullptr);
    ~OnboardingRestartCoordinator() override;

    // The one coordinator of the process: it relaunches this executable
    // (with the arguments it was started with, read now) and reports a
    // failure in the log and an alert. Its quit path is set by the root.
    static OnboardingRestartCoordinator &shared();

    // What requestRestart() asks to quit through.
    void setTerminate(std::function<void()> terminate) { m_terminate = std::move(terminate); }

    // Asks the app to quit so it can relaunch. Ignored while a restart is
    // under way. The quit path answers through didDecideTermination before
    // `terminate` returns.
    void requestRestart();
    void requestRestart(const std::function<void()> &terminate);

    // The quit path's answer, filtered.
    TerminationReply didDecideTermination(TerminationReply reply);
    // A quit answered "later" is settled: `reply` gets the final answer.
    void replyToTermination(bool shouldTerminate, const std::function<void(bool)> &reply);
    // The last step of termination: arms a prepared helper.
    void applicationWillTerminate();

    Phase phase() const { return m_phase; }
    bool holdsHelper() const { return m_relauncher != nullptr; }

    // Starts the real helper for `relaunch` (this process's id, 300 polls
    // 0.1 s apart, ready within 2 s on `clock`).
    static PrepareRelauncher defaultFactory(RelaunchCommand relaunch, const Clock &clock);
    // Logs the failure, then, on a later turn of `scheduler`, runs `alert`.
    static ReportFailure defaultReporter(Scheduler &scheduler, std::function<void()> alert);
    // "Zelm couldn’t restart", over the active window.
    static void showFailureAlert();

Q_SIGNALS:
    void phaseChanged(zelm::permissions::OnboardingRestartCoordinator::Phase phase);

private:
    bool prepareForAcceptance();
    void cancelRestart();
    void setPhase(Phase phase);

    Phase m_phase = Phase::idle;
    std::unique_ptr<OnboardingRestartHelper> m_relauncher;
    PrepareRelauncher m_prepareRelauncher;
    ReportFailure m_reportFailure;
    std::function<void()> m_terminate;
};

QString name(OnboardingRestartCoordinator::Phase phase);

} // namespace zelm::permissions

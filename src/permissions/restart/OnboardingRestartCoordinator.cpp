/*
 * Ties an app restart to the normal quit, so the relaunch helper is armed only after the quit has
 * been accepted. requestRestart() starts the quit; the quit path must then report its decision to
 * didDecideTermination(), a postponed one to replyToTermination(), and the actual exit to
 * applicationWillTerminate(). Accepting prepares a helper and checks that it is ready, and a
 * failure there turns the acceptance into a refusal. m_phase and m_relauncher carry the state
 * between these calls, and cancelRestart() returns both to the start.
 */
#include "permissions/restart/OnboardingRestartCoordinator.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/ServiceRoot.h"
#include "platform/shell/OnboardingRelauncher.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <unistd.h>

namespace zelm::permissions {

namespace {
const Logger logger("permissions");
} // namespace

QString name(OnboardingRestartCoordinator::Phase phase)
{
    using Phase = OnboardingRestartCoordinator::Phase;
    switch (phase) {
    case Phase::idle:
        return QStringLiteral("idle");
    case Phase::requestingTermination:
        return QStringLiteral("requestingTermination");
    case Phase::waitingForTerminationReply:
        return QStringLiteral("waitingForTerminationReply");
    case Phase::prepared:
        return QStringLiteral("prepared");
    case Phase::terminating:
        return QStringLiteral("terminating");
    }
    // Reached just for a value outside the enumeration; the switch has no default, so compilers
    // can warn about a phase added later.
    return QStringLiteral("idle");
}

OnboardingRestartCoordinator::OnboardingRestartCoordinator(PrepareRelauncher prepareRelauncher,
                                                           ReportFailure reportFailure, QObject *parent)
    : QObject(parent), m_prepareRelauncher(std::move(prepareRelauncher)), m_reportFailure(std::move(reportFailure))
{
}

OnboardingRestartCoordinator::~OnboardingRestartCoordinator()
{
    // A helper that was armed has already been moved out of m_relauncher, so this cancels just one
    // still waiting.
    if (m_relauncher)
        m_relauncher->cancel();
}

OnboardingRestartCoordinator &OnboardingRestartCoordinator::shared()
{
    return ServiceRoot::current().instance<OnboardingRestartCoordinator>([] {
        std::optional<RelaunchCommand> relaunch = RelaunchCommand::ofThisProcess();
        PrepareRelauncher prepare;
        if (relaunch) {
            prepare = defaultFactory(*relaunch, Scheduler::system());
        } else {
            logger.error(QStringLiteral("Cannot read this program's command line; a restart will be refused"));
            // The coordinator is still built without a command line. Its factory returns an error
            // instead, so a restart fails in prepareForAcceptance() and the quit is refused.
            prepare = [] { return Prepared{nullptr, RestartHelperError::system("/proc/self", ENOENT)}; };
        }
        return std::make_unique<OnboardingRestartCoordinator>(
            std::move(prepare), defaultReporter(Scheduler::system(), &OnboardingRestartCoordinator::showFailureAlert));
    });
}

void OnboardingRestartCoordinator::requestRestart()
{
    if (!m_terminate) {
        logger.error(QStringLiteral("Restart requested before the quit path was set; ignored"));
        return;
    }
    // The copy keeps the callable alive even if m_terminate is replaced while it runs.
    const std::function<void()> terminate = m_terminate;
    requestRestart(terminate);
}

void OnboardingRestartCoordinator::requestRestart(const std::function<void()> &terminate)
{
    if (m_phase != Phase::idle)
        return;
    logger.notice(QStringLiteral("Restart requested"));
    // Set before terminate() runs, since the quit may call didDecideTermination() from inside it;
    // in the idle phase that would pass the reply through without preparing a helper.
    setPhase(Phase::requestingTermination);
    if (terminate)
        terminate();
    // Still here: the quit did not go through us, or it was not carried out.
    if (m_phase == Phase::requestingTermination || m_phase == Phase::prepared)
        cancelRestart();
}

TerminationReply OnboardingRestartCoordinator::didDecideTermination(TerminationReply reply)
{
    // A quit with no restart pending keeps its own reply, as does one whose helper has already
    // been handed over for arming.
    if (m_phase == Phase::idle || m_phase == Phase::terminating)
        return reply;
    switch (reply) {
    case TerminationReply::later:
        // No helper is held while the app waits; a new one starts when the
        // quit is settled.
        if (m_relauncher)
            m_relauncher->cancel();
        m_relauncher.reset();
        setPhase(Phase::waitingForTerminationReply);
        return TerminationReply::later;
    case TerminationReply::now:
        // Without a ready helper, now becomes cancel: the app stays open rather than quitting with
        // nothing to bring it back.
        return prepareForAcceptance() ? TerminationReply::now : TerminationReply::cancel;
    case TerminationReply::cancel:
        break;
    }
    cancelRestart();
    return TerminationReply::cancel;
}

// Settles a quit that was postponed. A true answer may reach the callback as false when the helper
// can't be prepared; with no restart pending, it passes through unchanged.
void OnboardingRestartCoordinator::replyToTermination(bool shouldTerminate, const std::function<void(bool)> &reply)
{
    bool proceed = shouldTerminate;
    if (m_phase != Phase::idle && m_phase != Phase::terminating) {
        if (shouldTerminate) {
            proceed = prepareForAcceptance();
        } else {
            // Staying: the pending restart is dropped, as a refusal does.
            cancelRestart();
        }
    }
    if (reply)
        reply(proceed);
    // reply() may carry out the quit before returning, which moves the phase to terminating. Still
    // being prepared here means the app stayed, so the helper is released.
    if (m_phase == Phase::prepared)
        cancelRestart();
}

void OnboardingRestartCoordinator::applicationWillTerminate()
{
    if (m_phase != Phase::prepared || !m_relauncher)
        return;
    setPhase(Phase::terminating);
    // Taken out of the member first, so that neither cancelRestart() nor the destructor can cancel
    // it once armed.
    std::unique_ptr<OnboardingRestartHelper> helper = std::move(m_relauncher);
    if (std::optional<RestartHelperError> error = helper->arm()) {
        helper->cancel();
        if (m_reportFailure)
            m_reportFailure(*error);
        return;
    }
    logger.notice(QStringLiteral("Restart helper armed; relaunching once this process has exited"));
}

// Reuses a helper that is already held, but checks it again because it may have stopped being
// ready. Otherwise it starts one; a missing factory, or a result with neither helper nor error,
// counts as a failure with a default error.
bool OnboardingRestartCoordinator::prepareForAcceptance()
{
    std::optional<RestartHelperError> error;
    if (m_relauncher) {
        error = m_relauncher->checkIsReady();
    } else if (!m_prepareRelauncher) {
        error = RestartHelperError{};
    } else {
        Prepared prepared = m_prepareRelauncher();
        // Stored even when an error came with it, so that cancelRestart() below can cancel it.
        m_relauncher = std::move(prepared.helper);
        if (prepared.error)
            error = prepared.error;
        else if (!m_relauncher)
            error = RestartHelperError{};
        else
            error = m_relauncher->checkIsReady();
    }
    if (!error) {
        setPhase(Phase::prepared);
        return true;
    }
    // Back to idle before the report, so a reporter that asks for another restart isn't turned
    // away by the phase check.
    cancelRestart();
    if (m_reportFailure)
        m_reportFailure(*error);
    return false;
}

void OnboardingRestartCoordinator::cancelRestart()
{
    if (m_relauncher)
        m_relauncher->cancel();
    // Released before the phase signal, so a slot reacting to idle finds no helper still held.
    // Calling this when already idle is harmless and emits nothing.
    m_relauncher.reset();
    setPhase(Phase::idle);
}

void OnboardingRestartCoordinator::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    // Updated before the signal, so a slot that calls back in sees the new phase.
    m_phase = phase;
    Q_EMIT phaseChanged(phase);
}

OnboardingRestartCoordinator::PrepareRelauncher OnboardingRestartCoordinator::defaultFactory(RelaunchCommand relaunch,
                                                                                           const Clock &clock)
{
    // The command is owned by the lambda, but the clock is held by reference and must outlive it.
    // The process id is read when a helper is started, not when the factory is made.
    return [relaunch = std::move(relaunch), &clock] {
        const OnboardingRelauncher::Command command =
            OnboardingRelauncher::makeCommand(::getpid(), relaunch, waitAttempts, pollInterval);
        OnboardingRelauncher::Started started = OnboardingRelauncher::start(command, clock, startupTimeout);
        return Prepared{std::move(started.relauncher), started.error};
    };
}

OnboardingRestartCoordinator::ReportFailure OnboardingRestartCoordinator::defaultReporter(Scheduler &scheduler,
                                                                                         std::function<void()> alert)
{
    // Holds the scheduler by reference, so it must outlive the reporter. The error is logged even
    // when there is no alert to show.
    return [&scheduler, alert = std::move(alert)](const RestartHelperError &error) {
        logger.error(QStringLiteral("Could not launch the Zelm restart helper: %1").arg(error.description()));
        if (!alert)
            return;
        // After the quit callback that failed has returned.
        scheduler.schedule(Duration::zero(), guarded(logger, "OnboardingRestartCoordinator::failureAlert", alert));
    };
}

void OnboardingRestartCoordinator::showFailureAlert()
{
    QWidget *over = QApplication::activeWindow();
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Zelm couldn’t restart"),
                    QStringLiteral("Zelm couldn’t restart"), QMessageBox::Ok, over);
    box.setInformativeText(QStringLiteral("Zelm is still open. Try Restart Zelm again, or quit and reopen Zelm manually."));
    // A window-modal box needs a parent to block; with no active window it blocks the whole
    // application instead.
    box.setWindowModality(over ? Qt::WindowModal : Qt::ApplicationModal);
    box.activateWindow();
    box.raise();
    // Runs its own event loop and returns once the box is closed, so other events are still
    // handled meanwhile.
    box.exec();
}

} // namespace zelm::permissions

#include "moc_OnboardingRestartCoordinator.cpp"

/*
 * Carries each quit request from the first question to the end of the process. requestQuit enters
 * asking and calls applicationShouldTerminate, which gets an answer from the alerts, lets the
 * restart neighbour change it and tells the onboarding sheet the result. An answer of now
 * terminates at once, while later leaves the state at draining until replyToTermination settles
 * it, usually after drainUploads has polled the queue. An alert may run its own event loop, so
 * other requests and the end of the session can arrive in the middle of a decision; m_state,
 * m_sessionEnded and m_drainToken tell the interrupted steps what happened.
 */
#include "desktop/quit/QuitController.h"

#include "core/Logger.h"
#include "core/Safely.h"
#include "telemetry/CrashReporter.h"

#include <QPointer>

#include <stdexcept>

namespace zelm::desktop {

namespace {

const Logger logger("lifecycle");

const QString uploadsInformativeText =
    QStringLiteral("If you quit now, the upload finishes the next time you open Zelm.");

QString sourceName(QuitController::Source source)
{
    switch (source) {
    case QuitController::Source::menu:
        return QStringLiteral("menu");
    case QuitController::Source::tray:
        return QStringLiteral("tray");
    case QuitController::Source::windowManager:
        return QStringLiteral("window_manager");
    case QuitController::Source::sessionEnd:
        return QStringLiteral("session_end");
    case QuitController::Source::restart:
        return QStringLiteral("restart");
    }
    // Reached only by a value outside the enumerators.
    return QStringLiteral("unknown");
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace

QuitController::QuitController(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
    if (!m_deps.scheduler || !m_deps.alerts)
        throw std::invalid_argument("QuitController needs a scheduler and an alert presenter");
    // From here each null neighbour is pointed at a member of this object, so later code calls
    // them without null checks. The crash reporter has no such member and is tested where it is
    // used.
    if (!m_deps.recording)
        m_deps.recording = &m_noRecording;
    if (!m_deps.uploads)
        m_deps.uploads = &m_noUploads;
    if (!m_deps.voicePanel)
        m_deps.voicePanel = &m_noVoicePanel;
    if (!m_deps.onboardingSheet)
        m_deps.onboardingSheet = &m_noSheet;
    if (!m_deps.restart)
        m_deps.restart = &m_noRestart;
    if (!m_deps.inhibitor)
        m_deps.inhibitor = &m_noInhibitor;
}

// The coroutine holds a copy of this token, so cancelling it stops a drain that would otherwise
// resume after the controller is gone.
QuitController::~QuitController() { m_drainToken.cancel(); }

QuitAlert QuitController::recordingAlert()
{
    // The order is a contract with confirmQuitWhileRecording, which takes index 0 as consent and
    // anything else as cancel.
    return QuitAlert{QStringLiteral("A recording is in progress"),
                     QStringLiteral("Stop the recording and finish uploading it before quitting?"),
                     {QStringLiteral("Stop & Quit"), QStringLiteral("Cancel")}};
}

QuitAlert QuitController::uploadsAlert(int count)
{
    const QString subject =
        count == 1 ? QStringLiteral("A recording is") : QString::number(count) + QStringLiteral(" recordings are");
    // confirmQuitWithPendingUploads reads these by index: 0 waits, 1 quits now, and 2 or -1
    // cancels.
    return QuitAlert{subject + QStringLiteral(" still uploading"), uploadsInformativeText,
                     {QStringLiteral("Wait & Quit"), QStringLiteral("Quit Now"), QStringLiteral("Cancel")}};
}

void QuitController::requestQuit(Source source)
{
    // Handled ahead of the state switch, because the end of the session must act on an open alert
    // or a running drain instead of joining it.
    if (source == Source::sessionEnd) {
        sessionEnding();
        return;
    }
    switch (m_state) {
    case State::terminated:
        return;
    case State::asking:
    case State::draining:
        logger.notice(QStringLiteral("Quit requested (%1) while a quit is in progress — joining it").arg(sourceName(source)));
        return;
    case State::idle:
        break;
    }
    logger.notice(QStringLiteral("Quit requested (%1)").arg(sourceName(source)));
    // Set before the alert opens, so a second request from inside the alert's event loop finds
    // asking and returns.
    setState(State::asking);
    const TerminateReply reply = applicationShouldTerminate();
    // The process may have begun to end while the alert was up, through applicationWillTerminate;
    // the answer no longer matters then.
    if (m_state == State::terminated)
        return;
    switch (reply) {
    case TerminateReply::now:
        terminateNow();
        return;
    case TerminateReply::cancel:
        if (m_state == State::draining) {
            // The restart coordinator overruled a drain that had started.
            m_drainToken.cancel();
            m_inhibitorLock.reset();
        }
        setState(State::idle);
        return;
    case TerminateReply::later:
        // The restart neighbour can turn now into later, with no upload drain behind it. The state
        // must still become draining, since replyToTermination ignores an answer in any other
        // state.
        if (m_state != State::draining)
            setState(State::draining); // answered by replyToTermination
        return;
    }
}

void QuitController::sessionEnding()
{
    if (m_state == State::terminated)
        return;
    // Set before the alert is dismissed: the confirm methods read it as soon as run() returns and
    // then disregard the button index.
    m_sessionEnded = true;
    switch (m_state) {
    case State::asking:
        // The asking path sees m_sessionEnded once the alert returns.
        logger.notice(QStringLiteral("Session is ending while a quit alert is shown"));
        m_deps.alerts->dismiss();
        return;
    case State::draining: {
        const int remaining = m_deps.uploads->inFlightUploadCount();
        const bool drained = !m_deps.uploads->hasInFlightUploadWork();
        logger.notice(QStringLiteral("Session is ending during the upload drain — %1 upload(s) stay queued for the next launch")
                          .arg(remaining));
        // Cancelled before the event is sent, so drainUploads, which checks the token after each
        // wait, does not report the same drain again.
        m_drainToken.cancel();
        m_deps.analytics.track(QStringLiteral("mac_quit_uploads_drained"),
                               {{QStringLiteral("drained"), boolText(drained)},
                                {QStringLiteral("remaining"), QString::number(remaining)}});
        endDrain();
        // This path bypasses replyToTermination, so the sheet gets its closing answer here.
        m_deps.onboardingSheet->didReplyToTermination(true);
        terminateNow();
        return;
    }
    case State::idle:
        logger.notice(QStringLiteral("Session is ending"));
        if (m_deps.recording->isRecording())
            m_deps.recording->stopAndUpload();
        terminateNow();
        return;
    case State::terminated:
        return;
    }
}

// The sheet's attempt is opened before any alert and closed with the filtered answer. If our own
// answer is later and the restart neighbour makes it cancel, the sheet hears cancel and
// requestQuit undoes the drain.
TerminateReply QuitController::applicationShouldTerminate()
{
    const std::optional<QUuid> attempt = m_deps.onboardingSheet->beginTermination();
    const TerminateReply own = confirmTermination();
    const TerminateReply filtered = m_deps.restart->didDecideTermination(own);
    m_deps.onboardingSheet->didDecideTermination(filtered, attempt);
    return filtered;
}

TerminateReply QuitController::confirmTermination()
{
    // Recording is asked about first, and only one alert is shown. With a recording running and
    // two uploads queued, consent leads to a single drain that waits for the whole queue.
    if (m_deps.recording->isRecording())
        return confirmQuitWhileRecording();
    if (m_deps.uploads->hasInFlightUploadWork())
        return confirmQuitWithPendingUploads(m_deps.uploads->inFlightUploadCount());
    return TerminateReply::now;
}

TerminateReply QuitController::confirmQuitWhileRecording()
{
    const int choice = m_deps.alerts->run(recordingAlert());
    if (m_sessionEnded)
        return answerForEndedSession();
    if (choice == 0) {
        m_deps.analytics.track(QStringLiteral("mac_quit_stop_recording_and_upload"));
        // Stopped before the drain begins, so the recording is already handed to the queue that
        // the drain watches.
        m_deps.recording->stopAndUpload();
        return beginDrainingUploads(drainTimeout);
    }
    m_deps.analytics.track(QStringLiteral("mac_quit_while_recording_cancelled"));
    return TerminateReply::cancel;
}

TerminateReply QuitController::confirmQuitWithPendingUploads(int count)
{
    const int choice = m_deps.alerts->run(uploadsAlert(count));
    if (m_sessionEnded)
        return answerForEndedSession();
    if (choice == 0)
        return beginDrainingUploads(drainTimeout);
    const bool quitNow = choice == 1;
    // Waiting is reported by beginDrainingUploads instead. The count is the one the alert showed,
    // even if uploads finished while it was open.
    m_deps.analytics.track(QStringLiteral("mac_quit_with_pending_uploads"),
                           {{QStringLiteral("count"), QString::number(count)},
                            {QStringLiteral("choice"), quitNow ? QStringLiteral("quit_now") : QStringLiteral("cancel")}});
    return quitNow ? TerminateReply::now : TerminateReply::cancel;
}

TerminateReply QuitController::answerForEndedSession()
{
    // Asked again here, because a recording may have started or stopped while the alert was open.
    if (m_deps.recording->isRecording())
        m_deps.recording->stopAndUpload();
    return TerminateReply::now;
}

TerminateReply QuitController::beginDrainingUploads(Duration timeout)
{
    // Held until the drain ends, so the session's end waits briefly for us.
    m_inhibitorLock = m_deps.inhibitor->take(QStringLiteral("Finishing recording uploads before quitting"));
    // The deadline is a fixed point: a drain begun at 1000 s ends its polling at 1060 s, and time
    // spent in retryAllPending counts against it.
    const MonotonicTime deadline = m_deps.scheduler->now() + timeout;
    m_deps.analytics.track(QStringLiteral("mac_quit_waiting_for_uploads"),
                           {{QStringLiteral("count"), QString::number(m_deps.uploads->inFlightUploadCount())}});
    // Each drain gets a fresh token, and the old one is cancelled first so that two drains never
    // poll side by side.
    m_drainToken.cancel();
    m_drainToken = CancellationToken::create();
    setState(State::draining);
    detach(drainUploads(deadline, m_drainToken), logger, "QuitController::drainUploads");
    return TerminateReply::later;
}

QCoro::Task<void> QuitController::drainUploads(MonotonicTime deadline, CancellationToken drainToken)
{
    const TaskLife life = m_guard.life();
    Scheduler &scheduler = *m_deps.scheduler;
    // The answer "later" goes out first; the drain starts on the next turn.
    auto turn = yieldTo(scheduler, life.token());
    co_await turn;
    // The token is a parameter and lives in the coroutine frame, so this test touches no member of
    // a controller that may be gone.
    if (drainToken.isCancelled())
        co_return;

    auto retry = m_deps.uploads->retryAllPending();
    co_await retry;
    life.check();
    if (drainToken.isCancelled())
        co_return;

    // Polls every 500 ms, so about 120 times at most. The deadline is tested only between naps:
    // one begun at 59.9 s still runs to about 60.4 s.
    while (m_deps.uploads->hasInFlightUploadWork() && scheduler.now() < deadline) {
        LinkedCancellation stop(life.token(), drainToken);
        // A nap is cut short either by the end of this object or by a cancelled drain. The
        // exception doesn't say which, so it is swallowed and the two checks below decide.
        try {
            auto nap = sleep(scheduler, drainPollInterval, stop.token());
            co_await nap;
        } catch (const Cancelled &) {
        }
        life.check();
        if (drainToken.isCancelled())
            co_return;
    }

    // Read afresh, since the loop ends on an empty queue or on the deadline. Both lead to
    // quitting; only the reported values differ.
    const bool drained = !m_deps.uploads->hasInFlightUploadWork();
    const int remaining = m_deps.uploads->inFlightUploadCount();
    logger.notice(QStringLiteral("Quit upload drain complete — drained: %1, remaining: %2")
                      .arg(boolText(drained))
                      .arg(remaining));
    m_deps.analytics.track(QStringLiteral("mac_quit_uploads_drained"),
                           {{QStringLiteral("drained"), boolText(drained)},
                            {QStringLiteral("remaining"), QString::number(remaining)}});
    endDrain();

    // The restart neighbour may keep the callback and answer later, when the controller might no
    // longer exist.
    QPointer<QuitController> self(this);
    m_deps.restart->replyToTermination(true, [self](bool terminate) {
        if (!self)
            return;
        callSafely(logger, "QuitController::replyToTermination", [&] { self->replyToTermination(terminate); });
    });
}

void QuitController::endDrain()
{
    // The state stays draining, so the answer that follows is still accepted.
    m_inhibitorLock.reset();
}

void QuitController::replyToTermination(bool terminate)
{
    // Drops a late or repeated answer, such as one arriving after the end of the session has
    // already terminated the application.
    if (m_state != State::draining)
        return;
    m_deps.onboardingSheet->didReplyToTermination(terminate);
    if (terminate)
        terminateNow();
    else
        setState(State::idle);
}

void QuitController::terminateNow()
{
    // Also keeps m_deps.terminate from being called when applicationWillTerminate has already run
    // by itself.
    if (m_state == State::terminated)
        return;
    m_drainToken.cancel();
    m_inhibitorLock.reset();
    setState(State::terminated);
    applicationWillTerminate();
    if (m_deps.terminate)
        m_deps.terminate();
}

void QuitController::applicationWillTerminate()
{
    // Needs its own flag: terminateNow has already set the state to terminated when it calls this,
    // so testing m_state would skip the teardown.
    if (m_willTerminateDone)
        return;
    m_willTerminateDone = true;
    // The process is going whatever the path: a drain still running stops,
    // its uploads stay queued.
    m_drainToken.cancel();
    m_inhibitorLock.reset();
    setState(State::terminated);
    m_deps.voicePanel->tearDown();
    m_deps.analytics.track(QStringLiteral("app_quit"));
    if (m_deps.crashReporter) {
        telemetry::Breadcrumb crumb;
        crumb.level = telemetry::Breadcrumb::Level::Info;
        crumb.category = QStringLiteral("lifecycle");
        crumb.message = QStringLiteral("App will terminate");
        m_deps.crashReporter->addBreadcrumb(crumb);
    }
    m_deps.restart->applicationWillTerminate();
}

void QuitController::setState(State state)
{
    if (m_state == state)
        return;
    // Stored before the signal, so a slot that calls state() sees the new value. Setting the same
    // state twice, as termination does, emits once.
    m_state = state;
    Q_EMIT stateChanged(state);
}

} // namespace zelm::desktop

#include "moc_QuitController.cpp"

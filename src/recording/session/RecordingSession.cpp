/*
 * Takes a recording from the permission check to the queued upload, driving the recorder, the
 * transcriber and the optional capture of the computer's sound. A start is a coroutine that
 * suspends several times; its id stays active until a stop, a cancel or a failure clears it, and
 * the coroutine tests the id after resuming, so a late step does not act for a recording that is
 * gone. Stopping has two halves: the recorder stops at once, then a coroutine drains the
 * transcript, finalises and starts the upload. State changes end in one changed signal, which a
 * Publication can hold back until related changes are complete.
 */
#include "recording/session/RecordingSession.h"

#include "core/Clock.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "recording/capture/SystemAudioCapture.h"
#include "recording/capture/SystemAudioPlayer.h"
#include "recording/speech/SpeechError.h"
#include "recording/speech/SpeechTranscriber.h"
#include "recording/store/RecordingError.h"
#include "telemetry/TelemetryOutput.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

namespace zelm::recording {

namespace {
const Logger logger("recording");
const QString prefix = QStringLiteral("[RecordingSession] ");

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
QString onOff(bool value) { return value ? QStringLiteral("on") : QStringLiteral("off"); }

// Cuts to whole seconds and counts a negative duration as zero. 125400 ms gives 125 s, so "2:05";
// minutes do not roll over into hours, so 3661000 ms gives "61:01".
QString minutesAndSeconds(double milliseconds)
{
    const qint64 seconds = qint64(std::max(0.0, milliseconds) / 1000.0);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Rethrows the stored exception so the handlers can sort it by type. The two error types of the
// recording code come before std::exception, so their own description is preferred over what().
// The pointer must not be null.
QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const RecordingError &e) {
        return e.description();
    } catch (const SpeechError &e) {
        return e.description();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
} // namespace

// Holds back changed() for as long as it lives. Scopes may nest: the depth is counted, and the
// outermost one emits a single signal on its end, however many changes were held, or none when
// nothing changed.
class RecordingSession::Publication {
public:
    explicit Publication(RecordingSession &session) : m_session(session) { ++m_session.m_publicationDepth; }
    ~Publication()
    {
        // The flag is cleared before the signal goes out, so a listener that changes the session
        // again gets a signal of its own instead of a stale held one.
        if (--m_session.m_publicationDepth == 0 && std::exchange(m_session.m_changeHeld, false))
            Q_EMIT m_session.changed();
    }
    Publication(const Publication &) = delete;
    Publication &operator=(const Publication &) = delete;

private:
    RecordingSession &m_session;
};

RecordingSession::RecordingSession(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
    if (!m_deps.scheduler)
        m_deps.scheduler = &Scheduler::system();
    // This callback is stored in the recorder and is not a Qt connection that ends with the
    // session, hence the guarded pointer; the destructor also takes the callback back.
    QPointer<RecordingSession> self(this);
    m_deps.recorder->setOnMaxDurationReached([self] {
        if (self)
            self->stopAndUpload();
    });
    // isRecording is the recorder's state: a change of it is the session's.
    connectGuarded(m_deps.recorder, &AudioRecorder::stateChanged, this, logger, "RecordingSession::recorderState",
                   [this](AudioRecorder::State) { publishChange(); });
    connectGuarded(m_deps.recorder, &AudioRecorder::inputEnded, this, logger, "RecordingSession::inputEnded",
                   [this](const QString &error) { inputEnded(error); });
    connectGuarded(m_deps.recorder, &AudioRecorder::resumeFailed, this, logger, "RecordingSession::resumeFailed",
                   [this](const QString &error) { resumeFailed(error); });
    connectGuarded(m_deps.recorder, &AudioRecorder::writeFailed, this, logger, "RecordingSession::writeFailed",
                   [this](const QString &error) { writeFailed(error); });
}

void RecordingSession::publishChange()
{
    if (m_publicationDepth > 0)
        m_changeHeld = true;
    else
        Q_EMIT changed();
}

RecordingSession::~RecordingSession()
{
    if (m_deps.recorder)
        m_deps.recorder->setOnMaxDurationReached({});
    if (m_systemAudioCapture)
        m_systemAudioCapture->stopCapture();
}

// Paused counts as recording: whatever is not idle still has an open recording.
bool RecordingSession::isRecording() const
{
    return m_deps.recorder->state() != AudioRecorder::State::idle;
}

// Refuses while a voice call is live in messaging, and while another recording is starting,
// running or stopping. A missing callback never blocks a start.
bool RecordingSession::canStartRecording() const
{
    const bool messaging = m_deps.isMessaging && m_deps.isMessaging();
    if (messaging && m_deps.hasVoiceCall && m_deps.hasVoiceCall())
        return false;
    return !isRecording() && !m_isStarting && !m_isStopping;
}

// The checks run from the outside in: voice call, connection, then microphone. Only an undecided
// microphone permission needs a question to the user and goes on in a coroutine; a known answer is
// handled at once. With no microphone check supplied, access counts as granted.
void RecordingSession::startRecordingWithPermissions()
{
    const bool messaging = m_deps.isMessaging && m_deps.isMessaging();
    if (messaging && m_deps.hasVoiceCall && m_deps.hasVoiceCall()) {
        if (m_deps.showAlert)
            m_deps.showAlert(QStringLiteral("End Diri Rezo before starting a recording"),
                             QStringLiteral("Your live conversation is still using the microphone."));
        return;
    }
    if (m_deps.isConnected && !m_deps.isConnected())
        return;
    const Access access = m_deps.checkMicrophone ? m_deps.checkMicrophone() : Access::granted;
    if (access == Access::unknown) {
        detach(runPermissionRequest(), logger, "microphone request");
        return;
    }
    startAfterMicrophoneCheck(access);
}

QCoro::Task<void> RecordingSession::runPermissionRequest()
{
    // Taken before the first suspension and tested after it: the session may be destroyed while
    // the user is still deciding, and no member may be touched then.
    const TaskLife life = m_guard.life();
    bool granted = false;
    if (m_deps.requestMicrophoneAccess) {
        auto request = m_deps.requestMicrophoneAccess();
        granted = co_await request;
    }
    if (!life)
        co_return;
    // The stored status is read afresh from the system check rather than derived from the answer,
    // while the start below follows the answer itself. With no way to ask, the answer stays a
    // refusal.
    if (m_deps.storeMicrophoneStatus && m_deps.checkMicrophone)
        m_deps.storeMicrophoneStatus(m_deps.checkMicrophone());
    startAfterMicrophoneCheck(granted ? Access::granted : Access::denied);
}

void RecordingSession::startAfterMicrophoneCheck(Access access)
{
    if (access == Access::granted) {
        startRecording();
        track(QStringLiteral("mac_recording_start_headless"));
        return;
    }
    if (m_deps.promptForMicrophone)
        m_deps.promptForMicrophone();
    track(QStringLiteral("mac_recording_blocked_no_mic_headless"));
}

// True means that the start was accepted, not that the recorder runs: the work happens on a later
// turn and reports through the callbacks. False means nothing was begun and neither callback will
// be called.
bool RecordingSession::startRecording(std::function<void()> onStarted, std::function<void(const QString &)> onFailure)
{
    if (!canStartRecording())
        return false;
    // A new id for each attempt lets a coroutine that wakes up late tell its own attempt from a
    // newer one.
    const QUuid id = QUuid::createUuid();
    setActiveStartID(id);
    setStarting(true);
    detach(runStart(id, std::move(onStarted), std::move(onFailure)), logger, "recording start");
    return true;
}

// Goes through authorisation, system audio, recorder and transcription in that order. Only a
// recorder failure ends the attempt with an error; without speech recognition or computer sound
// the recording goes on with less. After each suspension the session's life is tested first, then
// the id, since reading the id already touches the session.
QCoro::Task<void> RecordingSession::runStart(QUuid id, std::function<void()> onStarted,
                                             std::function<void(const QString &)> onFailure)
{
    const TaskLife life = m_guard.life();
    // The start runs on a later turn, never inside the caller.
    auto hop = yieldTo(*m_deps.scheduler, life.token());
    co_await hop;
    if (!life)
        co_return;
    if (!isCurrent(id)) {
        abandonPendingStart(id);
        co_return;
    }

    // A refusal does not end the start. It is stored and remembered, and later leaves out the
    // transcription alone.
    auto authorization = m_deps.transcriber->requestAuthorization();
    const bool authorized = co_await authorization;
    if (!life)
        co_return;
    if (m_deps.storeSpeechRecognitionStatus)
        m_deps.storeSpeechRecognitionStatus(authorized ? Access::granted : Access::denied);
    if (!isCurrent(id)) {
        abandonPendingStart(id);
        co_return;
    }

    // Runs before the recorder, which has to be told at its start whether the computer's sound
    // will be there.
    const bool withSystemAudio = startSystemAudioCapture(id);
    if (!isCurrent(id)) {
        abandonPendingStart(id);
        co_return;
    }

    // The recorder runs and the start is over in one change.
    std::optional<Publication> publication(std::in_place, *this);
    try {
        m_deps.recorder->startRecording(withSystemAudio);
    } catch (...) {
        // Ends the held publication before the error is reported, so listeners have heard of the
        // recorder's changes by the time the callbacks below run.
        publication.reset();
        const QString error = describe(std::current_exception());
        // A failure of a superseded attempt leaves the newer attempt's
        // state alone.
        std::shared_ptr<SystemAudioCapture> capture;
        // Kept in a variable because clearing the active id right after makes a second
        // isCurrent(id) false, and the last step below still needs the answer.
        const bool current = isCurrent(id);
        if (current) {
            setActiveStartID(std::nullopt);
            capture = std::move(m_systemAudioCapture);
        }
        log(QStringLiteral("Failed to start recording: ") + error, LogLevel::error);
        if (m_deps.reportError)
            m_deps.reportError(error, {{QStringLiteral("subsystem"), QStringLiteral("recording")}}, {});
        if (onFailure)
            onFailure(error);
        if (capture)
            capture->stopCapture();
        // Cleared last: until then canStartRecording() refuses, so a retry made from inside
        // onFailure does not overlap the cleanup of this attempt.
        if (current)
            setStarting(false);
        co_return;
    }

    if (!isCurrent(id)) {
        m_deps.recorder->cancelRecording();
        abandonPendingStart(id);
        co_return;
    }

    // Still inside the publication, so listeners see the recorder running and the start finished
    // together, with no moment where the session looks idle between the two.
    setStarting(false);
    publication.reset();
    setTaskbarRecording(true);
    if (onStarted)
        onStarted();
    // Nothing was awaited here, but onStarted is the caller's code and may have destroyed the
    // session.
    if (!life)
        co_return;

    // Has to wait until the recorder runs, because the player node that takes the computer's sound
    // is asked from it.
    if (withSystemAudio)
        forwardSystemAudio();

    // Transcription joins a recording that is already under way. Its failure is logged and
    // reported, and the recording continues without a transcript.
    SpeechTranscriber &transcriber = *m_deps.transcriber;
    if (authorized && transcriber.isAvailable()) {
        std::optional<SpeechFeeder> feeder;
        bool failed = false;
        try {
            auto start = transcriber.start();
            feeder = co_await start;
        } catch (...) {
            failed = true;
            const QString error = describe(std::current_exception());
            // The session may have gone while start() was awaited, and logging and reporting use
            // its members. The error text itself is made without them.
            if (life) {
                log(QStringLiteral("Failed to start transcription: ") + error, LogLevel::warn);
                if (m_deps.reportError)
                    m_deps.reportError(error, {{QStringLiteral("subsystem"), QStringLiteral("recording")}},
                                       {{QStringLiteral("phase"), QStringLiteral("transcription")}});
            }
        }
        if (!life)
            co_return;
        if (!failed) {
            // Three outcomes without an exception: no feeder, so the recording goes on
            // untranscribed; a feeder for a recording still running, which is attached; or a
            // recording that ended during the wait, whose recorder must not get the feeder.
            if (!feeder) {
                console(QStringLiteral("Failed to start transcription"));
            } else if (isCurrent(id) && isRecording()) {
                m_deps.recorder->setOnAudioBuffer(*feeder);
                console(QStringLiteral("Transcription started"));
            } else {
                transcriber.cancel();
                co_return;
            }
        }
    } else {
        console(QStringLiteral("Transcription skipped: authorized=") + boolText(authorized)
                + QStringLiteral(" available=") + boolText(transcriber.isAvailable()));
    }

    // Tested once more after the transcription step, so the event is sent just for a recording
    // that is still running.
    if (isCurrent(id) && isRecording()) {
        track(QStringLiteral("mac_recording_started"),
              {{QStringLiteral("transcription"), onOff(authorized && transcriber.isAvailable())},
               {QStringLiteral("systemAudio"), onOff(withSystemAudio)}});
    }
}

// Returns whether the computer's sound will be part of the recording. No factory, no capture from
// it, or an exception at its start all give false, and the caller then records the microphone
// alone.
bool RecordingSession::startSystemAudioCapture(const QUuid &id)
{
    std::shared_ptr<SystemAudioCapture> capture;
    if (m_deps.makeSystemAudioCapture)
        capture = m_deps.makeSystemAudioCapture();
    if (!capture)
        return false;
    try {
        capture->startCapture();
    } catch (...) {
        if (m_deps.storeSystemAudioStatus)
            m_deps.storeSystemAudioStatus(Access::denied);
        console(QStringLiteral("System audio unavailable, continuing with mic only: ")
                + describe(std::current_exception()));
        m_systemAudioCapture.reset();
        return false;
    }
    if (!isCurrent(id)) {
        capture->stopCapture();
        return false;
    }
    // Becomes the session's capture only after it has started and the attempt is still the active
    // one.
    m_systemAudioCapture = std::move(capture);
    // The handlers below compare this pointer and never follow it. Once a stop or a cancel has
    // moved the capture out of the member, its late signals no longer match and are dropped.
    SystemAudioCapture *current = m_systemAudioCapture.get();
    connectGuarded(current, &SystemAudioCapture::interrupted, this, logger, "RecordingSession::systemAudioInterrupted",
                   [this, current](const QString &error) {
                       if (current == m_systemAudioCapture.get())
                           systemAudioInterrupted(error);
                   });
    connectGuarded(current, &SystemAudioCapture::restored, this, logger, "RecordingSession::systemAudioRestored",
                   [this, current] {
                       if (current == m_systemAudioCapture.get())
                           systemAudioRestored();
                   });
    if (m_deps.storeSystemAudioStatus)
        m_deps.storeSystemAudioStatus(Access::granted);
    console(QStringLiteral("System audio capture active"));
    return true;
}

void RecordingSession::systemAudioInterrupted(const QString &error)
{
    // The capture starts before the recorder does, so an interruption can arrive with no recording
    // to warn about.
    if (!isRecording())
        return;
    // The microphone goes on; the computer's sound is missing until the
    // capture is back, and the user should not believe otherwise.
    log(QStringLiteral("System audio stopped during the recording: ") + error, LogLevel::warn);
    if (m_deps.notifyUser)
        m_deps.notifyUser(QStringLiteral("Computer sound left out of the recording"),
                          QStringLiteral("The sound system stopped giving Zelm this computer's sound (%1). The "
                                         "microphone is still recorded; the computer's sound is taken again as soon "
                                         "as the sound system offers it.")
                              .arg(error));
}

void RecordingSession::systemAudioRestored()
{
    if (!isRecording())
        return;
    console(QStringLiteral("System audio capture active again"));
    if (m_deps.notifyUser)
        m_deps.notifyUser(QStringLiteral("Computer sound back in the recording"),
                          QStringLiteral("This computer's sound reaches the recording again."));
}

// Connects the capture to the recorder's player node, at the start and again on each resume. Does
// nothing when the recorder has no such node or no capture is held.
void RecordingSession::forwardSystemAudio()
{
    std::shared_ptr<SystemAudioPlayer> node = m_deps.recorder->systemAudioPlayerNode();
    if (!node || !m_systemAudioCapture)
        return;
    // The callback shares ownership of the node, which therefore lives at least as long as the
    // capture keeps the callback, even if the recorder lets go of it earlier.
    m_systemAudioCapture->setOnAudioBuffer(
        [node](const float *samples, qsizetype frames) { node->scheduleBuffer(samples, frames); });
}

void RecordingSession::abandonPendingStart(const QUuid &id)
{
    if (!isCurrent(id))
        return;
    setActiveStartID(std::nullopt);
    setStarting(false);
    m_deps.transcriber->cancel();
    m_deps.recorder->setOnAudioBuffer({});
    if (std::shared_ptr<SystemAudioCapture> capture = std::move(m_systemAudioCapture))
        capture->stopCapture();
}

void RecordingSession::togglePause()
{
    switch (m_deps.recorder->state()) {
    case AudioRecorder::State::recording:
        m_deps.recorder->pause();
        // The capture itself keeps running through the pause; without its callback, sound played
        // meanwhile is not scheduled into the recording.
        if (m_systemAudioCapture)
            m_systemAudioCapture->setOnAudioBuffer({});
        track(QStringLiteral("mac_recording_paused"));
        break;
    case AudioRecorder::State::paused:
        // Connected before the recorder resumes, so the computer's sound is already being passed
        // on when recording continues. A failed resume takes the connection back.
        forwardSystemAudio();
        if (!m_deps.recorder->resume()) {
            // Still paused: system audio stays out, and the user learns why
            // the recording does not go on.
            if (m_systemAudioCapture)
                m_systemAudioCapture->setOnAudioBuffer({});
            break;
        }
        track(QStringLiteral("mac_recording_resumed"));
        break;
    case AudioRecorder::State::idle:
        break;
    }
}

void RecordingSession::inputEnded(const QString &error)
{
    if (m_deps.recorder->state() == AudioRecorder::State::idle)
        return;
    // Nothing more reaches the file: keep what it holds rather than let the
    // clock run on over silence the user believes is being recorded.
    log(QStringLiteral("Recording stopped: its audio input ended: ") + error, LogLevel::warn);
    stopAndUpload();
}

void RecordingSession::writeFailed(const QString &error)
{
    if (m_deps.recorder->state() == AudioRecorder::State::idle)
        return;
    // The file ends here: what follows would be lost while the clock runs on.
    log(QStringLiteral("Recording stopped: its file could not be written: ") + error, LogLevel::warn);
    stopAndUpload();
}

// Informs the user and leaves the state alone: the recorder stays paused, so both a new try and a
// stop remain possible.
void RecordingSession::resumeFailed(const QString &error)
{
    log(QStringLiteral("Failed to resume recording: ") + error, LogLevel::warn);
    if (m_deps.showAlert)
        m_deps.showAlert(QStringLiteral("The recording could not be resumed"),
                         QStringLiteral("The microphone did not start again (%1). The recording is still paused: "
                                        "try again, or stop it to keep what was recorded.")
                             .arg(error));
}

// The immediate half of a stop, reached from the user, from the recorder's maximum duration, and
// from a lost input or a failed write. The recorder is idle afterwards, so a second call for the
// same recording returns at the first test. The slower half is runStop().
void RecordingSession::stopAndUpload()
{
    if (m_deps.recorder->state() == AudioRecorder::State::idle)
        return;
    // The recorder goes idle before the session is stopping: listeners hear
    // of both together, so the microphone never looks free in between.
    const Publication publication(*this);
    // A start coroutine still waiting for the transcriber finds its id gone when it resumes and
    // does not attach its feeder to a stopped recorder.
    setActiveStartID(std::nullopt);
    setStarting(false);
    // Computer sound that went away and is not back is not in the recording's end.
    const bool systemAudio = m_deps.recorder->systemAudioEnabled()
                             && !(m_systemAudioCapture && m_systemAudioCapture->isInterrupted());
    std::optional<AudioRecorder::StopResult> result = m_deps.recorder->stopRecording();
    if (!result)
        return;
    // A stop the user did not ask for is explained. When both flags are set the write failure is
    // the reason given, as it is the one the user can act on by freeing disk space. A duration of
    // 95000 ms reads "The 1:35 recorded until then".
    if (m_deps.notifyUser && (result->inputLost || result->truncated)) {
        const QString why = result->truncated
            ? QStringLiteral("The recording could not be written to this computer's disk (%1); the disk may be "
                             "full.")
                  .arg(result->writeError)
            : QStringLiteral("The microphone stopped sending sound (it was unplugged, or the sound system "
                             "restarted).");
        m_deps.notifyUser(QStringLiteral("Recording stopped"),
                          why + QStringLiteral(" The %1 recorded until then is kept and will be uploaded.")
                                    .arg(minutesAndSeconds(result->durationMs)));
    }
    setStopping(true);
    if (m_deps.beginUploadNavigation)
        m_deps.beginUploadNavigation(result->id);
    m_deps.recorder->setOnAudioBuffer({});
    // Moved out of the member, so the coroutine owns the capture and signals it still sends no
    // longer count as the session's.
    std::shared_ptr<SystemAudioCapture> capture = std::move(m_systemAudioCapture);
    setTaskbarRecording(false);
    // The result is passed by value into the coroutine, since the local one here ends with this
    // call, long before the transcript is drained.
    detach(runStop(*result, std::move(capture), systemAudio), logger, "recording stop");
}

// The later half of a stop. It ends the capture, waits for the rest of the transcript, then hands
// the recording on in a fixed order: finalise, start the upload, announce it as queued.
QCoro::Task<void> RecordingSession::runStop(AudioRecorder::StopResult result,
                                            std::shared_ptr<SystemAudioCapture> capture, bool systemAudio)
{
    const TaskLife life = m_guard.life();
    auto hop = yieldTo(*m_deps.scheduler, life.token());
    co_await hop;
    if (!life)
        co_return;
    if (capture)
        capture->stopCapture();
    // The session stays in its stopping state during this wait, so canStartRecording() refuses a
    // new recording that would use the same transcriber.
    auto drain = m_deps.transcriber->stop();
    const QString transcript = co_await drain;
    if (!life)
        co_return;
    // From here a listener may begin a new recording. The steps below rely on their own result and
    // transcript, not on the session's state, so they still concern the old one.
    setStopping(false);
    track(QStringLiteral("mac_recording_stopped"),
          {{QStringLiteral("durationMs"), decimalText(result.durationMs)},
           {QStringLiteral("hasTranscript"), boolText(!transcript.isEmpty())},
           {QStringLiteral("systemAudio"), onOff(systemAudio)}});
    // An empty transcript is passed as no value, which lets the receiver tell "nothing was
    // transcribed" from a text.
    if (m_deps.finalizeRecording)
        m_deps.finalizeRecording(result.id, result.durationMs,
                                 transcript.isEmpty() ? std::optional<QString>() : std::optional<QString>(transcript));
    if (m_deps.startUpload)
        m_deps.startUpload(result.id);
    Q_EMIT recordingQueued(result.id);
}

// Works at any stage: it ends a start that is still waiting by clearing its id, discards a running
// or paused recording, and leaves a stop in progress to finish its upload.
void RecordingSession::cancelRecording()
{
    // Listeners hear of the cancel once the recorder has cancelled.
    const Publication publication(*this);
    setActiveStartID(std::nullopt);
    setStarting(false);
    // A stop in progress already has its file; its transcript is being
    // drained for the upload, which a cancel does not take back.
    if (!m_isStopping)
        m_deps.transcriber->cancel();
    m_deps.recorder->setOnAudioBuffer({});
    m_deps.recorder->cancelRecording();
    setTaskbarRecording(false);
    if (std::shared_ptr<SystemAudioCapture> capture = std::move(m_systemAudioCapture)) {
        // The capture is stopped on a later turn, not inside the caller. The scheduled function
        // shares ownership, so the capture survives until then even if the session is destroyed
        // first.
        m_deps.scheduler->schedule(Duration::zero(), [capture] { capture->stopCapture(); });
    }
    track(QStringLiteral("mac_recording_cancelled"));
}

// This setter and the two after it publish real changes only; setting the same value again stays
// silent, so callers can reset state without checking it first.
void RecordingSession::setStarting(bool starting)
{
    if (m_isStarting == starting)
        return;
    m_isStarting = starting;
    publishChange();
}

void RecordingSession::setStopping(bool stopping)
{
    if (m_isStopping == stopping)
        return;
    m_isStopping = stopping;
    publishChange();
}

void RecordingSession::setActiveStartID(std::optional<QUuid> id)
{
    if (m_activeStartID == id)
        return;
    m_activeStartID = id;
    publishChange();
}

void RecordingSession::setTaskbarRecording(bool recording)
{
    if (m_deps.setTaskbarRecording)
        m_deps.setTaskbarRecording(recording);
}

void RecordingSession::track(const QString &name, const QMap<QString, QString> &metadata)
{
    if (m_deps.track)
        m_deps.track(name, metadata);
}

// Writes to the app's own logger, where anything other than an error is a warning, and passes the
// unchanged level to the optional log callback.
void RecordingSession::log(const QString &message, LogLevel level)
{
    level == LogLevel::error ? logger.error(message) : logger.warning(message);
    if (m_deps.log)
        m_deps.log(message, level);
}

// Lines go to the supplied console, or to the telemetry output when there is none, with the same
// prefix in both cases.
void RecordingSession::console(const QString &line)
{
    if (m_deps.console)
        m_deps.console(prefix + line);
    else
        telemetry::printLine(prefix + line);
}

} // namespace zelm::recording

#include "moc_RecordingSession.cpp"

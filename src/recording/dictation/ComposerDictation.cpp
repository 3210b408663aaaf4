/*
 * Runs one dictation at a time for a page of the web app: microphone audio goes to the speech
 * transcriber, and the recognized text returns to the page as script events. start launches
 * runStart, which asks for access, starts the transcriber and then the capture; stop and cancel
 * launch runFinish, which takes them down and releases the page. Both are coroutines, so the state
 * may change at each wait. m_attempt, raised by each accepted start, tells late results of an
 * older attempt from current ones, and m_state decides which requests are accepted.
 */
#include "recording/dictation/ComposerDictation.h"

#include "core/Clock.h"
#include "core/ExceptionText.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "platform/audio/AudioCapture.h"
#include "recording/capture/PcmConversion.h"
#include "recording/dictation/DictationEvents.h"
#include "recording/dictation/DictationPage.h"
#include "recording/speech/SpeechError.h"
#include "recording/speech/SpeechFeeder.h"
#include "recording/speech/SpeechTranscriber.h"

#include <QMetaObject>

#include <stdexcept>
#include <vector>

namespace zelm::recording {

namespace {
const Logger logger("dictation");

// Thrown by startCapture and caught in runStart, which sends its text to the page.
class CaptureError : public std::runtime_error {
public:
    explicit CaptureError(const QString &message) : std::runtime_error(message.toStdString()) {}
};
} // namespace

ComposerDictation::ComposerDictation(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
    if (!m_deps.devices)
        m_deps.devices = &platform::AudioDevices::system();
    if (!m_deps.scheduler)
        m_deps.scheduler = &Scheduler::system();
}

ComposerDictation::~ComposerDictation()
{
    // The stream's end callback holds a plain pointer to this object, so the stream has to stop
    // before the object goes.
    stopCapture();
}

QObject *ComposerDictation::view() const
{
    return m_page ? m_page->view() : nullptr;
}

QString ComposerDictation::stateName(State state)
{
    switch (state) {
    case State::idle: return QStringLiteral("idle");
    case State::starting: return QStringLiteral("starting");
    case State::listening: return QStringLiteral("listening");
    case State::stopping: return QStringLiteral("stopping");
    }
    return QString();
}

void ComposerDictation::start(std::unique_ptr<DictationPage> page)
{
    if (m_state != State::idle) {
        log(QStringLiteral("ignoring start — state=") + stateName(m_state));
        return;
    }
    if (!page) {
        log(QStringLiteral("ignoring start — no page of the web app asked"));
        return;
    }
    m_page = std::move(page);
    // Kept to tell pages apart: a signal from a page that has since been replaced must not cancel
    // the current dictation.
    DictationPage *asking = m_page.get();
    connectGuarded(asking, &DictationPage::left, this, logger, "ComposerDictation::pageLeft", [this, asking] {
        if (m_page.get() != asking || m_state == State::idle || m_state == State::stopping)
            return;
        log(QStringLiteral("the page navigated away — cancelling"));
        cancel();
    });
    // Raised before the coroutine starts, so callbacks of earlier attempts no longer match.
    const std::uint64_t attempt = ++m_attempt;
    setState(State::starting);
    detach(runStart(attempt), logger, "dictation start");
}

// Asked after the waits in runStart, during which a stop, a cancel or the page leaving may have
// moved the state away from starting. The attempt is compared as well, because a newer start can
// have put the state back to starting.
bool ComposerDictation::aborted(std::uint64_t attempt)
{
    if (m_state == State::starting && attempt == m_attempt)
        return false;
    log(QStringLiteral("startup aborted — state=") + stateName(m_state));
    return true;
}

QCoro::Task<void> ComposerDictation::runStart(std::uint64_t attempt)
{
    // Tells after a wait whether this object still exists. It has to be tested before any member
    // is touched, which is why it comes first in the conditions below.
    const TaskLife life = m_guard.life();
    auto hop = yieldTo(*m_deps.scheduler, life.token());
    co_await hop;
    if (!life || aborted(attempt))
        co_return;
    bool microphone = false;
    if (m_deps.microphoneAccess) {
        auto access = m_deps.microphoneAccess();
        microphone = co_await access;
    } else {
        // With no access check supplied, having an input device counts as access.
        microphone = m_deps.devices->hasInput();
    }
    if (!life || aborted(attempt))
        co_return;
    if (!microphone) {
        fail(QStringLiteral("microphone_denied"), QStringLiteral("Microphone access is required for dictation."));
        co_return;
    }
    SpeechTranscriber &transcriber = *m_deps.transcriber;
    if (!transcriber.isAvailable()) {
        fail(QStringLiteral("speech_unavailable"), QStringLiteral("Speech recognition is unavailable on this computer."));
        co_return;
    }
    auto authorization = transcriber.requestAuthorization();
    const bool authorized = co_await authorization;
    if (!life)
        co_return;
    // Stored before the abort test, so the user's answer is kept even when the dictation was
    // cancelled while the question was open.
    if (m_deps.storeSpeechRecognition)
        m_deps.storeSpeechRecognition(authorized);
    if (aborted(attempt))
        co_return;
    if (!authorized) {
        fail(QStringLiteral("speech_denied"), QStringLiteral("Speech recognition access is required for dictation."));
        co_return;
    }
    // A new session accumulates its text from nothing, so the text to compare with must be empty
    // too.
    m_lastEmittedFinalized.clear();
    // The transcriber holds these callbacks and may call them late, so they check that the object
    // is still there and that the attempt is still the current one.
    QPointer<ComposerDictation> self(this);
    SpeechTranscriber::TextCallback onFinalized = [self, attempt](const QString &accumulated) {
        if (self)
            self->emitFinalizedDelta(attempt, accumulated);
    };
    SpeechTranscriber::TextCallback onVolatile = [self, attempt](const QString &text) {
        if (self && attempt == self->m_attempt)
            self->post(encodeDictationTextEvent(QStringLiteral("partial"), text));
    };
    std::optional<SpeechFeeder> feeder;
    try {
        auto begin = transcriber.start(std::move(onFinalized), std::move(onVolatile));
        feeder = co_await begin;
    } catch (const SpeechError &error) {
        // Reported only while this attempt is still starting. After a cancel, runFinish tells the
        // page how it ended, and a newer attempt must not be failed by an old one's error.
        if (life && attempt == m_attempt && m_state == State::starting)
            fail(QStringLiteral("transcriber_failed"),
                 QStringLiteral("Failed to start speech recognition: ") + error.description());
        co_return;
    } catch (...) {
        // Any other failure ends the start too: a dictation never stays "starting".
        if (life && attempt == m_attempt && m_state == State::starting)
            fail(QStringLiteral("transcriber_failed"), QStringLiteral("Failed to start speech recognition: ") +
                                                           describeException(std::current_exception()));
        co_return;
    }
    if (!life)
        co_return;
    if (aborted(attempt)) {
        // A newer attempt owns the transcriber now: leave its session alone.
        if (m_state == State::idle)
            transcriber.cancel();
        co_return;
    }
    // An empty result without an exception means there is no model to recognize with.
    if (!feeder) {
        fail(QStringLiteral("speech_unavailable"), QStringLiteral("Dictation needs the speech model, which is not installed."));
        co_return;
    }
    try {
        startCapture(attempt, *feeder);
    } catch (const std::exception &error) {
        // The transcriber is already running at this point and would otherwise be left waiting for
        // audio that doesn't come.
        transcriber.cancel();
        fail(QStringLiteral("audio_engine_failed"),
             QStringLiteral("Failed to start audio capture: ") + QString::fromUtf8(error.what()));
        co_return;
    }
    setState(State::listening);
    post(encodeDictationLifecycleEvent(QStringLiteral("started")));
    log(QStringLiteral("started"));
}

// Opens the microphone and feeds each buffer to the transcriber as 16-bit mono. Throws
// CaptureError when there is no usable format or the stream won't start; m_stream is set only on
// success, so a failed try leaves no capture behind.
void ComposerDictation::startCapture(std::uint64_t attempt, const SpeechFeeder &feeder)
{
    // From the capture's thread, which the stream's stop (before this object
    // goes) waits for; the state is read on the main thread.
    auto onEnded = [this, attempt](const QString &why) {
        // Queued, so a stream that ends right after starting is handled only once runStart has
        // returned to the event loop with the state at listening.
        QMetaObject::invokeMethod(this,
                                  guarded(logger, "ComposerDictation::captureEnded",
                                          [this, attempt, why] { captureInterrupted(attempt, why); }),
                                  Qt::QueuedConnection);
    };
    // The callback has to be handed over before the stream can tell its format, so it shares these
    // two values and they are filled in afterwards.
    auto rate = std::make_shared<int>(0);
    auto channels = std::make_shared<int>(0);
    std::unique_ptr<platform::AudioCaptureStream> stream = m_deps.devices->openInput(
        [feeder, rate, channels](const float *interleaved, qsizetype frames) {
            if (frames <= 0 || *rate <= 0 || *channels <= 0)
                return;
            // 480 stereo frames arrive as 960 floats and leave as 480 mono samples, at a gain of
            // 1.0 and the device's own rate, which goes along with each buffer.
            std::vector<float> mono(std::size_t(frames), 0.0f);
            downmixToMono(interleaved, frames, *channels, 1.0f, mono.data());
            std::vector<qint16> pcm(std::size_t(frames), 0);
            floatToInt16(mono.data(), frames, pcm.data());
            feeder.append(pcm.data(), frames, *rate);
        },
        std::move(onEnded), m_deps.inputDeviceId);
    const platform::AudioStreamFormat format = stream->format();
    if (!format.isValid())
        throw CaptureError(QStringLiteral("No microphone available."));
    // Set before the stream starts; the capture thread only reads them.
    *rate = format.sampleRate;
    *channels = format.channelCount;
    QString error;
    if (!stream->start(&error))
        throw CaptureError(error);
    m_stream = std::move(stream);
}

// Can be called at any stage, as it does nothing without a stream.
void ComposerDictation::stopCapture()
{
    if (m_stream) {
        m_stream->stop();
        m_stream.reset();
    }
}

void ComposerDictation::captureInterrupted(std::uint64_t attempt, const QString &why)
{
    // The end was queued, so a stop, a cancel or a newer attempt may have come first; those paths
    // do their own clean-up.
    if (attempt != m_attempt || m_state != State::listening)
        return;
    logger.error(QStringLiteral("audio capture ended mid-session — dictation stops: ") + why);
    // Capture stops before the transcriber is cancelled, so no audio reaches a cancelled session.
    // The page is released only after the error event, which needs it.
    stopCapture();
    m_deps.transcriber->cancel();
    m_lastEmittedFinalized.clear();
    setState(State::idle);
    post(encodeDictationErrorEvent(
        QStringLiteral("audio_engine_interrupted"),
        QStringLiteral("Audio capture was interrupted (device change?). Tap the mic to start again.")));
    m_page.reset();
    log(QStringLiteral("interrupted"));
}

void ComposerDictation::stop()
{
    switch (m_state) {
    case State::listening:
        // Set at once, not in the coroutine, so a second stop, a cancel or a new start is ignored
        // until runFinish is done.
        setState(State::stopping);
        detach(runFinish(false), logger, "dictation stop");
        break;
    case State::starting:
        // Nothing has been heard yet, so there is no text to wait for.
        cancel();
        break;
    case State::idle:
    case State::stopping:
        log(QStringLiteral("ignoring stop — state=") + stateName(m_state));
        break;
    }
}

void ComposerDictation::cancel()
{
    switch (m_state) {
    case State::listening:
    case State::starting:
        // During a start this also makes aborted() true, which ends runStart after its current
        // wait.
        setState(State::stopping);
        detach(runFinish(true), logger, "dictation cancel");
        break;
    case State::idle:
    case State::stopping:
        log(QStringLiteral("ignoring cancel — state=") + stateName(m_state));
        break;
    }
}

// Ends a dictation in either way: cancelled drops the session, otherwise the transcriber is given
// time to finish the audio it already has.
QCoro::Task<void> ComposerDictation::runFinish(bool cancelled)
{
    const TaskLife life = m_guard.life();
    auto hop = yieldTo(*m_deps.scheduler, life.token());
    co_await hop;
    if (!life)
        co_return;
    stopCapture();
    if (cancelled) {
        m_deps.transcriber->cancel();
    } else {
        // Text finalized during this wait still reaches the page, because m_attempt, m_page and
        // the last emitted text are left alone until it is over.
        auto drain = m_deps.transcriber->stop();
        co_await drain;
        if (!life)
            co_return;
    }
    m_lastEmittedFinalized.clear();
    setState(State::idle);
    post(encodeDictationLifecycleEvent(QStringLiteral("stopped")));
    m_page.reset();
    log(cancelled ? QStringLiteral("cancelled") : QStringLiteral("stopped"));
}

// Ends a start that didn't succeed and frees the object for the next one. It doesn't touch the
// transcriber, so a caller that has started it must cancel it first.
void ComposerDictation::fail(const QString &code, const QString &message)
{
    setState(State::idle);
    post(encodeDictationErrorEvent(code, message));
    m_page.reset();
    log(QStringLiteral("start failed — ") + code);
}

void ComposerDictation::emitFinalizedDelta(std::uint64_t attempt, const QString &accumulated)
{
    if (attempt != m_attempt)
        return;
    const QString delta = dictationFinalizedDelta(m_lastEmittedFinalized, accumulated);
    // The transcriber passes the whole finalized text so far each time. It is stored in full, even
    // when nothing new is sent, so that the next call is compared with the latest text.
    m_lastEmittedFinalized = accumulated;
    if (!delta.isEmpty())
        post(encodeDictationTextEvent(QStringLiteral("final"), delta));
}

void ComposerDictation::post(const std::optional<QString> &json)
{
    // An event that could not be encoded, or whose page is gone or no longer current, is dropped
    // without an error.
    if (!json || !m_page || !m_page->isCurrent())
        return;
    m_page->runScript(dictationDispatchScript(*json));
}

void ComposerDictation::setState(State state)
{
    if (m_state == state)
        return;
    // Assigned before the signal, so slots that ask for the state see the new one.
    m_state = state;
    Q_EMIT stateChanged(state);
}

void ComposerDictation::log(const QString &line)
{
    if (m_deps.log)
        m_deps.log(line);
    else
        logger.info(line);
}

} // namespace zelm::recording

#include "moc_ComposerDictation.cpp"

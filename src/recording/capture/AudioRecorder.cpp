/*
 * Drives a recording from the main thread: opens the input, routes its frames through a tap into a
 * WAV file and keeps time against the scheduler's clock. startRecording builds stream, writer and
 * tap as locals and moves them into the members once the stream has started; stopRecording and
 * cancelRecording take them down through tearDownGraph and then resetState. Errors from the stream
 * and the tap come back as queued calls that carry the recording's id, so that late ones can be
 * told apart. A non-null m_stream is what marks a recording as set up.
 */
#include "recording/capture/AudioRecorder.h"

#include "core/Logger.h"
#include "core/Safely.h"
#include "core/UserDefaults.h"
#include "platform/audio/AudioCapture.h"
#include "recording/capture/RecorderTap.h"
#include "recording/capture/RecordingInputGainPreference.h"
#include "recording/capture/RecordingRegistry.h"
#include "recording/capture/StoreRecordingRegistry.h"
#include "recording/capture/SystemAudioPlayer.h"
#include "recording/capture/WavWriter.h"
#include "recording/store/LocalRecordingStore.h"
#include "recording/store/RecordingError.h"
#include "telemetry/CrashReporter.h"
#include "telemetry/TelemetryOutput.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace zelm::recording {

namespace {

using telemetry::printLine;

const QString prefix = QStringLiteral("[AudioRecorder] ");
const Logger logger("recording.capture");

double seconds(Duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// Two names give ["Mic", "Line In"] and an empty list gives []. Quotes inside a name are not
// escaped, so the result is for reading, not parsing.
QString quotedList(const QStringList &names)
{
    QStringList quoted;
    for (const QString &name : names)
        quoted.append(QLatin1Char('"') + name + QLatin1Char('"'));
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// The frames arrive before the tap exists; the holder is filled in before
// the stream starts.
struct TapHolder {
    std::shared_ptr<RecorderTap> tap;
};

} // namespace

QString decimalText(double value)
{
    if (!std::isfinite(value))
        return QString::number(value);
    QString text = QString::number(value, 'g', 15);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

AudioRecorder::AudioRecorder(QObject *parent) : AudioRecorder(Dependencies{}, parent) {}

AudioRecorder::AudioRecorder(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
    // The recorder owns a registry only when the caller passed none; a registry passed in is
    // borrowed and has to outlive the recorder.
    if (!m_deps.registry) {
        m_ownRegistry = std::make_unique<StoreRecordingRegistry>(LocalRecordingStore::shared());
        m_deps.registry = m_ownRegistry.get();
    }
    if (!m_deps.devices)
        m_deps.devices = &platform::AudioDevices::system();
    if (!m_deps.scheduler)
        m_deps.scheduler = &Scheduler::system();
    if (!m_deps.defaults)
        m_deps.defaults = &UserDefaults::standard();
    if (!m_deps.crashReporter)
        m_deps.crashReporter = &telemetry::CrashReporter::shared();
    // Made last because it is bound to the scheduler, which may have been filled in just above.
    m_timer = std::make_unique<ScopedTimer>(*m_deps.scheduler);
}

AudioRecorder::~AudioRecorder()
{
    // Going away mid-recording keeps the file and its queue entry: the
    // next launch's recovery finds it like after a crash.
    tearDownGraph();
}

float AudioRecorder::inputGain() const
{
    return RecordingInputGainPreference::effectiveGain(*m_deps.defaults);
}

// Stores the custom level but leaves the mode alone. While the mode is off, the gain read back by
// refreshInputGain is still 1.0.
void AudioRecorder::setInputGain(float gain)
{
    RecordingInputGainPreference::setCustomGain(gain, *m_deps.defaults);
    refreshInputGain();
}

void AudioRecorder::refreshInputGain()
{
    // Without a tap there is nothing to update: the next startRecording reads the preference
    // itself.
    if (m_tap)
        m_tap->setGain(inputGain());
}

std::optional<float> AudioRecorder::appliedInputGain() const
{
    if (!m_tap)
        return std::nullopt;
    return m_tap->gain();
}

void AudioRecorder::setOnAudioBuffer(AudioBufferHook hook)
{
    // The slot is shared with the running tap, so a hook set during a recording gets the blocks
    // completed from then on.
    m_onAudioBuffer->set(std::move(hook));
    Q_EMIT onAudioBufferChanged();
}

bool AudioRecorder::hasOnAudioBuffer() const
{
    return m_onAudioBuffer->isSet();
}

void AudioRecorder::setOnMaxDurationReached(std::function<void()> hook)
{
    m_onMaxDurationReached = std::move(hook);
    Q_EMIT onMaxDurationReachedChanged();
}

// Every failure after the input is opened undoes what was made so far and throws before a member
// is assigned, so the recorder stays idle and can be started again.
QUrl AudioRecorder::startRecording(bool withSystemAudio)
{
    // A second start would orphan the running recording's stream and file.
    if (isSetUp())
        throw RecordingError::recordingFailed();
    printLine(prefix + QStringLiteral("Available audio inputs: ") + quotedList(m_deps.devices->inputDeviceNames()));

    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString path = m_deps.registry->newRecordingPath(id);

    // Shared with the frame callback, which outlives this function. It is needed because the tap
    // takes the format, and the format is known only after the stream has been opened with its
    // callback.
    auto holder = std::make_shared<TapHolder>();
    // Any thread; the stream is gone (and with it this callback) before the
    // recorder is, and a call queued to the recorder dies with it.
    auto ended = [this, id](const QString &error) {
        // Queued, so the handler runs on the recorder's own thread and not inside the stream's
        // callback. The id travels along because another recording may be running by the time it
        // is delivered.
        QMetaObject::invokeMethod(
            this, [this, id, error] { callSafely(logger, "input ended", [&] { onInputEnded(id, error); }); },
            Qt::QueuedConnection);
    };
    std::unique_ptr<platform::AudioCaptureStream> stream = m_deps.devices->openInput(
        [holder](const float *frames, qsizetype count) {
            // The capture thread's event loop runs this; the hook is outside code.
            callSafely(logger, "captured frames", [&] {
                if (holder->tap)
                    holder->tap->onFrames(frames, count);
            });
        },
        std::move(ended), m_deps.inputDeviceId);
    const platform::AudioStreamFormat input = stream->format();
    printLine(prefix + QStringLiteral("Input format: %1 Hz, %2 ch").arg(input.sampleRate).arg(input.channelCount));
    // Checked before the writer exists, so an unusable input leaves neither a file nor a registry
    // entry.
    if (!input.isValid()) {
        printLine(prefix + QStringLiteral("Invalid input format — no microphone available?"));
        throw RecordingError::recordingFailed();
    }

    const float gain = inputGain();
    printLine(prefix + QStringLiteral("Software gain: ") + decimalText(gain) + QLatin1Char('x'));

    // Published only once the recording runs: a failed start leaves no mixing behind.
    std::shared_ptr<SystemAudioPlayer> player;
    if (withSystemAudio) {
        player = std::make_shared<SystemAudioPlayer>();
        printLine(prefix + QStringLiteral("System audio mixing enabled"));
    }

    QString error;
    // The file takes the input's own rate; nothing on this path resamples the microphone.
    std::shared_ptr<WavWriter> writer = WavWriter::create(path, input.sampleRate, &error);
    if (!writer) {
        printLine(prefix + QStringLiteral("Failed to create output file: ") + error);
        throw RecordingError::recordingFailed();
    }

    if (!m_deps.registry->beginRecording(id, path, double(input.sampleRate))) {
        // Not in the queue, so no recovery would ever find it.
        printLine(prefix + QStringLiteral("Failed to create output file: the recording store refused ") + id);
        // Closed before removal, since some platforms refuse to delete an open file.
        writer->close();
        QFile::remove(path);
        throw RecordingError::recordingFailed();
    }

    // Capture thread, once per recording; told on the main thread like the
    // input's end.
    auto writeError = [this, id](const QString &message) {
        printLine(prefix + QStringLiteral("Write error: ") + message);
        // The last block, written by finish() during a stop, can fail as well. That call arrives
        // after the reset and onWriteFailed drops it; stopRecording has by then read the failure
        // from the tap.
        QMetaObject::invokeMethod(
            this, [this, id, message] { callSafely(logger, "write failed", [&] { onWriteFailed(id, message); }); },
            Qt::QueuedConnection);
    };
    auto tap = std::make_shared<RecorderTap>(input.sampleRate, input.channelCount, writer, player, m_onAudioBuffer,
                                             std::move(writeError));
    // Set before the stream starts, so that the first block is not taken at the tap's initial gain
    // of 1.0.
    tap->setGain(gain);
    holder->tap = tap;

    if (!stream->start(&error)) {
        printLine(prefix + QStringLiteral("Engine start failed: ") + error);
        // The holder has no lock, so the stream must be stopped before the tap is taken out of it.
        // The registry has accepted the recording by now, so the undo goes through it and not
        // through a plain file removal.
        stream->stop();
        holder->tap.reset();
        writer->close();
        m_deps.registry->cancelRecording(id);
        throw RecordingError::recordingFailed();
    }
    m_player = player;
    setSystemAudioEnabled(player != nullptr);
    if (player)
        player->play();

    m_stream = std::move(stream);
    m_tap = tap;
    m_sampleRate = input.sampleRate;
    m_writer = writer;
    m_filePath = path;
    m_recordingId = id;
    // Taken after the stream has started, so the time spent opening the device does not count as
    // recorded.
    m_startTime = m_deps.scheduler->now();
    m_pausedDuration = Duration::zero();
    m_pauseStart.reset();
    m_inputLost = false;
    m_writeFailed = false;
    // Announced after id, path and start time are in place: a slot that reads them on stateChanged
    // sees this recording.
    setState(State::recording);
    setDuration(0);
    startTimer();

    const QString systemAudio = withSystemAudio ? QStringLiteral("true") : QStringLiteral("false");
    printLine(prefix + QStringLiteral("Recording started with ") + decimalText(gain) +
              QStringLiteral("x gain, systemAudio=") + systemAudio);
    breadcrumb(QStringLiteral("Recording started"),
               {{QStringLiteral("gain"), decimalText(gain)}, {QStringLiteral("systemAudio"), systemAudio}});
    return QUrl::fromLocalFile(path);
}

void AudioRecorder::pause()
{
    if (m_state != State::recording || !m_stream)
        return;
    // The tap drops frames while held, so a device that keeps delivering
    // cannot put paused time into the file.
    m_tap->setHeld(true);
    QString error;
    // A failed suspend does not undo the pause; the held tap is enough to keep the file still.
    if (!m_stream->suspend(&error))
        printLine(prefix + QStringLiteral("Input did not pause, dropping its audio: ") + error);
    setState(State::paused);
    // From here on elapsedSeconds subtracts the open pause, so the elapsed time stands still until
    // resume.
    m_pauseStart = m_deps.scheduler->now();
    stopTimer();
}

bool AudioRecorder::resume()
{
    if (m_state != State::paused || !m_stream)
        return false;
    QString error;
    // The input is restarted before any pause bookkeeping changes, so a failure has nothing to
    // roll back.
    if (!m_stream->resume(&error)) {
        // Still paused: the pause goes on and its time stays out of the duration.
        printLine(prefix + QStringLiteral("Resume failed, still paused: ") + error);
        breadcrumb(QStringLiteral("Recording resume failed"), {{QStringLiteral("error"), error}});
        Q_EMIT resumeFailed(error);
        return false;
    }
    // Folds the finished pause into the total: paused at 10 s and resumed at 25 s adds 15 s.
    if (m_pauseStart) {
        m_pausedDuration += m_deps.scheduler->now() - *m_pauseStart;
        m_pauseStart.reset();
    }
    // Released after the restart has succeeded; frames delivered before this line are still
    // dropped.
    m_tap->setHeld(false);
    if (m_systemAudioEnabled && m_player)
        m_player->play();
    setState(State::recording);
    startTimer();
    return true;
}

// Needs m_startTime to be set; both callers check it. Started at 100 s with 15 s of finished
// pauses and a pause open since 150 s, a call at 160 s gives 160 - 100 - 15 - 10 = 35 s.
double AudioRecorder::elapsedSeconds() const
{
    const MonotonicTime now = m_deps.scheduler->now();
    Duration paused = m_pausedDuration;
    if (m_pauseStart)
        paused += now - *m_pauseStart;
    return std::max(0.0, seconds(now - *m_startTime - paused));
}

std::optional<AudioRecorder::StopResult> AudioRecorder::stopRecording()
{
    if (!m_stream || !m_filePath || !m_recordingId)
        return std::nullopt;
    // Read before the stream is stopped, so the time that stopping takes stays out of the length.
    const double durationSeconds = m_startTime ? elapsedSeconds() : m_duration;

    m_stream->stop();
    // The stream is quiet now: the last partial block goes out from here.
    m_tap->finish();
    // Read after finish(), whose last write may fail or add frames, and before tearDownGraph drops
    // the tap. Id, path and the lost-input flag are copied too, because resetState clears them
    // before the result is built.
    const bool truncated = m_tap->writeFailed();
    const QString writeError = truncated ? m_tap->writeError() : QString();
    const bool inputLost = m_inputLost;
    const qint64 framesWritten = m_tap->framesWritten();
    const QString path = *m_filePath;
    const QString id = *m_recordingId;
    // Calls stop() on the stream a second time, so a stream must accept that. It also closes the
    // writer, which has to happen before the file size is read below.
    tearDownGraph();

    double durationMs = durationSeconds * 1000.0;
    if (inputLost && m_sampleRate > 0) {
        // The clock ran on after the input ended; the file did not.
        durationMs = std::min(durationMs, double(framesWritten) * 1000.0 / m_sampleRate);
        printLine(prefix + QStringLiteral("Input ended early: the file holds ") + decimalText(durationMs) +
                  QStringLiteral("ms"));
    }
    if (truncated && m_sampleRate > 0) {
        // Say what the file holds, not what the clock saw.
        durationMs = std::min(durationMs, double(framesWritten) * 1000.0 / m_sampleRate);
        printLine(prefix + QStringLiteral("Recording truncated: the file holds ") + decimalText(durationMs) +
                  QStringLiteral("ms"));
        breadcrumb(QStringLiteral("Recording truncated by a write failure"),
                   {{QStringLiteral("durationMs"), durationMs}});
    }
    printLine(prefix + QStringLiteral("Stopped. duration=") + decimalText(durationMs) +
              QStringLiteral("ms systemAudio=") +
              (m_systemAudioEnabled ? QStringLiteral("true") : QStringLiteral("false")));
    const QFileInfo info(path);
    if (info.exists())
        printLine(prefix + QStringLiteral("File size: %1 bytes").arg(info.size()));
    resetState();
    breadcrumb(QStringLiteral("Recording stopped"), {{QStringLiteral("durationMs"), durationMs}});
    return StopResult{id, QUrl::fromLocalFile(path), durationMs, truncated, writeError, inputLost};
}

// Works while recording and while paused. The tap's last partial block is not flushed, so neither
// the file nor the hook gets it.
void AudioRecorder::cancelRecording()
{
    if (!m_stream)
        return;
    const std::optional<QString> id = m_recordingId;
    const std::optional<QString> path = m_filePath;
    // Closes the file before the registry or the removal below deals with the recording.
    tearDownGraph();
    if (id)
        m_deps.registry->cancelRecording(*id);
    else if (path)
        QFile::remove(*path);
    resetState();
    breadcrumb(QStringLiteral("Recording cancelled"));
}

// The stream stops before the tap and the writer go, because the capture thread uses both. Each
// step tolerates a missing part, so the destructor can call this with no recording set up. It
// emits no signals and leaves id, path and player for resetState.
void AudioRecorder::tearDownGraph()
{
    if (m_player)
        m_player->stop();
    if (m_stream)
        m_stream->stop();
    m_stream.reset();
    m_tap.reset();
    if (m_writer)
        m_writer->close();
    m_writer.reset();
}

void AudioRecorder::resetState()
{
    stopTimer();
    m_stream.reset();
    m_tap.reset();
    m_player.reset();
    setSystemAudioEnabled(false);
    m_filePath.reset();
    m_recordingId.reset();
    setState(State::idle);
    setDuration(0);
    m_startTime.reset();
    m_pausedDuration = Duration::zero();
    m_pauseStart.reset();
    m_inputLost = false;
    m_writeFailed = false;
}

// Only notes the loss: state and timer go on until someone stops, and stopRecording then shortens
// the duration. The id check drops word of recording A that is delivered while B runs.
void AudioRecorder::onInputEnded(const QString &id, const QString &error)
{
    // A late word about a recording that is already over.
    if (!m_stream || m_recordingId != id || m_inputLost)
        return;
    // Set before the signal, so a slot that stops the recording at once gets a result with
    // inputLost true.
    m_inputLost = true;
    printLine(prefix + QStringLiteral("Input ended during the recording: ") + error);
    breadcrumb(QStringLiteral("Recording input ended"), {{QStringLiteral("error"), error}});
    Q_EMIT inputEnded(error);
}

void AudioRecorder::onWriteFailed(const QString &id, const QString &error)
{
    // A late word about a recording that is already over.
    if (!m_stream || m_recordingId != id || m_writeFailed)
        return;
    // Serves to ignore repeats; the truncated flag of the result comes from the tap instead.
    m_writeFailed = true;
    breadcrumb(QStringLiteral("Recording write failed"), {{QStringLiteral("error"), error}});
    Q_EMIT writeFailed(error);
}

void AudioRecorder::startTimer()
{
    // tick() arms the timer again at its end, so skipping that call ends the updates.
    m_timer->start(tickInterval, [this] { tick(); });
}

void AudioRecorder::stopTimer()
{
    m_timer->stop();
}

void AudioRecorder::tick()
{
    // Ends the updates when no recording runs; elapsedSeconds would otherwise read an empty start
    // time.
    if (!m_startTime)
        return;
    // Taken from the clock rather than by adding intervals, so late ticks cause no drift.
    setDuration(elapsedSeconds());
    // The limit is 5400 s of recorded time, pauses excluded. The published duration then stands
    // still until a resume arms the timer again, but stopRecording still measures the full length
    // from the clock.
    if (m_duration >= maxDuration) {
        stopTimer();
        // Stopping is the hook's business; without one the recording goes on.
        if (m_onMaxDurationReached)
            m_onMaxDurationReached();
        return;
    }
    startTimer();
}

void AudioRecorder::setState(State state)
{
    if (m_state == state)
        return;
    // Stored before the signal, so slots that ask the recorder read the new value; the two setters
    // below do the same.
    m_state = state;
    Q_EMIT stateChanged(state);
}

void AudioRecorder::setDuration(double duration)
{
    // Exact comparison is enough here: it only suppresses repeats of the same value, such as a
    // second reset to 0.
    if (m_duration == duration)
        return;
    m_duration = duration;
    Q_EMIT durationChanged(duration);
}

void AudioRecorder::setSystemAudioEnabled(bool enabled)
{
    if (m_systemAudioEnabled == enabled)
        return;
    m_systemAudioEnabled = enabled;
    Q_EMIT systemAudioEnabledChanged(enabled);
}

void AudioRecorder::breadcrumb(const QString &message, const QVariantMap &data)
{
    telemetry::Breadcrumb crumb;
    crumb.level = telemetry::Breadcrumb::Level::Info;
    crumb.category = QStringLiteral("recording");
    crumb.message = message;
    crumb.data = data;
    m_deps.crashReporter->addBreadcrumb(crumb);
}

} // namespace zelm::recording

#include "moc_AudioRecorder.cpp"

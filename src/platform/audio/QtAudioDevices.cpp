/*
 * Provides microphone capture through Qt Multimedia and hands out PulseAppsMonitor for the other
 * applications' sound. An input stream keeps its QAudioSource, device list and timer on a capture
 * thread of its own, and its public methods run their work there through onThread(), waiting for
 * it to finish. Arriving bytes are gathered into whole frames, turned into floats and passed to
 * the frames callback. A source that stops by itself and a device missing from the list both lead
 * to ended(), which reports the loss once.
 */
#include "platform/audio/QtAudioDevices.h"

#include "platform/audio/PulseAppsMonitor.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>


namespace zelm::platform {

namespace {

const Logger logger("audio");

// The longest a removed device normally goes unnoticed when the system does not announce the
// change.
constexpr std::chrono::milliseconds deviceWatchInterval{500};

QString describe(QAudio::Error error)
{
    switch (error) {
    case QAudio::NoError:
        return QStringLiteral("no error");
    case QAudio::OpenError:
        return QStringLiteral("the audio device could not be opened");
    case QAudio::IOError:
        return QStringLiteral("the audio device failed while reading");
    case QAudio::UnderrunError:
        return QStringLiteral("audio underrun");
    case QAudio::FatalError:
        return QStringLiteral("the audio device is not usable");
    }
    // Reached only by a value outside the cases above.
    return QStringLiteral("unknown audio error");
}

// A QAudioSource lives on its own thread, so its buffers are delivered there
// and never wait for a busy main thread.
class QtInputStream final : public AudioCaptureStream {
public:
    // A null device or one without a usable format leaves m_source null, the format's rate at 0
    // and the thread unstarted; start() then fails with "no audio input".
    QtInputStream(const QAudioDevice &device, AudioFramesCallback onFrames, AudioStreamEndedCallback onEnded)
        : m_onFrames(std::move(onFrames)), m_onEnded(std::move(onEnded)), m_deviceId(device.id())
    {
        if (device.isNull())
            return;
        QAudioFormat wanted = device.preferredFormat();
        if (wanted.sampleRate() <= 0 || wanted.channelCount() <= 0)
            return;
        // Float can be copied straight through. A device that does not take it is asked for 16-bit
        // samples, which readAvailable() converts.
        wanted.setSampleFormat(QAudioFormat::Float);
        if (!device.isFormatSupported(wanted))
            wanted.setSampleFormat(QAudioFormat::Int16);
        m_qtFormat = wanted;
        m_format = {wanted.sampleRate(), wanted.channelCount()};

        m_thread.setObjectName(QStringLiteral("audio-capture"));
        m_thread.start();
        // Stands for the capture thread: onThread() sends its calls to this object, and it is the
        // parent of the source, device list and timer, so deleting it deletes them.
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        // These objects belong to the thread that creates them, so they are made on the capture
        // thread. Capturing by reference works because the call blocks until the lambda is done.
        onThread([&] {
            m_source = new QAudioSource(device, m_qtFormat, m_context);
            // A 100 ms device buffer; the recorder gathers what arrives into its own blocks.
            m_source->setBufferSize(m_qtFormat.bytesForDuration(100'000));
            // The source stops by itself when the sound server fails.
            connectGuarded(m_source, &QAudioSource::stateChanged, m_context, logger, "QtInputStream::stateChanged",
                           [this](QAudio::State state) {
                               // Our own stop() leads here too, but m_stopped is already set by
                               // then and ended() ignores it.
                               if (state != QAudio::StoppedState)
                                   return;
                               const QAudio::Error error = m_source->error();
                               ended(error == QAudio::NoError ? QStringLiteral("the audio input stopped")
                                                              : describe(error));
                           });
            // The sound server moves the stream of a removed device to
            // another source (often a silent monitor) without a word to the
            // source: this input is gone all the same. The device list is
            // not always announced, so it is also looked at while running.
            auto *devices = new QMediaDevices(m_context);
            connectGuarded(devices, &QMediaDevices::audioInputsChanged, m_context, logger,
                           "QtInputStream::audioInputsChanged", [this] { checkDevicePresent(); });
            // Runs only between start() and stop().
            m_deviceWatch = new QTimer(m_context);
            m_deviceWatch->setInterval(deviceWatchInterval);
            connectGuarded(m_deviceWatch, &QTimer::timeout, m_context, logger, "QtInputStream::deviceWatch",
                           [this] { checkDevicePresent(); });
        });
    }

    ~QtInputStream() override
    {
        // Without a context the thread was never started, so there is nothing to take down.
        if (!m_context)
            return;
        stop();
        onThread([&] {
            // Deleted on its own thread, as its children must not be destroyed while that thread
            // may be handling their events.
            delete m_context;
            m_context = nullptr;
        });
        m_thread.quit();
        // The thread must have finished before the QThread member is destroyed.
        m_thread.wait();
    }

    AudioStreamFormat format() const override { return m_format; }

    bool start(QString *error) override
    {
        if (!m_source) {
            if (error)
                *error = QStringLiteral("no audio input");
            return false;
        }
        bool ok = false;
        onThread([&] {
            // An incomplete frame left over from an earlier run would shift every sample of this
            // one.
            m_pending.clear();
            m_endReported = false;
            // Called without a device of ours, the source returns one that it owns and that we
            // read from when it signals data.
            m_io = m_source->start();
            if (!m_io || m_source->error() != QAudio::NoError) {
                if (error)
                    *error = describe(m_source->error());
                m_source->stop();
                m_io = nullptr;
                return;
            }
            // Connected on each start, because stop() cuts the connection and lets go of the
            // device.
            connectGuarded(m_io.data(), &QIODevice::readyRead, m_context, logger, "QtInputStream::readyRead",
                           [this] { readAvailable(); });
            // Cleared only after success. Until then readAvailable(), checkDevicePresent() and
            // ended() do nothing, so a failed start is told through `error` alone.
            m_stopped.store(false);
            m_deviceWatch->start();
            ok = true;
        });
        return ok;
    }

    // The device watch goes on during a pause, so a microphone removed meanwhile is still
    // reported.
    bool suspend(QString *error) override { return changeState(true, error); }
    bool resume(QString *error) override { return changeState(false, error); }

    void stop() override
    {
        if (!m_source)
            return;
        // The call waits its turn behind any callback already running on the capture thread, which
        // is why none is running once stop() returns.
        onThread([&] {
            // Set before the source is stopped, or its change of state would be taken for a lost
            // device.
            m_stopped.store(true);
            m_deviceWatch->stop();
            if (m_io)
                QObject::disconnect(m_io.data(), nullptr, m_context, nullptr);
            m_io = nullptr;
            m_source->stop();
        });
    }

private:
    // Runs `fn` on the capture thread and waits for it. It must not be called from that thread,
    // and so not from the stream's callbacks: it would wait for itself forever.
    template <class F>
    void onThread(F &&fn)
    {
        QMetaObject::invokeMethod(m_context, guarded(logger, "QtInputStream::onThread", std::forward<F>(fn)),
                                  Qt::BlockingQueuedConnection);
    }

    // Success is judged by the state the source is in afterwards, since suspend() and resume()
    // return nothing.
    bool changeState(bool suspend, QString *error)
    {
        if (!m_source || !m_io) {
            if (error)
                *error = QStringLiteral("the audio input is not running");
            return false;
        }
        bool ok = false;
        onThread([&] {
            if (suspend)
                m_source->suspend();
            else
                m_source->resume();
            const QAudio::State state = m_source->state();
            // A resumed source with no data yet is idle, which counts as running.
            const bool expected = suspend ? state == QAudio::SuspendedState
                                          : (state == QAudio::ActiveState || state == QAudio::IdleState);
            // An underrun is only a gap in the data and does not make the change fail.
            if (m_source->error() != QAudio::NoError && m_source->error() != QAudio::UnderrunError) {
                if (error)
                    *error = describe(m_source->error());
            } else if (!expected) {
                if (error)
                    *error = QStringLiteral("the audio input did not change state");
            } else {
                ok = true;
            }
        });
        return ok;
    }

    // On the capture thread: a started stream ended without our stop. Said
    // once; no frames follow.
    void ended(const QString &why)
    {
        if (m_stopped.load() || m_endReported)
            return;
        // Both flags are set before the callback, so later timer ticks, state changes and data
        // stay silent until the next successful start().
        m_endReported = true;
        m_stopped.store(true);
        logger.warning(QStringLiteral("Audio input ended: ") + why);
        if (m_onEnded)
            m_onEnded(why);
    }

    void checkDevicePresent()
    {
        if (m_stopped.load())
            return;
        // Compared by id, as two devices may share a description.
        for (const QAudioDevice &input : QMediaDevices::audioInputs())
            if (input.id() == m_deviceId)
                return;
        ended(QStringLiteral("the microphone was removed"));
    }

    void readAvailable()
    {
        if (m_stopped.load() || !m_io)
            return;
        // A read may end in the middle of a frame, so bytes are collected here first.
        m_pending.append(m_io->readAll());
        const int frameBytes = m_qtFormat.bytesPerFrame();
        // For 16-bit stereo a frame is 4 bytes: 1026 bytes give 256 frames, 512 samples, and 2
        // bytes are left over.
        const qsizetype frames = m_pending.size() / frameBytes;
        if (frames == 0)
            return;
        const qsizetype samples = frames * m_format.channelCount;
        // Kept between calls, so its memory is reused once it has grown to the largest read.
        m_floats.resize(std::size_t(samples));
        if (m_qtFormat.sampleFormat() == QAudioFormat::Float) {
            std::memcpy(m_floats.data(), m_pending.constData(), std::size_t(samples) * sizeof(float));
        } else {
            // Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5; the highest value, 32767,
            // stays just below 1.0.
            const auto *in = reinterpret_cast<const qint16 *>(m_pending.constData());
            for (qsizetype i = 0; i < samples; ++i)
                m_floats[std::size_t(i)] = float(in[i]) / 32768.0f;
        }
        // Takes away only the whole frames; the start of the next one waits for more bytes.
        m_pending.remove(0, frames * frameBytes);
        if (m_onFrames)
            m_onFrames(m_floats.data(), frames);
    }

    AudioFramesCallback m_onFrames;
    AudioStreamEndedCallback m_onEnded;
    // The opened device, looked for in the current list by checkDevicePresent().
    QByteArray m_deviceId;
    // Capture thread only.
    bool m_endReported = false;
    QTimer *m_deviceWatch = nullptr;
    AudioStreamFormat m_format;
    QAudioFormat m_qtFormat;
    QThread m_thread;
    // Null when the device was not usable; the destructor goes by this.
    QObject *m_context = nullptr;
    QAudioSource *m_source = nullptr;
    // The source deletes it when the sound server fails under it.
    QPointer<QIODevice> m_io;
    QByteArray m_pending;
    std::vector<float> m_floats;
    // True whenever neither frames nor an end may be reported: before start(), after stop() and
    // after ended().
    std::atomic<bool> m_stopped{true};
};

} // namespace

// An empty list is also what makes hasInput() false.
QStringList QtAudioDevices::inputDeviceNames() const
{
    QStringList names;
    for (const QAudioDevice &device : QMediaDevices::audioInputs())
        names.append(device.description());
    return names;
}

std::unique_ptr<AudioCaptureStream> QtAudioDevices::openInput(AudioFramesCallback onFrames,
                                                              AudioStreamEndedCallback onEnded,
                                                              const QByteArray &deviceId)
{
    QAudioDevice chosen = QMediaDevices::defaultAudioInput();
    if (!deviceId.isEmpty()) {
        // An id that matches no device leaves this null, so the caller gets a stream that cannot
        // start and not the default input in its place.
        chosen = {};
        for (const QAudioDevice &device : QMediaDevices::audioInputs()) {
            if (device.id() == deviceId)
                chosen = device;
        }
    }
    return std::make_unique<QtInputStream>(chosen, std::move(onFrames), std::move(onEnded));
}

std::unique_ptr<AudioCaptureStream> QtAudioDevices::openOutputMonitor(AudioFramesCallback onFrames,
                                                                      AudioStreamEndedCallback onEnded)
{
    // Nothing is connected yet; the sound server is first contacted in start().
    return std::make_unique<PulseAppsMonitor>(std::move(onFrames), std::move(onEnded));
}

AudioDevices &AudioDevices::system()
{
    // Created at the first call and shared by all callers; the language guarantees a single
    // construction even with several threads.
    static QtAudioDevices devices;
    return devices;
}

} // namespace zelm::platform

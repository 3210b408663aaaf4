/*
 * Replaces audio hardware and the recording store with objects the tests can steer and inspect.
 * Opening a device puts the recorder's callbacks into a shared Control and returns a FakeStream
 * that works on it; deliver then passes frames to the callback on the caller's thread. The
 * registry notes its calls and maps ids to files in a real folder.
 */
#pragma once

#include "platform/audio/AudioCapture.h"
#include "recording/capture/RecordingRegistry.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <mutex>
#include <vector>

namespace zelm::recording::test {

// A capture stream the test feeds by hand (or from a thread of its own).
class FakeStream final : public platform::AudioCaptureStream {
public:
    // Shared between the test and the stream, so the test can set errors beforehand and still read
    // the counters after the recorder has destroyed the stream.
    struct Control {
        platform::AudioStreamFormat format{48000, 1};
        QString startError;   // non-empty: start fails with it
        QString resumeError;  // non-empty: resume fails with it
        bool suspendFails = false;
        std::atomic<bool> running{false};
        std::atomic<int> starts{0};
        platform::AudioFramesCallback onFrames;
        platform::AudioStreamEndedCallback onEnded;
        // Held while onFrames runs, which lets stop() wait for a delivery in progress.
        std::mutex deliverLock;

        // Delivers like the device: only while running.
        void deliver(const float *frames, qsizetype count)
        {
            std::lock_guard lock(deliverLock);
            if (running.load() && onFrames)
                onFrames(frames, count);
        }
        void deliver(const std::vector<float> &interleaved)
        {
            // The callback counts frames, not floats: 8192 values in stereo are 4096 frames. The
            // max keeps a format of 0 channels from dividing by zero.
            deliver(interleaved.data(), qsizetype(interleaved.size()) / std::max(1, format.channelCount));
        }
    };

    explicit FakeStream(std::shared_ptr<Control> control) : m_control(std::move(control)) {}
    ~FakeStream() override { stop(); }

    platform::AudioStreamFormat format() const override { return m_control->format; }
    bool start(QString *error) override
    {
        // Counted before the error check, so failed attempts are included.
        ++m_control->starts;
        if (!m_control->startError.isEmpty()) {
            *error = m_control->startError;
            return false;
        }
        m_control->running.store(true);
        return true;
    }
    // A refusal leaves the stream running. Unlike stop(), this takes no lock, so a delivery
    // already under way may finish after it returns.
    bool suspend(QString *error) override
    {
        if (m_control->suspendFails) {
            *error = QStringLiteral("suspend refused");
            return false;
        }
        m_control->running.store(false);
        return true;
    }
    bool resume(QString *error) override
    {
        if (!m_control->resumeError.isEmpty()) {
            *error = m_control->resumeError;
            return false;
        }
        m_control->running.store(true);
        return true;
    }
    // Must not be called from inside onFrames: deliver holds the same lock, which is not
    // recursive.
    void stop() override
    {
        // Like the real streams: when stop returns no callback runs.
        std::lock_guard lock(m_control->deliverLock);
        m_control->running.store(false);
    }

private:
    std::shared_ptr<Control> m_control;
};

class FakeAudioDevices final : public platform::AudioDevices {
public:
    // One control per direction, reused by each open, so a later open takes over the callbacks of
    // the earlier one.
    std::shared_ptr<FakeStream::Control> input = std::make_shared<FakeStream::Control>();
    std::shared_ptr<FakeStream::Control> monitor = std::make_shared<FakeStream::Control>();
    QStringList names{QStringLiteral("Built-in Microphone")};
    int monitorsOpened = 0;

    QStringList inputDeviceNames() const override { return names; }
    std::unique_ptr<platform::AudioCaptureStream> openInput(platform::AudioFramesCallback onFrames,
                                                            platform::AudioStreamEndedCallback onEnded,
                                                            const QByteArray &) override
    {
        input->onFrames = std::move(onFrames);
        input->onEnded = std::move(onEnded);
        return std::make_unique<FakeStream>(input);
    }
    std::unique_ptr<platform::AudioCaptureStream> openOutputMonitor(platform::AudioFramesCallback onFrames,
                                                                    platform::AudioStreamEndedCallback onEnded) override
    {
        ++monitorsOpened;
        monitor->onFrames = std::move(onFrames);
        monitor->onEnded = std::move(onEnded);
        return std::make_unique<FakeStream>(monitor);
    }
};

// Stands in for the local recording store: files in `folder`, calls noted.
class FakeRegistry final : public RecordingRegistry {
public:
    struct Begun {
        QString id;
        QString path;
        double sampleRate;
    };

    explicit FakeRegistry(QString folderPath) : folder(std::move(folderPath)) {}

    QString folder;
    std::vector<Begun> begun;
    std::vector<QString> cancelled;

    QString newRecordingPath(const QString &id) override { return folder + QLatin1Char('/') + id + QStringLiteral(".wav"); }
    bool refuseBegin = false;
    bool beginRecording(const QString &id, const QString &filePath, double sampleRate) override
    {
        // Noted before the answer, so a refused entry can be found in begun too.
        begun.push_back({id, filePath, sampleRate});
        return !refuseBegin;
    }
    void cancelRecording(const QString &id) override
    {
        cancelled.push_back(id);
        // The path is built again from the current folder, so a folder changed since the begin
        // would miss the file.
        QFile::remove(newRecordingPath(id));
    }
};

} // namespace zelm::recording::test

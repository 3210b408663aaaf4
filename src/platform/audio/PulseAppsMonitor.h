#pragma once

#include "platform/audio/AudioCapture.h"

#include <QString>

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

namespace zelm::platform {

// What the computer plays on its default output, without this application's
// own sound: the sound server (PulseAudio, or PipeWire's Pulse server)
// monitors each other application's playback stream there on its own, and those are mixed here into
// one 48 kHz mono stream at the pace of real time. Streams of this process
// and of its web engine's helper processes are left out. Frames
// arrive on the server connection's thread, one call at a time, in order;
// while nothing else plays, none arrive.
class PulseAppsMonitor final : public AudioCaptureStream {
public:
    static constexpr int rate = 48000;
    // A stream joins the mix once this much of it is queued, so that the
    // server's delivery jitter never starves it mid-sound.
    static constexpr qsizetype primeFrames = rate / 10;
    // Beyond this a stream has run ahead of our clock: it catches up.
    static constexpr qsizetype maxQueuedFrames = rate / 2;

    PulseAppsMonitor(AudioFramesCallback onFrames, AudioStreamEndedCallback onEnded);
    ~PulseAppsMonitor() override;

    AudioStreamFormat format() const override { return {rate, 1}; }
    bool start(QString *error) override;
    bool suspend(QString *error) override;
    bool resume(QString *error) override;
    void stop() override;

    // True when `pid` is this process or one of its web engine's helpers.
    static bool isOwnProcess(long pid);

private:
    struct Source;

    static void contextChanged(pa_context *context, void *self);
    static void sinkInputEvent(pa_context *context, pa_subscription_event_type_t type, std::uint32_t index, void *self);
    static void sinkInputListed(pa_context *context, const pa_sink_input_info *info, int eol, void *self);
    static void defaultOutputFound(pa_context *context, const pa_sink_info *info, int eol, void *self);
    static void readable(pa_stream *stream, std::size_t bytes, void *source);
    static void streamChanged(pa_stream *stream, void *source);

    void lookForDefaultOutput();
    void follow(const pa_sink_input_info &info);
    void drop(std::uint32_t sinkInput);
    void mix();
    // Sums the next `frames` of every stream in the mix and hands them on.
    void deliver(qint64 frames);
    void release();

    AudioFramesCallback m_onFrames;
    AudioStreamEndedCallback m_onEnded;
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    // By sink input; touched on the connection's thread (or under its lock).
    std::map<std::uint32_t, std::unique_ptr<Source>> m_sources;
    std::uint32_t m_defaultOutput = PA_INVALID_INDEX;
    std::chrono::steady_clock::time_point m_clockStart;
    qint64 m_written = 0;
    bool m_clockRunning = false;
    bool m_started = false;
    bool m_stopping = false;
    bool m_endReported = false;
    std::atomic<bool> m_suspended{false};
};

} // namespace zelm::platform

#pragma once

#include <QtGlobal>

#include <mutex>
#include <vector>

namespace zelm::recording {

// Where system-audio buffers (48 kHz, one channel, float) enter the
// recorder's mix. The capture's thread schedules buffers; the recorder's
// capture thread takes them out resampled to the microphone's rate and adds
// them at unity volume. Starved, it adds nothing (silence); overfed (the two
// clocks drift), it drops the oldest audio beyond two seconds.
class SystemAudioPlayer {
public:
    static constexpr int sampleRate = 48000;
    static constexpr qsizetype maxQueued = 2 * sampleRate;

    // Any thread. Copies the samples.
    void scheduleBuffer(const float *samples, qsizetype frames);
    // Main thread: start taking buffers out; stop drops what is queued.
    void play();
    void stop();
    bool isPlaying() const;

    // Adds the next `frames` output frames at `outputRate` into `mix`.
    // Returns how many frames received system audio.
    qsizetype mixInto(float *mix, qsizetype frames, int outputRate);

    qsizetype queuedFrames() const;

private:
    mutable std::mutex m_lock;
    std::vector<float> m_queue;
    qsizetype m_read = 0;   // first unread sample in m_queue
    double m_phase = 0.0;   // fractional position past m_read
    bool m_playing = false;
};

} // namespace zelm::recording

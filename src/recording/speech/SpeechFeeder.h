#pragma once

#include <QtGlobal>

#include <cstdint>
#include <memory>

namespace zelm::recording {

class SpeechAudioQueue;

// The writing end of a transcription session, handed to a capture tap. Takes
// mono 16-bit PCM at the buffer's own sample rate; safe to call from the
// capture thread, one call at a time, and never waits for the recogniser.
// Copies are cheap and share the session; after the session has stopped or
// been cancelled, appended audio is discarded.
class SpeechFeeder {
public:
    explicit SpeechFeeder(std::shared_ptr<SpeechAudioQueue> queue);

    void append(const qint16 *samples, qsizetype count, int sampleRate) const;
    // So a feeder can be installed directly as a per-buffer hook.
    void operator()(const qint16 *samples, qsizetype count, int sampleRate) const
    {
        append(samples, count, sampleRate);
    }

    // Buffers thrown away because the recogniser fell too far behind (the
    // oldest go first), and buffers refused as unusable (no samples, or a
    // sample rate that is not positive).
    std::uint64_t droppedBuffers() const;
    std::uint64_t refusedBuffers() const;

private:
    std::shared_ptr<SpeechAudioQueue> m_queue;
};

} // namespace zelm::recording

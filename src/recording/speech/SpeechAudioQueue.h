#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace zelm::recording {

// One captured buffer waiting for the recogniser.
struct SpeechAudioChunk {
    std::vector<qint16> samples;
    int sampleRate = 0;
};

// Between the capture tap (one producer) and the recogniser's thread (one
// consumer). Bounded by the duration of audio it holds: a push never waits,
// and when the recogniser falls behind the oldest audio goes first.
class SpeechAudioQueue {
public:
    explicit SpeechAudioQueue(std::chrono::milliseconds capacity);

    // Copies the samples. Refuses empty buffers and rates that are not
    // positive; does nothing once the queue is closed.
    void push(const qint16 *samples, qsizetype count, int sampleRate);
    // Waits for the next buffer. Empty once the queue is closed and drained,
    // or at once after abort.
    std::optional<SpeechAudioChunk> pop();
    // End of input: what is queued is still handed out.
    void close();
    // Drops what is queued and wakes the consumer.
    void abort();

    bool isAborted() const;
    std::uint64_t droppedBuffers() const { return m_dropped.load(std::memory_order_relaxed); }
    std::uint64_t refusedBuffers() const { return m_refused.load(std::memory_order_relaxed); }
    std::size_t queuedBuffers() const;

private:
    static std::int64_t microseconds(qsizetype count, int sampleRate);

    const std::int64_t m_capacityUs;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<SpeechAudioChunk> m_chunks;
    std::int64_t m_queuedUs = 0;
    bool m_closed = false;
    bool m_aborted = false;
    std::atomic<std::uint64_t> m_dropped{0};
    std::atomic<std::uint64_t> m_refused{0};
};

} // namespace zelm::recording

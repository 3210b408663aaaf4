/*
 * Holds captured audio in arrival order under one mutex and measures it in microseconds of sound,
 * not in buffers. Whatever adds or removes a chunk also adjusts m_queuedUs, so it stays the sum of
 * the lengths held. Ending is permanent: close lets pop drain the rest, while abort discards it.
 */
#include "recording/speech/SpeechAudioQueue.h"

#include <algorithm>

namespace zelm::recording {

SpeechAudioQueue::SpeechAudioQueue(std::chrono::milliseconds capacity)
    : m_capacityUs(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::microseconds>(capacity).count()))
{
}

std::int64_t SpeechAudioQueue::microseconds(qsizetype count, int sampleRate)
{
    // Widened before multiplying to keep the product in 64 bits: 1600 samples at 16000 Hz give
    // 100000. Push and removal round alike, so the total returns to zero.
    return std::int64_t(count) * 1'000'000 / sampleRate;
}

void SpeechAudioQueue::push(const qint16 *samples, qsizetype count, int sampleRate)
{
    if (samples == nullptr || count <= 0 || sampleRate <= 0) {
        m_refused.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    SpeechAudioChunk chunk{std::vector<qint16>(samples, samples + count), sampleRate};
    const std::int64_t length = microseconds(count, sampleRate);
    // Dropped buffers are freed outside the lock.
    std::deque<SpeechAudioChunk> dropped;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_aborted)
            return;
        // With a capacity of 1000 ms and ten 100 ms buffers queued, another 100 ms evicts one. A
        // buffer longer than the whole capacity empties the queue and is still accepted.
        while (!m_chunks.empty() && m_queuedUs + length > m_capacityUs) {
            m_queuedUs -= microseconds(qsizetype(m_chunks.front().samples.size()), m_chunks.front().sampleRate);
            dropped.push_back(std::move(m_chunks.front()));
            m_chunks.pop_front();
        }
        m_chunks.push_back(std::move(chunk));
        m_queuedUs += length;
    }
    if (!dropped.empty())
        m_dropped.fetch_add(dropped.size(), std::memory_order_relaxed);
    m_ready.notify_one();
}

std::optional<SpeechAudioChunk> SpeechAudioQueue::pop()
{
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [this] { return m_aborted || m_closed || !m_chunks.empty(); });
    // After close this is reached with chunks left until the queue is drained, and only then
    // reports the end.
    if (m_aborted || m_chunks.empty())
        return std::nullopt;
    SpeechAudioChunk chunk = std::move(m_chunks.front());
    m_chunks.pop_front();
    m_queuedUs -= microseconds(qsizetype(chunk.samples.size()), chunk.sampleRate);
    return chunk;
}

void SpeechAudioQueue::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_ready.notify_all();
}

void SpeechAudioQueue::abort()
{
    std::deque<SpeechAudioChunk> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_aborted = true;
        m_closed = true;
        dropped.swap(m_chunks);
        m_queuedUs = 0;
    }
    m_ready.notify_all();
}

bool SpeechAudioQueue::isAborted() const
{
    std::lock_guard lock(m_mutex);
    return m_aborted;
}

std::size_t SpeechAudioQueue::queuedBuffers() const
{
    std::lock_guard lock(m_mutex);
    return m_chunks.size();
}

} // namespace zelm::recording

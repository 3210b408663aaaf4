/*
 * Holds system audio between the thread that captures it and the thread that mixes it, with one
 * lock around all shared state. Buffers are appended to a vector, and m_read marks where the
 * unread part begins, so taking samples out only moves an index. Samples are taken out only
 * between play and stop, but buffers queue up before play as well.
 */
#include "recording/capture/SystemAudioPlayer.h"

#include <algorithm>
#include <cmath>

namespace zelm::recording {

void SystemAudioPlayer::scheduleBuffer(const float *samples, qsizetype frames)
{
    if (frames <= 0)
        return;
    std::lock_guard lock(m_lock);
    m_queue.insert(m_queue.end(), samples, samples + frames);
    const qsizetype queued = qsizetype(m_queue.size()) - m_read;
    if (queued > maxQueued) {
        // With 100000 samples waiting, m_read moves on by 4000 and 96000 remain. The phase
        // belonged to the skipped position, so it restarts.
        m_read += queued - maxQueued;
        m_phase = 0.0;
    }
    // Compact once the consumed part dominates, so memory stays bounded.
    if (m_read > maxQueued) {
        m_queue.erase(m_queue.begin(), m_queue.begin() + m_read);
        m_read = 0;
    }
}

void SystemAudioPlayer::play()
{
    std::lock_guard lock(m_lock);
    m_playing = true;
}

void SystemAudioPlayer::stop()
{
    std::lock_guard lock(m_lock);
    m_playing = false;
    m_queue.clear();
    m_read = 0;
    m_phase = 0.0;
}

bool SystemAudioPlayer::isPlaying() const
{
    std::lock_guard lock(m_lock);
    return m_playing;
}

qsizetype SystemAudioPlayer::queuedFrames() const
{
    std::lock_guard lock(m_lock);
    return qsizetype(m_queue.size()) - m_read;
}

qsizetype SystemAudioPlayer::mixInto(float *mix, qsizetype frames, int outputRate)
{
    if (outputRate <= 0 || frames <= 0)
        return 0;
    std::lock_guard lock(m_lock);
    if (!m_playing)
        return 0;
    // Valid only under the lock, since an insert may move the vector's storage.
    const float *queue = m_queue.data() + m_read;
    const qsizetype available = qsizetype(m_queue.size()) - m_read;
    qsizetype written = 0;
    if (outputRate == sampleRate) {
        written = std::min(frames, available);
        for (qsizetype i = 0; i < written; ++i)
            mix[i] += queue[i];
        m_read += written;
        return written;
    }
    // Linear interpolation between neighbouring input samples; the phase
    // carries over to the next call so block edges leave no seam.
    const double step = double(sampleRate) / double(outputRate);
    double position = m_phase;
    for (; written < frames; ++written) {
        const auto index = qsizetype(position);
        // Interpolation needs the right-hand neighbour too, so the last sample stays queued until
        // more arrives.
        if (index + 1 >= available)
            break;
        const auto fraction = float(position - double(index));
        mix[written] += queue[index] + (queue[index + 1] - queue[index]) * fraction;
        position += step;
    }
    // At 96000 Hz the step is 0.5: three frames read positions 0, 0.5 and 1.0 and end at 1.5, so
    // one sample is consumed and 0.5 carries over. With steps above 1 the position can pass the
    // queue's end; the cap keeps m_read inside it and the phase then restarts at 0.
    const auto consumed = qsizetype(std::floor(position));
    const qsizetype advance = std::min(consumed, available);
    m_read += advance;
    m_phase = position - double(advance);
    if (m_phase < 0.0 || m_phase >= 1.0)
        m_phase = 0.0;
    return written;
}

} // namespace zelm::recording

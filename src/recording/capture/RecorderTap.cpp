/*
 * Cuts buffers of any length into fixed blocks, then mixes, converts, writes and hands on each
 * block. onFrames fills m_block and emitBlock empties it; finish pushes out the remainder. Both
 * use the same unlocked buffers, so finish must wait until the stream is quiet.
 */
#include "recording/capture/RecorderTap.h"

#include "recording/capture/PcmConversion.h"
#include "recording/capture/SystemAudioPlayer.h"
#include "recording/capture/WavWriter.h"

#include <algorithm>

namespace zelm::recording {

RecorderTap::RecorderTap(int sampleRate, int channels, std::shared_ptr<WavWriter> writer,
                         std::shared_ptr<SystemAudioPlayer> player, std::shared_ptr<AudioBufferHookSlot> hook,
                         ErrorSink onWriteError)
    : m_sampleRate(sampleRate)
    , m_channels(std::max(1, channels))
    , m_writer(std::move(writer))
    , m_player(std::move(player))
    , m_hook(std::move(hook))
    , m_onWriteError(std::move(onWriteError))
    , m_block(std::size_t(blockFrames), 0.0f)
    , m_samples(std::size_t(blockFrames), 0)
{
}

void RecorderTap::onFrames(const float *interleaved, qsizetype frames)
{
    // A partial block from before the pause is kept and filled up after it.
    if (m_held.load())
        return;
    const float gain = m_gain.load();
    while (frames > 0) {
        // With 4000 frames held and 1000 arriving, 96 complete the block and 904 begin the next.
        const qsizetype take = std::min(frames, blockFrames - m_filled);
        downmixToMono(interleaved, take, m_channels, gain, m_block.data() + m_filled);
        m_filled += take;
        interleaved += take * m_channels;
        frames -= take;
        if (m_filled == blockFrames)
            emitBlock();
    }
}

void RecorderTap::finish()
{
    if (m_filled > 0)
        emitBlock();
}

void RecorderTap::emitBlock()
{
    const qsizetype frames = m_filled;
    m_filled = 0;
    if (m_player)
        m_player->mixInto(m_block.data(), frames, m_sampleRate);
    floatToInt16(m_block.data(), frames, m_samples.data());
    if (m_writer && !m_writeFailed.load()) {
        QString error;
        if (m_writer->append(m_samples.data(), frames, &error)) {
            m_framesWritten.fetch_add(frames);
        } else {
            // The text is stored before the atomic flag, so whoever sees the flag set finds the
            // message complete.
            m_writeError = error;
            m_writeFailed.store(true);
            if (m_onWriteError)
                m_onWriteError(error);
        }
    }
    // Still called after a failed write, so the hook keeps receiving audio.
    if (m_hook)
        m_hook->call(m_samples.data(), frames, m_sampleRate);
}

} // namespace zelm::recording

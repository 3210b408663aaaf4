#pragma once

#include "recording/capture/AudioBufferHook.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zelm::recording {

class SystemAudioPlayer;
class WavWriter;

// The recorder's work per captured buffer, on the capture thread: mono
// down-mix with the microphone's gain, blocks of `blockFrames`, the system
// audio added at unity, 16-bit conversion, the file write, then the hook.
class RecorderTap {
public:
    static constexpr qsizetype blockFrames = 4096;
    using ErrorSink = std::function<void(const QString &)>;

    RecorderTap(int sampleRate, int channels, std::shared_ptr<WavWriter> writer,
                std::shared_ptr<SystemAudioPlayer> player, std::shared_ptr<AudioBufferHookSlot> hook,
                ErrorSink onWriteError);

    // Capture thread.
    void onFrames(const float *interleaved, qsizetype frames);
    // After the stream stopped: hands on the last, partial block.
    void finish();

    // Any thread.
    void setGain(float gain) { m_gain.store(gain); }
    float gain() const { return m_gain.load(); }
    // While held, captured frames are dropped (the pause holds even when the
    // device would not).
    void setHeld(bool held) { m_held.store(held); }
    // A failed write ends the file there: later audio would leave a gap in it.
    bool writeFailed() const { return m_writeFailed.load(); }
    // Why the write failed; read once the stream has stopped.
    QString writeError() const { return m_writeError; }
    qint64 framesWritten() const { return m_framesWritten.load(); }

private:
    void emitBlock();

    int m_sampleRate;
    int m_channels;
    std::shared_ptr<WavWriter> m_writer;
    std::shared_ptr<SystemAudioPlayer> m_player;
    std::shared_ptr<AudioBufferHookSlot> m_hook;
    ErrorSink m_onWriteError;
    std::atomic<float> m_gain{1.0f};
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_writeFailed{false};
    QString m_writeError;
    std::atomic<qint64> m_framesWritten{0};
    std::vector<float> m_block;
    qsizetype m_filled = 0;
    std::vector<std::int16_t> m_samples;
};

} // namespace zelm::recording

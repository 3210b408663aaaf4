#pragma once

#include <QtGlobal>

#include <cstdint>
#include <vector>

namespace zelm::recording {

// Streaming conversion of mono 16-bit PCM to the recogniser's 16 kHz, with a
// windowed-sinc low-pass so that downsampling does not fold high frequencies
// back into the speech band. State carries across calls, so the output does
// not depend on how the input was cut into buffers. 16 kHz input passes
// through untouched.
class SpeechResampler {
public:
    static constexpr int targetRate = 16000;

    // `inputRate` must be positive.
    explicit SpeechResampler(int inputRate);

    int inputRate() const { return m_inputRate; }

    // Appends the output that `count` more input samples make available.
    void process(const qint16 *samples, qsizetype count, std::vector<qint16> &out);
    // Appends the rest of the output, as if silence followed the input. The
    // total output is then ceil(input × 16000 ÷ input rate) samples. Ends
    // the stream: a later format needs a new resampler.
    void flush(std::vector<qint16> &out);

private:
    void produce(std::vector<qint16> &out, std::int64_t available);
    float kernel(double x) const;

    int m_inputRate;
    bool m_passThrough;
    double m_cutoff = 1.0;   // of the input's Nyquist frequency
    int m_radius = 0;        // input samples each side of an output sample
    std::vector<float> m_table;
    std::vector<float> m_history; // input samples from index m_historyStart on
    std::int64_t m_historyStart = 0;
    std::int64_t m_inputCount = 0;
    std::int64_t m_outputCount = 0;
    bool m_flushed = false;
};

} // namespace zelm::recording

/*
 * Turns interleaved float audio into mono and then into 16-bit samples, in caller-sized buffers.
 */
#include "recording/capture/PcmConversion.h"

#include <cmath>

namespace zelm::recording {

void downmixToMono(const float *interleaved, qsizetype frames, int channels, float gain, float *mono)
{
    if (channels <= 1) {
        for (qsizetype i = 0; i < frames; ++i)
            mono[i] = interleaved[i] * gain;
        return;
    }
    // Gain and average in one factor: gain 2 over 2 channels gives 1, so 0.25 and 0.5 become 0.75.
    const float scale = gain / float(channels);
    for (qsizetype i = 0; i < frames; ++i) {
        const float *frame = interleaved + i * channels;
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += frame[c];
        mono[i] = sum * scale;
    }
}

void floatToInt16(const float *in, qsizetype count, qint16 *out)
{
    for (qsizetype i = 0; i < count; ++i) {
        const float scaled = in[i] * 32768.0f;
        // 1.0 scales to 32768, one above the 16-bit maximum, hence the clamp. NaN fails both
        // comparisons and reaches its own test.
        if (scaled >= 32767.0f)
            out[i] = 32767;
        else if (scaled <= -32768.0f)
            out[i] = -32768;
        else if (std::isnan(scaled))
            out[i] = 0;
        else
            out[i] = qint16(std::lrint(scaled));
    }
}

} // namespace zelm::recording

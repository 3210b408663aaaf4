#pragma once

#include <QtGlobal>

namespace zelm::recording {

// Averages the channels of interleaved frames into one and applies `gain`.
void downmixToMono(const float *interleaved, qsizetype frames, int channels, float gain, float *mono);

// Float samples (full scale ±1.0) to 16-bit, rounded and saturated at the
// limits instead of wrapping; NaN becomes silence.
void floatToInt16(const float *in, qsizetype count, qint16 *out);

} // namespace zelm::recording

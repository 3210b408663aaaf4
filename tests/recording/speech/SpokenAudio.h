#pragma once

#include "recording/speech/SpeechFeeder.h"

#include <QString>

#include <vector>

namespace zelm::recording::test {

// Mono 16-bit PCM and its rate.
struct SpokenAudio {
    std::vector<qint16> samples;
    int sampleRate = 0;

    void append(const SpokenAudio &more);
    void appendSilence(double seconds);
};

// `text` spoken by espeak-ng (22050 Hz) and read back from its WAV file;
// empty when espeak-ng or its output is missing.
SpokenAudio speak(const QString &text);

// Hands the audio to the feeder in buffers of `bufferSeconds`, as a capture
// tap would.
void feedInBuffers(const SpeechFeeder &feeder, const SpokenAudio &audio, double bufferSeconds = 0.02);

} // namespace zelm::recording::test

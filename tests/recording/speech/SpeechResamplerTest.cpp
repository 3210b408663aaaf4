/*
 * Runs synthetic signals through a resampler with 16 kHz output and measures length, level, pitch
 * and exact samples. Output from successive process calls accumulates in one vector, and flush
 * comes last to add the samples still held back when the input ends. Tones are judged by
 * root-mean-square figures, while noise and pass-through input are compared sample for sample.
 */
#include "recording/speech/SpeechResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using zelm::recording::SpeechResampler;

namespace {

std::vector<qint16> tone(int rate, double frequency, double seconds, double amplitude = 10000.0)
{
    std::vector<qint16> samples(std::size_t(rate * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = qint16(std::lround(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate)));
    return samples;
}

std::vector<qint16> resampleAll(int rate, const std::vector<qint16> &input, std::size_t chunk)
{
    SpeechResampler resampler(rate);
    std::vector<qint16> out;
    // The last piece may be shorter: 8000 samples in chunks of 441 give 18 full pieces and one of
    // 62. A chunk of 0 would never advance.
    for (std::size_t at = 0; at < input.size(); at += chunk)
        resampler.process(input.data() + at, qsizetype(std::min(chunk, input.size() - at)), out);
    resampler.flush(out);
    return out;
}

// Root-mean-square difference from the ideal 16 kHz tone, away from the
// edges where the filter sees the silence around the input.
double errorAgainstIdeal(const std::vector<qint16> &out, double frequency, double amplitude)
{
    double sum = 0;
    std::size_t n = 0;
    // Skips 800 samples, 50 ms, at each end. The output must be longer than 1600 samples, or n
    // stays 0 and the result is not a number.
    for (std::size_t i = 800; i + 800 < out.size(); ++i, ++n) {
        // Output sample i is taken to lie at i / 16000 s, so a delay left in by the filter would
        // count as error too.
        const double ideal = amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / 16000.0);
        sum += (out[i] - ideal) * (out[i] - ideal);
    }
    return std::sqrt(sum / double(n));
}

double rms(const std::vector<qint16> &out)
{
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 800; i + 800 < out.size(); ++i, ++n)
        sum += double(out[i]) * out[i];
    return std::sqrt(sum / double(n));
}

} // namespace

// Each capture rate comes out at 16 kHz with the tone's pitch and level kept
// and the expected number of samples.
TEST(SpeechResampler, KeepsSpeechBandToneAtEveryRate)
{
    for (const int rate : {8000, 11025, 22050, 32000, 44100, 48000, 96000}) {
        SCOPED_TRACE(rate);
        const auto input = tone(rate, 440.0, 1.0);
        const auto out = resampleAll(rate, input, 441);
        // Rounds input.size() * 16000 / rate up, since a partial last step still yields a sample.
        const auto expected = (std::int64_t(input.size()) * 16000 + rate - 1) / rate;
        EXPECT_EQ(std::int64_t(out.size()), expected);
        EXPECT_LT(errorAgainstIdeal(out, 440.0, 10000.0), 30.0);
    }
}

// Above 8 kHz nothing may fold back: a plain decimator would turn 12 kHz at
// 48 kHz into a full-level 4 kHz tone.
TEST(SpeechResampler, FiltersToneAboveTheNewNyquistFrequency)
{
    for (const int rate : {22050, 44100, 48000}) {
        SCOPED_TRACE(rate);
        // 10500 Hz lies below half of even the lowest rate here (11025 Hz), so the input holds a
        // true tone, yet above the 8000 Hz the output can carry. Unfiltered it would fold to 5500
        // Hz.
        const auto out = resampleAll(rate, tone(rate, 10500.0, 1.0), 960);
        EXPECT_LT(rms(out), 40.0); // against about 7071 for the tone itself
    }
}

TEST(SpeechResampler, OutputDoesNotDependOnBufferSizes)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> sample(-20000, 20000);
    // Noise makes a sample lost, repeated or shifted at a buffer boundary show up in the exact
    // comparison below.
    std::vector<qint16> input(44100);
    for (auto &s : input)
        s = qint16(sample(random));
    const auto whole = resampleAll(44100, input, input.size());
    SpeechResampler resampler(44100);
    std::vector<qint16> pieces;
    std::uniform_int_distribution<std::size_t> size(1, 3000);
    for (std::size_t at = 0; at < input.size();) {
        const std::size_t n = std::min(size(random), input.size() - at);
        resampler.process(input.data() + at, qsizetype(n), pieces);
        at += n;
    }
    resampler.flush(pieces);
    EXPECT_EQ(pieces, whole);
}

TEST(SpeechResampler, BufferAt48kHzYieldsAtMostAThird)
{
    SpeechResampler resampler(48000);
    const auto input = tone(48000, 300.0, 4096.0 / 48000.0);
    // tone truncates rate * seconds, so this guards against a rounding loss before process is told
    // to read 4096 samples.
    ASSERT_EQ(input.size(), 4096u);
    std::vector<qint16> out;
    resampler.process(input.data(), 4096, out);
    // 4096 / 3 is 1365.33: the whole steps may come out now, and the remaining fraction adds its
    // sample only at flush.
    EXPECT_LE(out.size(), 1365u);
    resampler.flush(out);
    EXPECT_EQ(out.size(), 1366u); // ceil(4096 / 3)
}

TEST(SpeechResampler, SixteenKilohertzPassesThroughUntouched)
{
    // Holds both qint16 extremes, and a chunk of 4 splits the six samples into 4 and 2, so neither
    // scaling nor a boundary may alter them.
    std::vector<qint16> input{1, -2, 32767, -32768, 0, 5};
    const auto out = resampleAll(16000, input, 4);
    EXPECT_EQ(out, input);
}

TEST(SpeechResampler, FullScaleInputDoesNotWrapAround)
{
    // A square wave overshoots after filtering; it must clip, not wrap.
    std::vector<qint16> input(48000);
    // The level flips every 60 input samples, starting low, which is every 20 samples at 16 kHz.
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = (i / 60) % 2 ? qint16(32767) : qint16(-32768);
    const auto out = resampleAll(48000, input, 1024);
    for (std::size_t i = 100; i + 100 < out.size(); ++i) {
        // Output sample i corresponds to input sample i * 3. For i = 105 that is 315, in
        // half-period 5, which is odd and so high.
        const bool high = ((i * 3) / 60) % 2 != 0;
        // Near a flip the filtered signal crosses zero and its sign proves nothing, so i % 20 of
        // 0, 1 and 19 are left out.
        const bool middle = (i * 3) % 60 < 6 || (i * 3) % 60 > 54;
        if (!middle) {
            // An overshoot past 32767 that wrapped would turn negative, so checking the sign is
            // enough to catch it.
            ASSERT_EQ(out[i] > 0, high) << "at " << i;
        }
    }
}

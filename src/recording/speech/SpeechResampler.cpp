#include "recording/speech/SpeechResampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace zelm::recording {

namespace {

constexpr int zeroCrossings = 16;
constexpr int tableSteps = 512; // kernel samples per input sample

double blackman(double u)
{
    return 0.42 + 0.5 * std::cos(std::numbers::pi * u) + 0.08 * std::cos(2 * std::numbers::pi * u);
}

} // namespace

SpeechResampler::SpeechResampler(int inputRate)
    : m_inputRate(inputRate), m_passThrough(inputRate == targetRate)
{
    if (m_passThrough)
        return;
    // A little below the lower Nyquist frequency, leaving room for the
    // filter's transition band.
    m_cutoff = 0.92 * std::min(1.0, double(targetRate) / double(inputRate));
    const double width = zeroCrossings / m_cutoff;
    m_radius = int(std::ceil(width));
    m_table.resize(std::size_t(m_radius) * tableSteps + 2);
    for (std::size_t i = 0; i < m_table.size(); ++i) {
        const double x = double(i) / tableSteps;
        if (x >= width) {
            m_table[i] = 0.0f;
            continue;
        }
        const double y = m_cutoff * x;
        const double sinc = y == 0.0 ? 1.0 : std::sin(std::numbers::pi * y) / (std::numbers::pi * y);
        m_table[i] = float(m_cutoff * sinc * blackman(x / width));
    }
    // Input before the first sample counts as silence.
    m_history.assign(std::size_t(m_radius), 0.0f);
    m_historyStart = -m_radius;
}

float SpeechResampler::kernel(double x) const
{
    const double position = std::abs(x) * tableSteps;
    const auto index = std::size_t(position);
    if (index + 1 >= m_table.size())
        return 0.0f;
    const double fraction = position - double(index);
    return float(m_table[index] + (m_table[index + 1] - m_table[index]) * fraction);
}

void SpeechResampler::process(const qint16 *samples, qsizetype count, std::vector<qint16> &out)
{
    if (count <= 0 || m_flushed)
        return;
    if (m_passThrough) {
        out.insert(out.end(), samples, samples + count);
        return;
    }
    m_history.reserve(m_history.size() + std::size_t(count));
    for (qsizetype i = 0; i < count; ++i)
        m_history.push_back(float(samples[i]));
    m_inputCount += count;
    produce(out, m_historyStart + std::int64_t(m_history.size()));
}

void SpeechResampler::flush(std::vector<qint16> &out)
{
    if (m_passThrough || std::exchange(m_flushed, true))
        return;
    // Enough silence for every output sample inside the input to see its
    // whole window.
    const std::int64_t total = (m_inputCount * targetRate + m_inputRate - 1) / m_inputRate;
    m_history.resize(m_history.size() + std::size_t(m_radius) + 1, 0.0f);
    const std::int64_t before = std::int64_t(out.size());
    produce(out, m_historyStart + std::int64_t(m_history.size()));
    const std::int64_t extra = m_outputCount - total;
    if (extra > 0) {
        out.resize(std::size_t(std::max<std::int64_t>(before, std::int64_t(out.size()) - extra)));
        m_outputCount = total;
    }
    m_history.clear();
    m_historyStart = m_inputCount;
}

void SpeechResampler::produce(std::vector<qint16> &out, std::int64_t available)
{
    for (;;) {
        // Output n sits at input position n × inputRate ÷ 16000, kept exact
        // in integers so long sessions do not drift.
        const std::int64_t numerator = m_outputCount * m_inputRate;
        const std::int64_t centre = numerator / targetRate;
        const double fraction = double(numerator % targetRate) / targetRate;
        if (centre + m_radius >= available)
            break;
        double sum = 0.0;
        for (std::int64_t k = centre - m_radius + 1; k <= centre + m_radius; ++k) {
            const float x = m_history[std::size_t(k - m_historyStart)];
            if (x != 0.0f)
                sum += double(x) * kernel(double(k - centre) - fraction);
        }
        out.push_back(qint16(std::clamp(std::lround(sum), -32768L, 32767L)));
        ++m_outputCount;
    }
    // Keep only what later outputs can still reach.
    const std::int64_t nextCentre = m_outputCount * m_inputRate / targetRate;
    const std::int64_t keepFrom = std::min(nextCentre - m_radius + 1, m_historyStart + std::int64_t(m_history.size()));
    if (keepFrom > m_historyStart) {
        m_history.erase(m_history.begin(), m_history.begin() + std::ptrdiff_t(keepFrom - m_historyStart));
        m_historyStart = keepFrom;
    }
}

} // namespace zelm::recording

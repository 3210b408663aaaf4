// A finished recording is encoded before every upload, so a long meeting
// must not keep the upload waiting: a ten-minute 48 kHz mono recording
// (speech-band tones over noise) is encoded to AAC-LC on one thread.
//
// Target: 50x real time or faster on one core ("x_real_time" counter).
#include "recording/encoder/AacEncoder.h"
#include "telemetry/CrashReporter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

using namespace zelm;

namespace {

constexpr int rate = 48000;
constexpr int seconds = 600;

class SilentReporter : public telemetry::CrashReporter {
public:
    void addBreadcrumb(const telemetry::Breadcrumb &) override {}
    void captureError(const QString &, const Tags &, const QVariantMap &) override {}
    void captureMessage(const QString &, const Tags &, const QVariantMap &) override {}
};

bool writeRecording(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const quint32 dataBytes = quint32(rate) * seconds * 2;
    QByteArray header(44, '\0');
    char *h = header.data();
    std::memcpy(h, "RIFF", 4);
    qToLittleEndian<quint32>(36 + dataBytes, h + 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, h + 16);
    qToLittleEndian<quint16>(1, h + 20);
    qToLittleEndian<quint16>(1, h + 22);
    qToLittleEndian<quint32>(rate, h + 24);
    qToLittleEndian<quint32>(rate * 2, h + 28);
    qToLittleEndian<quint16>(2, h + 32);
    qToLittleEndian<quint16>(16, h + 34);
    std::memcpy(h + 36, "data", 4);
    qToLittleEndian<quint32>(dataBytes, h + 40);
    file.write(header);

    std::mt19937 noise(7);
    std::normal_distribution<double> hiss(0.0, 0.02);
    std::vector<qint16> block(rate);
    for (int s = 0; s < seconds; ++s) {
        // A "voice" that moves between 120 and 400 Hz with harmonics.
        const double f0 = 120.0 + 280.0 * (0.5 + 0.5 * std::sin(s * 0.7));
        for (int i = 0; i < rate; ++i) {
            const double t = double(s) + double(i) / rate;
            double v = 0.3 * std::sin(2 * std::numbers::pi * f0 * t) + 0.15 * std::sin(2 * std::numbers::pi * 2 * f0 * t) +
                       0.07 * std::sin(2 * std::numbers::pi * 3 * f0 * t) + hiss(noise);
            block[std::size_t(i)] = qint16(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
        }
        qToLittleEndian<qint16>(block.data(), qsizetype(block.size()), block.data());
        file.write(reinterpret_cast<const char *>(block.data()), qint64(block.size() * 2));
    }
    return file.error() == QFile::NoError;
}

void BM_EncodeTenMinutes(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("recording.wav"));
    if (!dir.isValid() || !writeRecording(wav)) {
        state.SkipWithError("could not write the recording");
        return;
    }
    SilentReporter reporter;
    qint64 bytes = 0;
    for (auto _ : state) {
        // No application object here: this thread stands for a worker.
        const QString m4a = recording::AudioEncoder::encodeToAACSync(wav, {}, reporter);
        bytes = QFile(m4a).size();
    }
    state.counters["x_real_time"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["m4a_bytes"] = double(bytes);
}
BENCHMARK(BM_EncodeTenMinutes)->Unit(benchmark::kSecond)->Iterations(3)->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();

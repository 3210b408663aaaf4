// The recorder's capture path (down-mix, gain, system-audio mix, 16-bit
// conversion, WAV write with header sizes kept current, per-buffer hook)
// against a 48 kHz device, and its memory over a 90-minute recording.
#include "FakeAudioDevices.h"

#include "core/UserDefaults.h"
#include "VirtualScheduler.h"
#include "recording/capture/AudioRecorder.h"
#include "recording/capture/SystemAudioPlayer.h"
#include "telemetry/CrashReporter.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <thread>

#include <unistd.h>

namespace {

using namespace zelm;
using namespace zelm::recording;
using Clock = std::chrono::steady_clock;

// Measures the recorder in three ways: paced against a simulated device, fed flat out, and fed the
// audio of a long recording while resident memory is sampled. Each benchmark builds a Rig, which
// wires a recorder to fake devices, a virtual scheduler and a temporary directory, then starts
// recording before it asks for the system-audio player. System audio is scheduled before the
// matching device piece is delivered, and recording stops only after the last delivery. Results
// leave through the benchmark counters, while crash reports are discarded.
class NullReporter final : public telemetry::CrashReporter {
public:
    void addBreadcrumb(const telemetry::Breadcrumb &) override {}
    void captureError(const QString &, const Tags &, const QVariantMap &) override {}
    void captureMessage(const QString &, const Tags &, const QVariantMap &) override {}
};

// Reads the second field of statm, the resident page count, and scales it by the page size: 25600
// pages of 4096 bytes give 100. If the file can't be opened or parsed, the result is 0, not an
// error.
double residentMegabytes()
{
    long pages = 0;
    long resident = 0;
    if (std::FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Member order matters. The directory comes first because the registry and defaults take their
// paths from it, and the recorder comes last so that it is destroyed before the objects it was
// given pointers to.
struct Rig {
    QTemporaryDir dir;
    test::FakeAudioDevices devices;
    test::FakeRegistry registry{dir.path()};
    VirtualScheduler scheduler;
    UserDefaults defaults{dir.path() + QStringLiteral("/defaults.json")};
    NullReporter reporter;
    std::unique_ptr<AudioRecorder> recorder;

    Rig()
    {
        // Must agree with piece(), which produces two interleaved channels.
        devices.input->format = {48000, 2};
        AudioRecorder::Dependencies deps;
        deps.devices = &devices;
        deps.registry = &registry;
        deps.scheduler = &scheduler;
        deps.defaults = &defaults;
        deps.crashReporter = &reporter;
        recorder = std::make_unique<AudioRecorder>(deps);
    }
};

// A stereo test signal in device-sized pieces.
std::vector<float> piece(qsizetype frames)
{
    // Two floats per frame, left at even and right at odd indexes, so 480 frames make 960 values.
    // The channels differ in level and pitch.
    std::vector<float> out(std::size_t(frames * 2));
    for (qsizetype i = 0; i < frames; ++i) {
        out[std::size_t(2 * i)] = 0.3f * float(std::sin(double(i) * 0.05));
        out[std::size_t(2 * i + 1)] = 0.2f * float(std::sin(double(i) * 0.03));
    }
    return out;
}

// The device produces 10 ms pieces at real-time pace into a ring of 200 ms,
// as a sound server's buffer does; the capture thread hands them to the
// recorder. A piece that finds the ring full is dropped. The main thread is
// kept busy the whole time and never serves the capture path.
void BM_CaptureKeepsUpWithA48kHzDevice(benchmark::State &state)
{
    const auto seconds = std::chrono::seconds(state.range(0));
    constexpr qsizetype pieceFrames = 480;
    // 20 pieces of 10 ms make the 200 ms of slack the capture thread has before drops begin.
    constexpr std::size_t ringPieces = 20;
    double dropped = 0;
    double worstUs = 0;
    double delivered = 0;
    double busyLoops = 0;
    for (auto _ : state) {
        Rig rig;
        std::atomic<qsizetype> hooked{0};
        rig.recorder->setOnAudioBuffer([&hooked](const qint16 *, qsizetype count, int) { hooked += count; });
        rig.recorder->startRecording(true);
        auto player = rig.recorder->systemAudioPlayerNode();
        const std::vector<float> data = piece(pieceFrames);
        const std::vector<float> system(pieceFrames, 0.1f);

        std::mutex lock;
        std::condition_variable ready;
        std::deque<int> ring;
        std::atomic<bool> producing{true};
        std::atomic<long> drops{0};
        std::atomic<long> pieces{0};
        std::atomic<long> worstNs{0};

        std::thread device([&] {
            auto next = Clock::now();
            const auto end = next + seconds;
            while (next < end) {
                // The deadline advances from the previous deadline, not from the current time, so
                // a late wake-up doesn't add up and a 10 s run still makes 1000 pieces.
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
                // Runs outside the lock and before the ring check, so system audio is queued even
                // for a device piece that is then dropped.
                player->scheduleBuffer(system.data(), pieceFrames); // the system-audio side
                std::lock_guard guard(lock);
                // The ring holds tokens, not samples, since every delivery uses the same data.
                // When it is full the newest piece is lost and the queued ones stay.
                if (ring.size() >= ringPieces)
                    ++drops;
                else
                    ring.push_back(1);
                ready.notify_one();
            }
            producing = false;
            ready.notify_one();
        });
        std::thread capture([&] {
            for (;;) {
                {
                    // The lock is released before deliver(), so a slow delivery lets the device
                    // thread go on filling the ring and counting drops.
                    std::unique_lock guard(lock);
                    ready.wait(guard, [&] { return !ring.empty() || !producing; });
                    // Tests the ring and not the producing flag, so pieces still queued when the
                    // device stops are delivered before the thread ends.
                    if (ring.empty())
                        return;
                    ring.pop_front();
                }
                const auto start = Clock::now();
                rig.devices.input->deliver(data);
                const long ns = long(std::chrono::nanoseconds(Clock::now() - start).count());
                // Only this thread writes worstNs, so a separate compare and store can't lose a
                // larger value.
                if (ns > worstNs)
                    worstNs = ns;
                ++pieces;
            }
        });
        // The busy main thread.
        volatile double sink = 0;
        long loops = 0;
        // Spins without running an event loop, so capture work that needed the main thread would
        // stall and show up as drops.
        while (producing) {
            for (int i = 0; i < 100000; ++i)
                sink = sink + std::sqrt(double(i));
            ++loops;
        }
        // Both threads use this iteration's locals by reference, and joining them first also means
        // no delivery overlaps stopRecording().
        device.join();
        capture.join();
        rig.recorder->stopRecording();
        dropped = double(drops);
        worstUs = double(worstNs) / 1000.0;
        delivered = double(pieces);
        busyLoops = double(loops);
        benchmark::DoNotOptimize(hooked.load());
    }
    state.counters["dropped_buffers"] = dropped;
    state.counters["delivered_buffers"] = delivered;
    state.counters["worst_piece_us"] = worstUs;
    state.counters["main_busy_loops"] = busyLoops;
}
BENCHMARK(BM_CaptureKeepsUpWithA48kHzDevice)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The capture path fed as fast as it goes: how many times faster than real
// time the writer runs, 4096-frame stereo device buffers with system audio.
void BM_CaptureThroughput(benchmark::State &state)
{
    // Built once outside the timed loop, so all iterations append to a single recording and setup
    // isn't measured.
    Rig rig;
    rig.recorder->startRecording(true);
    auto player = rig.recorder->systemAudioPlayerNode();
    const std::vector<float> data = piece(4096);
    const std::vector<float> system(4096, 0.1f);
    for (auto _ : state) {
        player->scheduleBuffer(system.data(), 4096);
        rig.devices.input->deliver(data);
    }
    rig.recorder->stopRecording();
    // One iteration is 4096 / 48000, about 0.0853 s of audio. The rate counter divides the total
    // by the measured time, so 1000 iterations in 0.5 s give about 171.
    const double audioSeconds = double(state.iterations()) * 4096.0 / 48000.0;
    state.counters["audio_s_per_s"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_CaptureThroughput)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// A 90-minute recording (5400 s at 48 kHz stereo in, 518 MB of WAV out)
// fed as fast as possible: resident memory at start and every 15 minutes.
void BM_NinetyMinuteRecordingMemory(benchmark::State &state)
{
    double startMb = 0;
    double peakMb = 0;
    double endMb = 0;
    double fileMb = 0;
    for (auto _ : state) {
        Rig rig;
        std::atomic<qsizetype> hooked{0};
        rig.recorder->setOnAudioBuffer([&hooked](const qint16 *, qsizetype count, int) { hooked += count; });
        const QUrl url = rig.recorder->startRecording(true);
        auto player = rig.recorder->systemAudioPlayerNode();
        const std::vector<float> data = piece(4096);
        const std::vector<float> system(4096, 0.1f);
        const qsizetype total = qsizetype(5400) * 48000;
        const qsizetype quarterHour = qsizetype(900) * 48000;
        // Taken once recording has started and the test buffers exist, so their cost isn't counted
        // as growth.
        startMb = residentMegabytes();
        peakMb = startMb;
        for (qsizetype done = 0; done < total; done += 4096) {
            player->scheduleBuffer(system.data(), 4096);
            rig.devices.input->deliver(data);
            // True once per quarter hour, as done moves in steps of 4096. The first hit after 0 is
            // 43200512, with remainder 512.
            if (done % quarterHour < 4096)
                peakMb = std::max(peakMb, residentMegabytes());
        }
        endMb = residentMegabytes();
        peakMb = std::max(peakMb, endMb);
        // Virtual time passes in one step after the audio and after the last memory reading, so
        // the figures exclude whatever this triggers.
        rig.scheduler.advance(std::chrono::seconds(5400));
        const auto result = rig.recorder->stopRecording();
        // Divides by 1024 * 1024, so 518.4 million bytes of samples read as about 494.
        fileMb = double(QFileInfo(url.toLocalFile()).size()) / (1024.0 * 1024.0);
        benchmark::DoNotOptimize(hooked.load());
        QFile::remove(url.toLocalFile());
    }
    state.counters["rss_start_MB"] = startMb;
    state.counters["rss_peak_MB"] = peakMb;
    state.counters["rss_end_MB"] = endMb;
    // Compares the end with the start, so a temporary rise shows only in the peak.
    state.counters["rss_growth_MB"] = endMb - startMb;
    state.counters["wav_MB"] = fileMb;
}
BENCHMARK(BM_NinetyMinuteRecordingMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize() has removed the flags it knows, so anything left over is an error and nothing
    // runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

/*
 * Runs a PulseAudio server that belongs to this test process, with two null sinks and a virtual
 * microphone, and makes, plays and measures test tones. get() starts the server on first use and
 * hands out the same one until stopRunning(), which the test environment calls at the end. start()
 * writes a configuration, launches the server, waits until it answers and then attaches
 * MonitorReaders, which must stay connected for the sinks to keep playing in small steps. Commands
 * and other programs' sound go through child processes; this process's own sound and the dropping
 * of its clients go through libpulse directly. The free functions at the end write tones to WAV
 * files and measure how strong a tone is in recorded samples.
 */
#include "PrivatePulseServer.h"

#include "Wait.h"

#include "recording/capture/WavWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include <csignal>

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

namespace zelm::recording::test {

namespace {

// Holds the one server of the process. The reference lets get() fill the slot and stopRunning()
// empty it.
std::unique_ptr<PrivatePulseServer> &running()
{
    static std::unique_ptr<PrivatePulseServer> server;
    return server;
}

// Stops the server when the test program ends.
class PulseEnvironment final : public ::testing::Environment {
public:
    void TearDown() override { PrivatePulseServer::stopRunning(); }
};

// Runs during static initialization, before main() can start the tests, so no test program has to
// register the environment. GoogleTest owns the object and deletes it.
const auto *const environment = ::testing::AddGlobalTestEnvironment(new PulseEnvironment);

// Detached children belong to init, which reaps them; we only look.
bool alive(qint64 pid)
{
    // Signal 0 is not delivered, it only asks whether the process can be signalled. The check for
    // pid > 0 matters because kill() takes 0 to mean the caller's whole process group.
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// Asks with SIGTERM first and uses SIGKILL only on a process that is still there about two seconds
// later (100 * 20 ms). A pid of 0 stands for no process and is ignored.
void stopProcess(qint64 pid)
{
    if (!alive(pid))
        return;
    ::kill(pid_t(pid), SIGTERM);
    for (int i = 0; i < 100 && alive(pid); ++i)
        QThread::msleep(20);
    if (alive(pid))
        ::kill(pid_t(pid), SIGKILL);
}

} // namespace

// Reads the monitors of both null sinks at low latency, on a connection of
// its own. A null sink that nothing reads closely plays in 2-second blocks:
// another program's new stream is played out whole before a monitor of
// that stream can follow it. The streams are fixed to their monitors: with
// the microphone unplugged the output's monitor is the default input, and
// the server moves what reads it over to the microphone plugged back in.
class MonitorReaders {
public:
    // Returns only when both streams have settled, or at the first step that fails. A failure
    // leaves the object partly built, which the destructor copes with and isReading() reports.
    explicit MonitorReaders(const QString &socket)
    {
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop)
            return;
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "private-pulse-server-readers");
        if (!m_context)
            return;
        pa_context_set_state_callback(m_context, &MonitorReaders::changed, m_loop);
        const QByteArray server = ("unix:" + socket).toUtf8();
        // Without NOAUTOSPAWN libpulse could start a server of its own when the connection fails.
        if (pa_context_connect(m_context, server.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        // The lock is taken before the loop thread starts. Callbacks run under the same lock, so a
        // state change cannot slip in between a check below and the wait, which releases the lock
        // while it sleeps.
        pa_threaded_mainloop_lock(m_loop);
        m_running = pa_threaded_mainloop_start(m_loop) == 0;
        // Ends on READY, or on a failed or closed connection, which PA_CONTEXT_IS_GOOD rules out.
        while (m_running && pa_context_get_state(m_context) != PA_CONTEXT_READY
               && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
            pa_threaded_mainloop_wait(m_loop);
        if (m_running && pa_context_get_state(m_context) == PA_CONTEXT_READY) {
            for (const char *monitor : {"micsink.monitor", "vsink.monitor"})
                read(monitor);
            // Only CREATING is worth waiting for: a stream whose connect call failed never enters
            // that state, and waiting for it to become READY would never end.
            const auto waiting = [this] {
                return std::any_of(m_streams.begin(), m_streams.end(),
                                   [](pa_stream *stream) { return pa_stream_get_state(stream) == PA_STREAM_CREATING; });
            };
            while (waiting())
                pa_threaded_mainloop_wait(m_loop);
        }
        pa_threaded_mainloop_unlock(m_loop);
    }
    // Takes things down in the reverse order of their making: streams, context, loop. Each part is
    // checked first, since the constructor may have stopped before making it.
    ~MonitorReaders()
    {
        // With the loop stopped no callback runs any more.
        if (m_running)
            pa_threaded_mainloop_stop(m_loop);
        for (pa_stream *stream : m_streams) {
            // Callbacks are cleared before the disconnect, which can itself change the state and
            // call them.
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        if (m_loop)
            pa_threaded_mainloop_free(m_loop);
    }
    MonitorReaders(const MonitorReaders &) = delete;
    MonitorReaders &operator=(const MonitorReaders &) = delete;

    // True only while both monitors are being read. A stream that could not be made is missing
    // from the list; one that failed later is in it, but not READY. The lock is needed because the
    // loop thread changes the states.
    bool isReading() const
    {
        if (!m_running || m_streams.size() != 2)
            return false;
        pa_threaded_mainloop_lock(m_loop);
        const bool reading = std::all_of(m_streams.begin(), m_streams.end(), [](pa_stream *stream) {
            return pa_stream_get_state(stream) == PA_STREAM_READY;
        });
        pa_threaded_mainloop_unlock(m_loop);
        return reading;
    }

private:
    // With the loop locked.
    void read(const char *monitor)
    {
        pa_sample_spec format{};
        format.format = PA_SAMPLE_S16LE;
        format.rate = 48000;
        format.channels = 2;
        pa_stream *stream = pa_stream_new(m_context, monitor, &format, nullptr);
        if (!stream)
            return;
        pa_stream_set_state_callback(stream, &MonitorReaders::streamChanged, m_loop);
        pa_stream_set_read_callback(stream, &MonitorReaders::readable, nullptr);
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        attr.tlength = std::uint32_t(-1);
        attr.prebuf = std::uint32_t(-1);
        attr.minreq = std::uint32_t(-1);
        // Asks for pieces of 10 ms: 48000 frames * 4 bytes / 100 = 1920 bytes. Together with
        // ADJUST_LATENCY below this sets the latency of the monitor's device too, and that is what
        // keeps the sink's steps small. The fields set to -1 are left to the server.
        attr.fragsize = std::uint32_t(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &format));
        m_streams.push_back(stream);
        // Not connected, it never reads: isReading says so.
        pa_stream_connect_record(stream, monitor, &attr,
                                 pa_stream_flags_t(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY));
    }

    // Runs on the loop thread and only wakes the constructor's wait, which then looks at the state
    // itself.
    static void changed(pa_context *, void *loop)
    {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0);
    }
    static void streamChanged(pa_stream *, void *loop)
    {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0);
    }
    // Throws the audio away: the sinks need a reader, not what it reads.
    static void readable(pa_stream *stream, std::size_t, void *)
    {
        const void *data = nullptr;
        std::size_t bytes = 0;
        // A hole in the stream comes with null data but a size, and has to be dropped like audio.
        // A size of 0 means the buffer is empty, and then there is nothing to drop.
        while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0)
            pa_stream_drop(stream);
    }

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    // Holds one reference for each stream, released in the destructor. Filled only by the
    // constructor.
    std::vector<pa_stream *> m_streams;
    // Set once the loop thread has started; only then may it be stopped or its streams waited for.
    bool m_running = false;
};

PrivatePulseServer::PrivatePulseServer() = default;

// Does not end the server process: whoever destroys the object calls stop() first, as get() and
// stopRunning() do.
PrivatePulseServer::~PrivatePulseServer() = default;

// A failed start is not remembered, so the next call tries again. The reason goes to `why`, which
// must not be null, since start() writes to it unchecked.
PrivatePulseServer *PrivatePulseServer::get(QString *why)
{
    if (!running()) {
        auto server = std::make_unique<PrivatePulseServer>();
        if (!server->start(why)) {
            // start() can fail after the process is up, so the process is ended before the object
            // goes away.
            server->stop();
            return nullptr;
        }
        running() = std::move(server);
    }
    return running().get();
}

// Does nothing when no server runs. A later get() starts a new one.
void PrivatePulseServer::stopRunning()
{
    if (running())
        running()->stop();
    running().reset();
}

QStringList PrivatePulseServer::environment() const
{
    QStringList env = QProcess::systemEnvironment();
    env.append(QStringLiteral("PULSE_SERVER=unix:") + m_socket);
    return env;
}

// On false the process may already be running, and the caller has to call stop().
bool PrivatePulseServer::start(QString *why)
{
    const QString binary = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (binary.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty()) {
        *why = QStringLiteral("pulseaudio or pactl is not installed");
        return false;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR", QDir::tempPath());
    // One folder per process: test processes that run side by side with one
    // runtime folder each get a server of their own.
    m_dir = runtime + QStringLiteral("/pulse-test-%1").arg(QCoreApplication::applicationPid());
    QDir().mkpath(m_dir);
    m_socket = m_dir + QStringLiteral("/pulse.sock");
    // A socket file left over from an earlier process with the same pid would make the wait below
    // believe the server is there.
    QFile::remove(m_socket);
    const QString config = m_dir + QStringLiteral("/test.pa");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        *why = QStringLiteral("cannot write the server configuration");
        return false;
    }
    // The microphone vmic is the monitor of micsink under another name, so what is played into
    // micsink is what a recorder hears. micsink must be loaded before the module that names it as
    // its master. vsink is the default output, whose sound counts as the system's.
    file.write(QStringLiteral("load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n"
                              "load-module module-null-sink sink_name=vsink rate=48000 channels=2\n"
                              "load-module module-null-sink sink_name=micsink rate=48000 channels=2\n"
                              "load-module module-remap-source master=micsink.monitor source_name=vmic\n"
                              "set-default-sink vsink\n"
                              "set-default-source vmic\n")
                   .arg(m_socket)
                   .toUtf8());
    // Closed here so that the whole configuration is on disk before the server reads it.
    file.close();

    QProcess process;
    process.setProgram(binary);
    // -n leaves out the default configuration, so -F loads the only one. Not daemonizing keeps the
    // pid from startDetached() the server's own. Without a pid file several servers of one user
    // can run side by side, and an idle time of -1 keeps the server up while no client is
    // connected.
    process.setArguments({QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                          QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"),
                          QStringLiteral("--log-target=file:") + m_dir + QStringLiteral("/server.log"),
                          QStringLiteral("-F"), config});
    process.setWorkingDirectory(m_dir);
    qint64 pid = 0;
    // Detached, because a QProcess kills a child it still runs when it is destroyed, and this one
    // goes at the end of the method.
    if (!process.startDetached(&pid)) {
        *why = QStringLiteral("pulseaudio did not start");
        return false;
    }
    m_pid = pid;
    // Up to 100 tries with 50 ms between them. The socket file alone is not enough: it can exist
    // before the server answers, so pactl has to succeed too.
    for (int i = 0; i < 100; ++i) {
        if (QFile::exists(m_socket) && pactl({QStringLiteral("info")}))
            break;
        if (!alive(m_pid)) {
            // The pid is free for reuse now, and stop() must not signal whatever gets it next.
            m_pid = 0;
            *why = QStringLiteral("pulseaudio exited at start (see %1/server.log)").arg(m_dir);
            return false;
        }
        QThread::msleep(50);
    }
    // The loop also ends when its tries run out, so one last question decides between the two.
    if (!pactl({QStringLiteral("info")})) {
        *why = QStringLiteral("pulseaudio does not answer");
        return false;
    }
    ::setenv("PULSE_SERVER", ("unix:" + m_socket).toUtf8().constData(), 1);

    // Needs a server that answers: the constructor blocks until its connection is made or refused.
    m_readers = std::make_unique<MonitorReaders>(m_socket);
    if (!m_readers->isReading()) {
        *why = QStringLiteral("the null sinks' monitors cannot be read");
        return false;
    }
    // The sinks are suspended and resumed only after the readers are attached, so they start again
    // with a reader on each monitor.
    wake(QStringLiteral("micsink"));
    wake(QStringLiteral("vsink"));
    return true;
}

// The readers disconnect while their server is still there. The pid is then cleared, so a second
// call finds nothing to end.
void PrivatePulseServer::stop()
{
    m_readers.reset();
    stopProcess(m_pid);
    m_pid = 0;
}

// Returns true only when pactl exits normally with code 0. `output` is filled even if pactl
// reports an error, but not after the 5-second timeout.
bool PrivatePulseServer::pactl(const QStringList &arguments, QString *output) const
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The address is given explicitly because start() calls this before it sets PULSE_SERVER for
    // the whole process.
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + m_socket);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Blocks until paplay is finished, 30 seconds at most, so a caller can rely on the sound having
// been played when it returns. For that time the calling thread does nothing else.
bool PrivatePulseServer::play(const QString &sink, const QString &wavPath) const
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + m_socket);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("paplay"), {QStringLiteral("-d"), sink, wavPath});
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Runs the blocking play() on a thread of its own while the calling thread stays in pumpUntil().
bool PrivatePulseServer::playAnotherProgramsTone(const QString &sink, double frequency, double seconds,
                                                 double amplitude) const
{
    QTemporaryDir dir;
    const QString tone = dir.filePath(QStringLiteral("tone.wav"));
    if (!dir.isValid() || !writeToneWav(tone, 48000, frequency, seconds, amplitude))
        return false;
    std::atomic<bool> done{false};
    std::atomic<bool> played{false};
    // `played` is stored before `done`, so whoever sees `done` set reads the final result.
    std::thread other([&] {
        played = play(sink, tone);
        done = true;
    });
    // Longer than play()'s own limit of 30 seconds, so the thread comes to its end first.
    const bool finished = zelm::test::pumpUntil([&] { return done.load(); }, std::chrono::seconds(60));
    // Joined on success and on timeout alike: the thread uses this method's locals, and the tone
    // file disappears with `dir`.
    other.join();
    return finished && played.load();
}

// Plays through libpulse inside this process, so the server counts the stream as this
// application's own. Blocks until the tone has been played out.
bool PrivatePulseServer::playFromThisProcess(const QString &sink, double frequency, double seconds,
                                             double amplitude) const
{
    pa_sample_spec sampleFormat{};
    sampleFormat.format = PA_SAMPLE_FLOAT32LE;
    sampleFormat.rate = 48000;
    sampleFormat.channels = 1;
    int code = 0;
    // The null server name makes libpulse use PULSE_SERVER, which start() has set to this server.
    pa_simple *out = pa_simple_new(nullptr, "Zelm Assistant", PA_STREAM_PLAYBACK, sink.toUtf8().constData(), "tone",
                                   &sampleFormat, nullptr, nullptr, &code);
    if (!out)
        return false;
    std::vector<float> tone(std::size_t(seconds * sampleFormat.rate));
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(amplitude * std::sin(2 * M_PI * frequency * double(i) / sampleFormat.rate));
    // The write returns once the samples are handed over; the drain waits until they have been
    // played.
    const bool played = pa_simple_write(out, tone.data(), tone.size() * sizeof(float), &code) == 0
        && pa_simple_drain(out, &code) == 0;
    pa_simple_free(out);
    return played;
}

// Failures are ignored here; start() does not depend on the result.
void PrivatePulseServer::wake(const QString &sink) const
{
    pactl({QStringLiteral("suspend-sink"), sink, QStringLiteral("1")});
    pactl({QStringLiteral("suspend-sink"), sink, QStringLiteral("0")});
}

// Removes vmic only. micsink and its monitor stay, so the readers keep their streams.
bool PrivatePulseServer::unplugMicrophone() const
{
    return pactl({QStringLiteral("unload-module"), QStringLiteral("module-remap-source")});
}

// Loads the source with the same arguments as the configuration. The default has to be set again,
// because it was lost with the old source.
bool PrivatePulseServer::plugMicrophoneBackIn() const
{
    return pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                  QStringLiteral("master=micsink.monitor"), QStringLiteral("source_name=vmic")})
           && pactl({QStringLiteral("set-default-source"), QStringLiteral("vmic")});
}

namespace {

// One connection to the server that runs its requests to the end.
class ServerRequests {
public:
    // Runs the loop on the calling thread until the connection is ready or has failed; isReady()
    // tells which.
    explicit ServerRequests(const QString &socket)
    {
        m_loop = pa_mainloop_new();
        m_context = pa_context_new(pa_mainloop_get_api(m_loop), "private-pulse-server-test");
        const QByteArray server = ("unix:" + socket).toUtf8();
        if (pa_context_connect(m_context, server.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(m_context);
            if (state == PA_CONTEXT_READY) {
                m_ready = true;
                return;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_iterate(m_loop, 1, nullptr) < 0)
                return;
        }
    }
    // The context works through the loop's API, so the loop is freed last.
    ~ServerRequests()
    {
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        pa_mainloop_free(m_loop);
    }
    ServerRequests(const ServerRequests &) = delete;
    ServerRequests &operator=(const ServerRequests &) = delete;

    bool isReady() const { return m_ready; }
    pa_context *context() const { return m_context; }
    // Runs the loop until `operation` is done; false when it never started.
    bool finish(pa_operation *operation)
    {
        if (!operation)
            return false;
        // Callbacks run inside this loop, so whatever their data pointers refer to must live until
        // finish() returns.
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            if (pa_mainloop_iterate(m_loop, 1, nullptr) < 0)
                break;
        // A request cut off by a lost connection ends as cancelled, not done. Done means only that
        // an answer came, not that the server agreed.
        const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_unref(operation);
        return done;
    }

private:
    pa_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    bool m_ready = false;
};

} // namespace

// Makes the server close this process's connections that carry the given application name, and
// returns how many it closed. 0 also covers a server that cannot be reached or listed.
int PrivatePulseServer::dropOwnClients(const QString &name) const
{
    ServerRequests server(m_socket);
    if (!server.isReady())
        return 0;
    struct Listing {
        QByteArray name;
        QByteArray pid;
        std::vector<std::uint32_t> matching;
    } listing{name.toUtf8(), QByteArray::number(QCoreApplication::applicationPid()), {}};
    // A lambda without captures, since libpulse takes a plain function pointer; the results travel
    // through `data`. It is called once for each client and a last time with `eol` set and no
    // info.
    const auto listed = [](pa_context *, const pa_client_info *info, int eol, void *data) {
        auto *list = static_cast<Listing *>(data);
        if (eol || !info)
            return;
        const char *clientName = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME);
        const char *pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        // The pid keeps another program with the same name out. Either property may be missing,
        // hence the null checks. Only the index is kept, as the strings are valid just during the
        // callback.
        if (clientName && pid && list->name == clientName && list->pid == pid)
            list->matching.push_back(info->index);
    };
    if (!server.finish(pa_context_get_client_info_list(server.context(), listed, &listing)))
        return 0;
    int dropped = 0;
    for (const std::uint32_t index : listing.matching) {
        const auto answered = [](pa_context *, int success, void *data) { *static_cast<bool *>(data) = success; };
        bool success = false;
        // Counted only when the request ran to its end and the server reported success.
        if (server.finish(pa_context_kill_client(server.context(), index, answered, &success)) && success)
            ++dropped;
    }
    return dropped;
}

// ffprobe is told to print the bare number, such as 1.500000. Anything that does not parse as a
// number gives nothing instead of 0.
std::optional<double> probedSeconds(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                              QStringLiteral("format=duration"), QStringLiteral("-of"),
                                              QStringLiteral("default=noprint_wrappers=1:nokey=1"), path});
    if (!process.waitForFinished(15000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    bool ok = false;
    const double seconds = QString::fromUtf8(process.readAllStandardOutput()).trimmed().toDouble(&ok);
    return ok ? std::optional<double>(seconds) : std::nullopt;
}

// Writes a mono 16-bit sine. The amplitude is a share of full scale and must not exceed 1, as the
// samples are not clamped.
bool writeToneWav(const QString &path, int sampleRate, double frequency, double seconds, double amplitude)
{
    // WavWriter::create() refuses a path that exists, so an older tone is removed first.
    QFile::remove(path);
    QString error;
    auto writer = WavWriter::create(path, sampleRate, &error);
    if (!writer)
        return false;
    const auto count = qsizetype(seconds * sampleRate);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(count));
    for (qsizetype i = 0; i < count; ++i)
        samples[std::size_t(i)] =
            std::int16_t(std::lrint(amplitude * 32767.0 * std::sin(2 * M_PI * frequency * double(i) / sampleRate)));
    return writer->append(samples.data(), count, &error);
}

// Goertzel's algorithm: the strength of one frequency without a full transform. The result is
// close to the sine's amplitude averaged over all samples: a tone of 0.5 that fills them gives
// about 0.5, one that fills half of them about 0.25.
double toneEnergy(const std::vector<qint16> &samples, int sampleRate, double frequency)
{
    if (samples.empty())
        return 0;
    const double omega = 2 * M_PI * frequency / sampleRate;
    const double coefficient = 2 * std::cos(omega);
    double s1 = 0;
    double s2 = 0;
    for (qint16 sample : samples) {
        const double s0 = double(sample) / 32768.0 + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The squared magnitude at the frequency. Rounding can push it just below zero, where the
    // square root would be NaN, so it is held at 0 below.
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    const double n = double(samples.size());
    // A sine of amplitude A over n samples has magnitude A * n / 2, so 2 / n turns it back into A.
    return 2 * std::sqrt(std::max(0.0, power)) / n;
}

// The strongest window counts, so silence before and after a short tone does not thin out its
// result as it does in toneEnergy().
double peakToneEnergy(const std::vector<qint16> &samples, int sampleRate, double frequency, double windowSeconds)
{
    const auto window = std::size_t(std::max(1.0, windowSeconds * sampleRate));
    if (samples.size() <= window)
        return toneEnergy(samples, sampleRate, frequency);
    double peak = 0;
    // Windows overlap by half, so a tone cut by one window's edge lies further inside the next.
    // With 24000 samples a window, they start at 0, 12000, 24000 and so on; a rest too short for a
    // full window is left out.
    for (std::size_t start = 0; start + window <= samples.size(); start += window / 2) {
        const std::vector<qint16> part(samples.begin() + std::ptrdiff_t(start),
                                       samples.begin() + std::ptrdiff_t(start + window));
        peak = std::max(peak, toneEnergy(part, sampleRate, frequency));
    }
    return peak;
}

} // namespace zelm::recording::test

#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace zelm::recording::test {

class MonitorReaders;

// A PulseAudio server of the test's own on a unix socket in the private
// runtime folder: two null sinks, "vsink" (the default output, whose monitor
// is "system audio") and "micsink", whose monitor is remapped into "vmic",
// the default input. PULSE_SERVER points at it for this process, so start
// it before anything opens audio. Both monitors are read at low latency
// for the server's life, so the null sinks play in small steps, as a sound
// card does. One per process; stopped at exit.
class PrivatePulseServer {
public:
    PrivatePulseServer();
    ~PrivatePulseServer();
    PrivatePulseServer(const PrivatePulseServer &) = delete;
    PrivatePulseServer &operator=(const PrivatePulseServer &) = delete;

    // The running server, started on first use; null (with `why`) when
    // PulseAudio can't start here.
    static PrivatePulseServer *get(QString *why);

    QString socketPath() const { return m_socket; }
    // Runs pactl against this server; true when it exits with 0.
    bool pactl(const QStringList &arguments, QString *output = nullptr) const;
    // Plays `wavPath` into `sink` with paplay and waits for the end.
    bool play(const QString &sink, const QString &wavPath) const;
    // Plays a tone into `sink` from another program (paplay) and waits for
    // the end while this process's event loop runs, as it would.
    bool playAnotherProgramsTone(const QString &sink, double frequency, double seconds, double amplitude) const;
    // Plays a tone into `sink` from this process itself (as the app's own
    // sound would come) and waits for the end.
    bool playFromThisProcess(const QString &sink, double frequency, double seconds, double amplitude) const;
    // Wakes a null sink's monitor so the first audio reaches readers at
    // once instead of in its idle 2-second blocks.
    void wake(const QString &sink) const;
    QStringList environment() const;
    // Takes the virtual microphone "vmic" away, as a microphone unplugged,
    // and puts it back as the default input.
    bool unplugMicrophone() const;
    bool plugMicrophoneBackIn() const;
    // Drops the connections of this process whose application name is
    // `name`, as a restarting server drops its clients; how many it dropped
    // (pactl has no command for it).
    int dropOwnClients(const QString &name) const;

    static void stopRunning();

private:
    bool start(QString *why);
    void stop();

    QString m_dir;
    QString m_socket;
    qint64 m_pid = 0;
    std::unique_ptr<MonitorReaders> m_readers;
};

// The length of an audio file as ffprobe reads it; none when it can't.
std::optional<double> probedSeconds(const QString &path);

// A mono 16-bit WAV of a sine tone, for paplay.
bool writeToneWav(const QString &path, int sampleRate, double frequency, double seconds, double amplitude);

// Amplitude of `frequency` in the samples (Goertzel): a sine of amplitude A
// (full scale 1.0) gives about A, silence 0.
double toneEnergy(const std::vector<qint16> &samples, int sampleRate, double frequency);

// The strongest toneEnergy over windows of `windowSeconds` (half-overlapping):
// how loud the tone was while it played, however much silence the recording
// holds around it. Over a whole file the sum is coherent, so a glitch in the
// tone's phase (a buffer the sound server repeats or drops) cancels part of it.
double peakToneEnergy(const std::vector<qint16> &samples, int sampleRate, double frequency,
                      double windowSeconds = 0.25);

} // namespace zelm::recording::test

// Real playback through Qt Multimedia into a private PulseAudio server with
// a null sink, started by the test (no sound card needed).
#include "recording/playback/WavRecordingAudio.h"

#include "recording/encoder/WavReader.h"

#include "WavFixtures.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace zelm::recording {
namespace {

using namespace test;

// Owns a throwaway sound server for one test. start() returns false when a tool is missing or the
// server does not answer in time, and the test then skips instead of failing. It must outlive any
// player that uses it, so it is declared first.
class PrivatePulse {
public:
    bool start()
    {
        if (!haveTool("pulseaudio") || !haveTool("pactl"))
            return false;
        const QString run = m_dir.filePath(QStringLiteral("run"));
        QDir().mkpath(run);
        m_socket = run + QStringLiteral("/pulse.sock");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        m_server.setProcessEnvironment(env);
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // With -n the server loads no default script, so it has just the two modules named here: a
        // socket inside the temporary directory and a sink that discards sound. The idle time of
        // -1 keeps it up while no client is connected.
        m_server.start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                        QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-level=error"),
                        QStringLiteral("-L"),
                        QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(m_socket),
                        QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=vsink")});
        if (!m_server.waitForStarted(5000))
            return false;
        // Set in this process, because both the player under test and the pactl children, which
        // inherit the environment, must find the private socket.
        qputenv("PULSE_SERVER", ("unix:" + m_socket).toUtf8());
        // A started process does not yet accept clients. pactl info exits with 0 only once the
        // server answers, so it is repeated for up to 10 seconds.
        return QTest::qWaitFor([&] {
            QProcess info;
            info.start(QStringLiteral("pactl"), {QStringLiteral("info")});
            return info.waitForFinished(2000) && info.exitCode() == 0;
        }, 10000);
    }
    ~PrivatePulse()
    {
        // The server must be gone before the members are destroyed, since its socket and home lie
        // in m_dir. It is asked to end first and killed only after 5 seconds.
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000))
                m_server.kill();
            m_server.waitForFinished(2000);
        }
    }

private:
    QTemporaryDir m_dir;
    QString m_socket;
    QProcess m_server;
};

TEST(RecordingPlayback, PlaysPausesSeeksAndEndsOnARealOutput)
{
    if (!haveTool("espeak-ng"))
        GTEST_SKIP() << "espeak-ng is needed";
    PrivatePulse pulse;
    if (!pulse.start())
        GTEST_SKIP() << "no private PulseAudio server";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("speech.wav"));
    ASSERT_TRUE(runTool(QStringLiteral("espeak-ng"),
                        {QStringLiteral("-w"), path, QStringLiteral("one two three four five six seven")}));
    const QByteArray before = readFile(path);
    auto audio = openWavRecordingAudio(path);
    ASSERT_TRUE(audio);
    const double duration = audio->duration();
    // The steps below wait for 0.3 s and later seek to 0.3 s before the end; over a second of
    // speech keeps those two positions apart.
    ASSERT_GT(duration, 1.0);

    audio->play();
    ASSERT_TRUE(audio->isPlaying());
    // qWaitFor runs the event loop while it waits, which lets the output report progress. A plain
    // sleep would hold those events back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return audio->currentTime() > 0.3; }, 5000));
    const double seen = audio->currentTime();
    audio->pause();
    EXPECT_FALSE(audio->isPlaying());
    const double pausedAt = audio->currentTime();
    // A pause keeps whole frames: the position may drop by less than one
    // frame, never by more.
    WavReader wav(path);
    ASSERT_TRUE(wav.open() && wav.readFormat());
    EXPECT_GE(pausedAt, seen - 1.0 / wav.format().sampleRate);
    // Pausing let the output go: whatever it still reports (queued state
    // changes, late buffers) moves the position no more.
    QCoreApplication::processEvents();
    EXPECT_FALSE(audio->isPlaying());
    EXPECT_DOUBLE_EQ(audio->currentTime(), pausedAt);

    // Resumes where it paused, and plays out to the end.
    audio->setCurrentTime(duration - 0.3);
    audio->play();
    // Read right after play(): starting again must not rewind. The extra 0.01 s allows for
    // rounding to a whole frame.
    EXPECT_GE(audio->currentTime(), duration - 0.31);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !audio->isPlaying(); }, 5000));
    EXPECT_NEAR(audio->currentTime(), duration, 0.15);
    // Played out, play starts over.
    audio->play();
    EXPECT_TRUE(audio->isPlaying());
    // The position was near the duration, which is over 1 s, so a value under 0.3 can only come
    // from a restart at the beginning.
    EXPECT_LT(audio->currentTime(), 0.3);
    audio->stop();
    audio.reset();
    EXPECT_EQ(readFile(path), before);
}

} // namespace
} // namespace zelm::recording

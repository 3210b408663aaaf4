// The application binary from process start to its main window shown, and
// its resident memory once launching has finished (no web content: the
// main window shows no web page yet). Each run is a fresh process in a
// private home, offscreen and without a session bus. The binary is the app
// built with the service's hosts on this machine (zelm-assistant-loopback),
// under the tests' network guard: nothing it sends leaves the machine.
#include "NetworkGuard.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>

#include <unistd.h>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

namespace {

bool readUntil(QProcess &process, QString &text, const QString &marker, int capMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!text.contains(marker)) {
        if (elapsed.elapsed() > capMs || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(5);
        text += QString::fromUtf8(process.readAllStandardError());
    }
    return true;
}

double residentMegabytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

QString reportFile(const QTemporaryDir &home) { return home.filePath(QStringLiteral("network-guard.log")); }

QProcessEnvironment privateEnvironment(const QTemporaryDir &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.path() + QStringLiteral("/state"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    if (!env.contains(QStringLiteral("DISPLAY")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    // Chromium has no sandbox for root (as scripts/run starts it).
    if (::geteuid() == 0)
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    // Every host of the service: a loopback port nobody listens on.
    env.insert(QStringLiteral("ZELM_TEST_SERVICE_ORIGIN"), QStringLiteral("http://127.0.0.1:9"));
    zelm::test::NetworkGuard::preloadInto(env, reportFile(home));
    return env;
}

// What the network guard refused the app: a run that reached for another
// host measured something else.
bool reachedNoOtherHost(benchmark::State &state, const QTemporaryDir &home)
{
    const QStringList refusals = zelm::test::NetworkGuard::refusalsIn(reportFile(home));
    if (refusals.isEmpty())
        return true;
    state.SkipWithError(("the app reached for another host: " + refusals.first().toStdString()).c_str());
    return false;
}

// Voluntary context switches (wake-ups after sleeping) per thread.
QMap<QString, qint64> contextSwitches(qint64 pid)
{
    QMap<QString, qint64> perThread;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task) + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                perThread[task] = line.mid(24).trimmed().toLongLong();
    }
    return perThread;
}

// Wake-ups of the threads alive at both readings, and the main thread's.
std::pair<qint64, qint64> wakeupsBetween(const QMap<QString, qint64> &before, const QMap<QString, qint64> &after,
                                         qint64 pid)
{
    qint64 all = 0;
    for (auto it = after.begin(); it != after.end(); ++it)
        if (before.contains(it.key()))
            all += it.value() - before.value(it.key());
    const QString main = QString::number(pid);
    return {all, after.value(main) - before.value(main)};
}

void BM_LaunchToMainWindowShown(benchmark::State &state)
{
    double rss = 0;
    int runs = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        QProcess process;
        process.setProcessEnvironment(privateEnvironment(home));
        QString text;
        QElapsedTimer clock;
        clock.start();
        process.start(QStringLiteral(ZELM_APP_BINARY), {});
        if (!readUntil(process, text, QStringLiteral("main window shown"), 30000)) {
            state.SkipWithError("the main window was not shown");
            break;
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (!readUntil(process, text, QStringLiteral("launch finished"), 30000)) {
            state.SkipWithError("launching did not finish");
            break;
        }
        rss += residentMegabytes(process.processId());
        ++runs;
        process.terminate();
        process.waitForFinished(10000);
        if (!reachedNoOtherHost(state, home))
            break;
    }
    if (runs)
        state.counters["rss_MB"] = rss / runs;
}

} // namespace

// Wake-ups of a signed-out, idle application: thread context switches per
// second over 10 s, once the launch's own 10 s retry window has passed.
void BM_IdleWakeupsSignedOut(benchmark::State &state)
{
    for (auto _ : state) {
        QTemporaryDir home;
        QProcess process;
        process.setProcessEnvironment(privateEnvironment(home));
        QString text;
        process.start(QStringLiteral(ZELM_APP_BINARY), {});
        if (!readUntil(process, text, QStringLiteral("launch finished"), 30000)) {
            state.SkipWithError("launching did not finish");
            break;
        }
        QThread::sleep(12);
        process.readAllStandardError();
        const auto before = contextSwitches(process.processId());
        QThread::sleep(10);
        const auto after = contextSwitches(process.processId());
        const auto [all, main] = wakeupsBetween(before, after, process.processId());
        state.counters["wakeups_per_s"] = double(all) / 10.0;
        state.counters["main_thread_wakeups_per_s"] = double(main) / 10.0;
        state.counters["threads"] = double(after.size());
        process.terminate();
        process.waitForFinished(10000);
        if (!reachedNoOtherHost(state, home))
            break;
    }
}

BENCHMARK(BM_IdleWakeupsSignedOut)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LaunchToMainWindowShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(15);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

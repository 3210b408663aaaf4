// The application's footprint on a desktop, against the stand-in service:
// launch to the first window, the proportional memory (PSS) of the app with
// all its web engine processes, and how often they all wake up while idle,
// signed out and signed in. It runs the app variant built for the stand-in
// on an X server of its own (openbox, private keyring, private homes) and
// prints each figure beside its budget. Not part of ctest: it idles for
// minutes. Idle is counted after a settling time: right after sign-in the
// page and the search page load ahead and the engine's threads are busy.
//
//   app_footprint_bench [--launches N] [--idle-seconds S] [--settle-seconds S]
//                       [--app-log FILE]   (the measured app's own log, to see what it did while idle)
#include "EndToEndStage.h"
#include "PrivateKeyring.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace zelm;

namespace {

// The app and every process below it (the web engine's zygote, renderers,
// GPU and utility processes), from /proc's parent links.
QList<qint64> processTree(qint64 root)
{
    QMap<qint64, QList<qint64>> children;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(proc.filePath(entry) + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        const qsizetype close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 1)
            children[fields[1].toLongLong()] << pid;
    }
    QList<qint64> tree{root};
    for (qsizetype i = 0; i < tree.size(); ++i)
        tree << children.value(tree[i]);
    return tree;
}

// Pss of one process in kB (smaps_rollup), 0 when it is gone.
qint64 pssKilobytes(qint64 pid)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

struct Footprint {
    double pssMegabytes = 0;
    int processes = 0;
    // Each process: its Chromium role ("--type=...") or "app", and its PSS.
    QList<QPair<QString, double>> perProcess;
};

QString processRole(qint64 pid)
{
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    // Chromium rewrites its children's command lines into one line.
    const QByteArray line = cmdline.readAll().replace('\0', ' ');
    const qsizetype at = line.indexOf("--type=");
    if (at < 0)
        return QStringLiteral("app");
    const qsizetype end = line.indexOf(' ', at);
    return QString::fromUtf8(line.mid(at + 7, end < 0 ? -1 : end - at - 7));
}

Footprint footprint(qint64 root)
{
    Footprint out;
    for (qint64 pid : processTree(root)) {
        const double megabytes = double(pssKilobytes(pid)) / 1024.0;
        out.pssMegabytes += megabytes;
        out.perProcess.append({QStringLiteral("%1 %2").arg(pid).arg(processRole(pid)), megabytes});
        ++out.processes;
    }
    return out;
}

void reportProcesses(const Footprint &footprint)
{
    for (const auto &[process, megabytes] : footprint.perProcess)
        std::printf("    %-40s %8.2f MB\n", process.toUtf8().constData(), megabytes);
}

// Context switches (voluntary + involuntary) of every thread of the tree,
// by "pid/tid": each one is a wake-up of that thread.
QMap<QString, qint64> contextSwitches(qint64 root)
{
    QMap<QString, qint64> perThread;
    for (qint64 pid : processTree(root)) {
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile status(tasks.filePath(task) + QStringLiteral("/status"));
            if (!status.open(QIODevice::ReadOnly))
                continue;
            qint64 switches = 0;
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                    switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            }
            perThread.insert(QStringLiteral("%1/%2").arg(pid).arg(task), switches);
        }
    }
    return perThread;
}

struct Wakeups {
    double perSecond = 0;
    // The app's own process, without its web engine processes.
    double appPerSecond = 0;
    // The busiest threads: "pid/tid name" → wake-ups per second.
    QList<QPair<QString, double>> top;
};

QString threadName(const QString &pidTid)
{
    QFile comm(QStringLiteral("/proc/%1/task/%2/comm").arg(pidTid.section(u'/', 0, 0), pidTid.section(u'/', 1, 1)));
    return comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QStringLiteral("?");
}

// Runs the event loop for `seconds` (the stand-in answers meanwhile).
void idle(int seconds) { e2e::pumpUntil([] { return false; }, std::chrono::seconds(seconds)); }

// Idles `seconds` with the event loop running (the stand-in answers), then
// counts the wake-ups of the tree's threads over that time. Threads that
// appeared meanwhile count from zero; those that ended are not counted.
Wakeups idleWakeups(qint64 root, int seconds)
{
    const QMap<QString, qint64> before = contextSwitches(root);
    QElapsedTimer elapsed;
    elapsed.start();
    idle(seconds);
    const double spent = double(elapsed.nsecsElapsed()) / 1e9;
    const QMap<QString, qint64> after = contextSwitches(root);
    Wakeups out;
    qint64 total = 0;
    qint64 app = 0;
    const QString appPrefix = QStringLiteral("%1/").arg(root);
    for (auto it = after.begin(); it != after.end(); ++it) {
        const qint64 delta = it.value() - before.value(it.key(), 0);
        total += delta;
        if (it.key().startsWith(appPrefix))
            app += delta;
        if (delta > 0)
            out.top.append({it.key() + QLatin1Char(' ') + threadName(it.key()), double(delta) / spent});
    }
    std::sort(out.top.begin(), out.top.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    if (out.top.size() > 8)
        out.top.resize(8);
    out.perSecond = double(total) / spent;
    out.appPerSecond = double(app) / spent;
    return out;
}

void report(const char *name, double value, const char *unit, double budget)
{
    std::printf("%-34s %10.2f %-4s budget < %g %s  %s\n", name, value, unit, budget, unit,
                value < budget ? "ok" : "OVER");
}

void reportTop(const Wakeups &wakeups)
{
    for (const auto &[thread, rate] : wakeups.top)
        std::printf("    %-40s %8.2f /s\n", thread.toUtf8().constData(), rate);
}

int argument(const QStringList &arguments, const QString &name, int fallback)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1].toInt() : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int launches = std::max(1, argument(arguments, QStringLiteral("--launches"), 5));
    const int idleSeconds = std::max(1, argument(arguments, QStringLiteral("--idle-seconds"), 60));
    const int settleSeconds = std::max(0, argument(arguments, QStringLiteral("--settle-seconds"), 20));

    test::PrivateKeyring &keyring = test::PrivateKeyring::shared();
    if (!keyring.isRunning()) {
        std::fprintf(stderr, "no keyring: %s\n", keyring.failure().toUtf8().constData());
        return 1;
    }
    e2e::Stage stage;
    if (!stage.failure().isEmpty()) {
        std::fprintf(stderr, "%s\n", stage.failure().toUtf8().constData());
        return 1;
    }

    // Launch to the first window, signed out, each in a fresh home.
    std::vector<double> windowMs;
    for (int i = 0; i < launches; ++i) {
        e2e::AppHome home(stage, keyring.busAddress());
        QElapsedTimer clock;
        clock.start();
        e2e::AppRun app = home.launch();
        if (!app.waitFor(QStringLiteral("main window shown"), 60000)) {
            std::fprintf(stderr, "no main window:\n%s\n", app.log.toUtf8().constData());
            return 1;
        }
        windowMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        app.quit();
    }
    std::sort(windowMs.begin(), windowMs.end());
    std::printf("launch to first window over %d launches: min %.0f ms, median %.0f ms, max %.0f ms\n", launches,
                windowMs.front(), windowMs[windowMs.size() / 2], windowMs.back());
    report("launch_to_first_window_median", windowMs[windowMs.size() / 2], "ms", 300);

    // Signed out and idle on the sign-in screen, then signed in and idle on
    // the web app: one home, so the second phase is the same process.
    e2e::AppHome home(stage, keyring.busAddress());
    e2e::AppRun app = home.launch();
    if (!app.waitFor(QStringLiteral("launch finished"), 60000) ||
        !app.waitFor(QStringLiteral("main window shows signIn"), 60000)) {
        std::fprintf(stderr, "no sign-in screen:\n%s\n", app.log.toUtf8().constData());
        return 1;
    }
    const qint64 pid = app.process->processId();
    idle(settleSeconds);
    const Wakeups signedOutWakeups = idleWakeups(pid, idleSeconds);
    const Footprint signedOut = footprint(pid);
    std::printf("signed out, settled %d s, idle %d s: %d process(es)\n", settleSeconds, idleSeconds,
                signedOut.processes);
    report("pss_signed_out", signedOut.pssMegabytes, "MB", 80);
    reportProcesses(signedOut);
    report("wakeups_signed_out", signedOutWakeups.perSecond, "/s", 0.2);
    reportTop(signedOutWakeups);

    QString why;
    if (!home.signInThroughTheBrowser(app, &why)
        || !app.waitFor(QStringLiteral("launch screen lifts over desktopWorkspace (page ready)"), 60000)) {
        std::fprintf(stderr, "not signed in (%s):\n%s\n", why.toUtf8().constData(), app.log.toUtf8().constData());
        return 1;
    }
    idle(settleSeconds);
    const Wakeups signedInWakeups = idleWakeups(pid, idleSeconds);
    const Footprint signedIn = footprint(pid);
    std::printf("signed in, page shown, settled %d s, idle %d s: %d process(es)\n", settleSeconds, idleSeconds,
                signedIn.processes);
    report("pss_signed_in", signedIn.pssMegabytes, "MB", 200);
    reportProcesses(signedIn);
    report("wakeups_signed_in", signedInWakeups.perSecond, "/s", 0.2);
    // The page's renderer runs its own timers; the app's process must sleep.
    report("wakeups_signed_in_app_process", signedInWakeups.appPerSecond, "/s", 1);
    reportTop(signedInWakeups);
    app.quit();
    const qsizetype logAt = arguments.indexOf(QStringLiteral("--app-log"));
    if (logAt >= 0 && logAt + 1 < arguments.size()) {
        QFile log(arguments[logAt + 1]);
        if (!log.open(QIODevice::WriteOnly | QIODevice::Truncate) || log.write(app.log.toUtf8()) < 0)
            std::fprintf(stderr, "could not write the app's log to %s\n", qPrintable(log.fileName()));
    }
    return 0;
}

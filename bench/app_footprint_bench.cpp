// The application's footprint on a desktop, against the stand-in service:
// launch to the first window, the proportional memory (PSS) of the app with
// all its web engine processes, and how often they all wake up while idle,
// signed out and signed in. It runs the app variant built for the stand-in
// on an X server of its own (openbox, private keyring, private homes) and
// prints each figure beside its budget. Not part of ctest: it idles for
// minutes. Idle is counted after a settling time: right after sign-in the
// page and the search page load ahead, and the web engine then writes what
// sign-in changed, once each, on its own delays (its preferences after
// about 10 s, the cookies after 30 s, the history database about a minute
// after the profile is made); 90 s lets those pass.
//
// The launch is timed twice: to the app's own "main window shown", and as a
// person sees it, from outside: from starting the process (held to a few
// cores) to the "Zelm" window mapped on the X server, to its first picture
// (the middle of the window differs from the screen before the launch) and
// to the picture it settles on (the middle unchanged for half a second).
// A wake-up is a voluntary context switch (a thread that slept and was
// woken); being preempted by another busy process is not one.
//
//   app_footprint_bench [--launches N] [--cores N] [--idle-seconds S] [--settle-seconds S]
//                       [--launch-only]    (only the launches, no idling)
//                       [--app-log FILE]   (the measured app's own log, to see what it did while idle)
#include "EndToEndStage.h"
#include "PrivateKeyring.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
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

// Voluntary context switches of every thread of the tree, by "pid/tid":
// each one is a sleep, so the next run is a wake-up of that thread.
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
                if (line.startsWith("voluntary_ctxt_switches:"))
                    switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            }
            perThread.insert(QStringLiteral("%1/%2").arg(pid).arg(task), switches);
        }
    }
    return perThread;
}

struct Wakeups {
    double perSecond = 0;
    // The app's own process, without its web engine processes, and its
    // main thread (the Qt event loop).
    double appPerSecond = 0;
    double mainThreadPerSecond = 0;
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
    const QString mainThread = QStringLiteral("%1/%1").arg(root);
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
    out.mainThreadPerSecond = double(after.value(mainThread) - before.value(mainThread)) / spent;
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

// A launch as a person sees it, from an X client of the bench's own.
class WindowWatch {
public:
    struct Times {
        // Milliseconds from the process start; -1 when not seen.
        double mapped = -1;
        double firstPicture = -1;
        double settled = -1;
    };

    explicit WindowWatch(const QString &display) : m_connection(xcb_connect(display.toLocal8Bit().constData(), nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_netName = atom("_NET_WM_NAME");
        m_utf8 = atom("UTF8_STRING");
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
    }
    ~WindowWatch() { xcb_disconnect(m_connection); }
    WindowWatch(const WindowWatch &) = delete;
    WindowWatch &operator=(const WindowWatch &) = delete;

    bool isValid() const { return m_screen != nullptr; }

    // The screen as it is before a launch, to tell the window's first picture.
    void takeScreenBefore()
    {
        m_before = image(m_screen->root, 0, 0, m_screen->width_in_pixels, m_screen->height_in_pixels);
        drain(nullptr, nullptr);
    }

    // Follows the window titled `title` from `clock`'s start (the process
    // start) until its middle has been still for `stillMs`, the process is
    // gone or `capMs` passed.
    Times follow(const QString &title, const QElapsedTimer &clock, const std::function<bool()> &gone, int capMs,
                 int stillMs = 500)
    {
        Times times;
        xcb_window_t window = XCB_NONE;
        QRect middle;
        QByteArray last;
        double lastChange = -1;
        QSocketNotifier events(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
        // Samples the picture often once the window is there.
        QTimer sample;
        sample.setInterval(2);
        sample.start();
        const auto elapsed = [&clock] { return double(clock.nsecsElapsed()) / 1e6; };
        e2e::pumpUntil(
            [&] {
                if (window == XCB_NONE) {
                    drain(&title, &window);
                    if (window == XCB_NONE)
                        return gone();
                    times.mapped = elapsed();
                    middle = middleOf(window);
                }
                const QByteArray now = image(m_screen->root, middle.x(), middle.y(), middle.width(), middle.height());
                const double at = elapsed();
                if (times.firstPicture < 0 && !now.isEmpty() && now != screenBefore(middle))
                    times.firstPicture = at;
                if (times.firstPicture >= 0 && now != last) {
                    last = now;
                    lastChange = at;
                }
                if (times.firstPicture >= 0 && at - lastChange >= stillMs) {
                    times.settled = lastChange;
                    return true;
                }
                drain(nullptr, nullptr);
                return gone();
            },
            std::chrono::milliseconds(capMs));
        return times;
    }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t out = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return out;
    }

    QString titleOf(xcb_window_t window)
    {
        for (const auto &[property, type] : {std::pair{m_netName, m_utf8}, std::pair{xcb_atom_t(XCB_ATOM_WM_NAME),
                                                                                       xcb_atom_t(XCB_ATOM_STRING)}}) {
            xcb_get_property_reply_t *reply = xcb_get_property_reply(
                m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, 256), nullptr);
            if (!reply)
                continue;
            const QString text = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply)),
                                                   xcb_get_property_value_length(reply));
            std::free(reply);
            if (!text.isEmpty())
                return text;
        }
        return {};
    }

    // Reads the events that came; with a title, watches each new top-level
    // window and sets `found` to the first one mapped with that title.
    void drain(const QString *title, xcb_window_t *found)
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            const uint8_t type = event->response_type & 0x7f;
            xcb_window_t candidate = XCB_NONE;
            if (type == XCB_CREATE_NOTIFY) {
                const auto *created = reinterpret_cast<xcb_create_notify_event_t *>(event);
                const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                xcb_change_window_attributes(m_connection, created->window, XCB_CW_EVENT_MASK, &mask);
                // Mapped before the watch took hold of it.
                xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
                    m_connection, xcb_get_window_attributes(m_connection, created->window), nullptr);
                if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                    candidate = created->window;
                std::free(attributes);
            } else if (type == XCB_MAP_NOTIFY) {
                candidate = reinterpret_cast<xcb_map_notify_event_t *>(event)->window;
            }
            std::free(event);
            if (title && found && *found == XCB_NONE && candidate != XCB_NONE && titleOf(candidate) == *title)
                *found = candidate;
        }
        xcb_flush(m_connection);
    }

    // The middle of the window on the screen, at most 240 pixels square.
    QRect middleOf(xcb_window_t window)
    {
        xcb_get_geometry_reply_t *geometry =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        xcb_translate_coordinates_reply_t *origin = xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, m_screen->root, 0, 0), nullptr);
        QRect out;
        if (geometry && origin) {
            const QRect onScreen(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
            QRect square(0, 0, std::min(240, onScreen.width()), std::min(240, onScreen.height()));
            square.moveCenter(onScreen.center());
            out = square.intersected(QRect(0, 0, m_screen->width_in_pixels, m_screen->height_in_pixels));
        }
        std::free(geometry);
        std::free(origin);
        return out;
    }

    // Pixels of `drawable` as the server holds them (32 bits each).
    QByteArray image(xcb_drawable_t drawable, int x, int y, int width, int height)
    {
        if (width <= 0 || height <= 0)
            return {};
        xcb_get_image_reply_t *reply = xcb_get_image_reply(
            m_connection,
            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(x), int16_t(y), uint16_t(width),
                          uint16_t(height), ~0u),
            nullptr);
        if (!reply)
            return {};
        QByteArray out(reinterpret_cast<const char *>(xcb_get_image_data(reply)), xcb_get_image_data_length(reply));
        std::free(reply);
        return out;
    }

    QByteArray screenBefore(const QRect &area) const
    {
        const qsizetype stride = qsizetype(m_screen->width_in_pixels) * 4;
        if (m_before.size() < stride * m_screen->height_in_pixels)
            return {};
        QByteArray out;
        for (int row = area.top(); row <= area.bottom(); ++row)
            out.append(m_before.constData() + row * stride + qsizetype(area.left()) * 4, qsizetype(area.width()) * 4);
        return out;
    }

    xcb_connection_t *m_connection;
    xcb_screen_t *m_screen = nullptr;
    xcb_atom_t m_netName = XCB_NONE;
    xcb_atom_t m_utf8 = XCB_NONE;
    QByteArray m_before;
};

// The first `cores` processors this process may run on.
cpu_set_t firstCores(int cores)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t out;
    CPU_ZERO(&out);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &out);
            ++taken;
        }
    }
    return out;
}

// Milliseconds from `start` to the time stamp of the app's first log line
// holding `text`; nullopt when there is none.
std::optional<double> loggedAt(const QString &log, const QString &text, const QDateTime &start)
{
    for (const QString &line : log.split(u'\n')) {
        if (!line.contains(text))
            continue;
        const QDateTime at = QDateTime::fromString(line.left(23), Qt::ISODateWithMs);
        if (at.isValid())
            return double(start.msecsTo(at));
    }
    return std::nullopt;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void reportSpread(const char *what, std::vector<double> values)
{
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    std::printf("  %-32s min %6.0f ms, median %6.0f ms, max %6.0f ms\n", what, values.front(), values[values.size() / 2],
                values.back());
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
    // Each figure as soon as it is known, also into a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QStringList arguments = QCoreApplication::arguments();
    const int launches = std::max(1, argument(arguments, QStringLiteral("--launches"), 5));
    const int idleSeconds = std::max(1, argument(arguments, QStringLiteral("--idle-seconds"), 60));
    const int settleSeconds = std::max(0, argument(arguments, QStringLiteral("--settle-seconds"), 90));
    const int coreCount = std::max(1, argument(arguments, QStringLiteral("--cores"), 2));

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

    // Launch to the first window, signed out, each in a fresh home, on
    // `cores` processors: as the app logs it, and as the screen shows it.
    WindowWatch watch(stage.display());
    if (!watch.isValid()) {
        std::fprintf(stderr, "no connection to the X server %s\n", qPrintable(stage.display()));
        return 1;
    }
    const cpu_set_t cores = firstCores(coreCount);
    std::vector<double> shownMs, mappedMs, pictureMs, settledMs;
    for (int i = 0; i < launches; ++i) {
        e2e::AppHome home(stage, keyring.busAddress());
        const QProcessEnvironment env = home.environment();
        watch.takeScreenBefore();
        e2e::AppRun app;
        app.process = std::make_unique<QProcess>();
        app.process->setProcessEnvironment(env);
        app.process->setChildProcessModifier([cores] { sched_setaffinity(0, sizeof cores, &cores); });
        const QDateTime startedAt = QDateTime::currentDateTime();
        QElapsedTimer clock;
        clock.start();
        app.process->start(env.value(QStringLiteral("ZELM_TEST_APP")), {});
        const WindowWatch::Times seen = watch.follow(
            QStringLiteral("Zelm"), clock, [&app] { return app.process->state() == QProcess::NotRunning; }, 30000);
        if (!app.waitFor(QStringLiteral("main window shown"), 60000) || seen.settled < 0) {
            std::fprintf(stderr, "no main window (mapped %.0f ms, first picture %.0f ms):\n%s\n", seen.mapped,
                         seen.firstPicture, app.log.toUtf8().constData());
            return 1;
        }
        if (const auto shown = loggedAt(app.log, QStringLiteral("main window shown"), startedAt))
            shownMs.push_back(*shown);
        mappedMs.push_back(seen.mapped);
        pictureMs.push_back(seen.firstPicture);
        settledMs.push_back(seen.settled);
        app.quit();
    }
    std::printf("launch over %d launches on %d core(s), from the process start:\n", launches, coreCount);
    reportSpread("\"main window shown\" (app's log)", shownMs);
    reportSpread("window mapped", mappedMs);
    reportSpread("first picture", pictureMs);
    reportSpread("settled picture", settledMs);
    report("launch_to_first_window_median", median(shownMs), "ms", 300);
    report("launch_to_drawn_window_median", median(pictureMs), "ms", 200);
    if (arguments.contains(QStringLiteral("--launch-only")))
        return 0;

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
    std::printf("%-34s %10.2f /s\n", "wakeups_signed_in_main_thread", signedInWakeups.mainThreadPerSecond);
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

/*
 * Runs a headless X server, a tray host and, on request, a window manager as child processes, and
 * points this process's environment at that server. A start counts as done when the tray's window
 * can be found; a failed attempt is torn down and repeated once. The static queries run
 * short-lived command line tools that inherit DISPLAY, so they reach this server only after the
 * start has set it. The instance that started successfully is kept in one file-wide pointer until
 * it is destroyed.
 */
#include "X11Desktop.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <cstdlib>

namespace zelm::test {

namespace {
// Not owned. Set as the last step of a successful startOnce() and cleared by that same object's
// destructor.
X11Desktop *s_current = nullptr;

// Waits in slices of at most 100 ms, so a process that dies is noticed long before the deadline. A
// complete line already buffered is still returned after the process has ended. On false, `line`
// is left as it was.
bool readLine(QProcess &process, QString &line, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!process.canReadLine()) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(100);
    }
    line = QString::fromUtf8(process.readLine()).trimmed();
    return true;
}

// Empty unless the program exits normally with code 0 within 10 s. A program that cannot be
// started also ends here, because waitForFinished() then returns false.
std::optional<QString> run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}
} // namespace

X11Desktop *X11Desktop::current() { return s_current; }

bool X11Desktop::start(QString &error)
{
    if (startOnce(error))
        return true;
    // Seen once on a busy machine: the tray could not open the display
    // the new server had just named. A new server gets a second chance.
    qWarning("starting a new X server: %s", qPrintable(error));
    // The old processes must be gone first: a QProcess that is still running refuses another
    // start().
    stop();
    return startOnce(error);
}

bool X11Desktop::startOnce(QString &error)
{
    // Xvfb picks a free display and writes its number to stdout.
    m_xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                          QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                          QStringLiteral("tcp")});
    // The bare number, for example 99, which goes into DISPLAY as ":99".
    QString display;
    if (!m_xvfb.waitForStarted(10000) || !readLine(m_xvfb, display, 15000) || display.isEmpty()) {
        error = QStringLiteral("Xvfb did not start (package xvfb)");
        return false;
    }
    ::setenv("DISPLAY", qPrintable(QLatin1Char(':') + display), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("WAYLAND_DISPLAY");

    // The tray's complaints go to the test's own stderr, where they explain a failed start.
    m_tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_tray.start(QStringLiteral("trayer"),
                 {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"), QStringLiteral("right"),
                  QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("100"),
                  QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--transparent"),
                  QStringLiteral("false"), QStringLiteral("--SetDockType"), QStringLiteral("false"),
                  QStringLiteral("--SetPartialStrut"), QStringLiteral("false")});
    if (!m_tray.waitForStarted(10000)) {
        error = QStringLiteral("trayer did not start (package trayer)");
        return false;
    }
    // Ready once its window exists (it takes the tray selection first).
    QDeadlineTimer deadline(10000);
    for (;;) {
        const auto found = xdotool({QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("trayer")});
        // Both a failed xdotool call and an empty answer mean "not yet".
        if (found && !found->trimmed().isEmpty())
            break;
        // The 50 ms wait is also the pause between two searches, and it ends the loop early when
        // the tray exits.
        if (deadline.hasExpired() || m_tray.waitForFinished(50)) {
            // Whether the server was still there tells a lost display from a slow tray.
            error = QStringLiteral("trayer did not show its window on :%1 (Xvfb %2)")
                        .arg(display,
                             m_xvfb.state() == QProcess::Running
                                 ? QStringLiteral("running")
                                 : QStringLiteral("exited with status %1").arg(m_xvfb.exitCode()));
            return false;
        }
    }
    s_current = this;
    return true;
}

bool X11Desktop::startWindowManager(QString &error)
{
    m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!m_windowManager.waitForStarted(10000)) {
        error = QStringLiteral("openbox did not start (package openbox)");
        return false;
    }
    return true;
}

// The pointer is cleared first, so current() never hands out a desktop that is being taken down.
X11Desktop::~X11Desktop()
{
    if (s_current == this)
        s_current = nullptr;
    stop();
}

void X11Desktop::stop()
{
    // Clients go before the server, so that they do not lose their display while still running.
    for (QProcess *process : {&m_windowManager, &m_tray, &m_xvfb}) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(3000))
                process->kill();
            // Returns at once if the process has already ended; after kill() it waits for the end.
            process->waitForFinished(3000);
        }
    }
}

std::optional<QString> X11Desktop::xdotool(const QStringList &arguments)
{
    return run(QStringLiteral("xdotool"), arguments);
}

std::optional<QRect> X11Desktop::windowGeometry(quint64 window)
{
    const auto text = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(window)});
    if (!text)
        return std::nullopt;
    // moveLeft() and moveTop() keep the size, and setWidth() and setHeight() keep the corner, so
    // the lines may come in any order.
    QRect rect;
    int found = 0;
    for (const QString &line : text->split(QLatin1Char('\n'))) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = line.left(eq);
        const int value = line.mid(eq + 1).toInt();
        if (key == QLatin1String("X")) { rect.moveLeft(value); ++found; }
        else if (key == QLatin1String("Y")) { rect.moveTop(value); ++found; }
        else if (key == QLatin1String("WIDTH")) { rect.setWidth(value); ++found; }
        else if (key == QLatin1String("HEIGHT")) { rect.setHeight(value); ++found; }
    }
    // A partial answer counts as none: X, Y and WIDTH without HEIGHT give found == 3 and no
    // rectangle.
    if (found != 4)
        return std::nullopt;
    return rect;
}

// An empty string stands both for a failed xwininfo call and for output without a map state.
QString X11Desktop::mapState(quint64 window)
{
    const auto text = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    if (!text)
        return {};
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("Map State: (\\w+)")).match(*text);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace zelm::test

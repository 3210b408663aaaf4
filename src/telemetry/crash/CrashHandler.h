#pragma once

#include <QByteArray>
#include <QString>

namespace zelm::telemetry {

// The fatal-signal handler (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT). On a
// crash it writes `reportPath`: the prepared header, the signal, the last
// breadcrumbs and a backtrace, then lets the signal kill the process as
// before. Everything the handler needs is prepared here, since only
// async-signal-safe calls are allowed once a signal arrives. The path must
// be short (under 1 KiB), the header under 4 KiB. Main thread; once per
// process (a second call replaces the path and header).
bool installCrashHandler(const QString &reportPath, const QByteArray &header);
// Puts back the actions that were there before (tests).
void uninstallCrashHandler();

// Keeps one pre-formatted line for the next crash report (the last few
// breadcrumbs). Any thread; long lines are cut.
void noteCrashBreadcrumb(const QByteArray &line);

} // namespace zelm::telemetry

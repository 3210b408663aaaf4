// A real crash: a forked child sets up the reporter and dies of a fatal
// signal; the parent finds the report with the breadcrumbs and a backtrace.
#include "telemetry/crash/CrashHandler.h"
#include "telemetry/crash/LocalCrashReporter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace zelm::test {
namespace {

using telemetry::Breadcrumb;
using telemetry::CrashReporterOptions;
using telemetry::LocalCrashReporter;
using ::testing::HasSubstr;

// Crashes a forked child on purpose and checks what it leaves behind. The child configures a
// LocalCrashReporter, adds two breadcrumbs and dies of the requested signal; the parent learns of
// it only through the wait status and the report file in a temporary directory. Exit codes tell
// early failures apart: 3 means the reporter could not be configured, 4 that the signal did not
// kill the child.
__attribute__((noinline)) void crashNow(int signal)
{
    if (signal == SIGSEGV) {
        // A real invalid write, not only a raised signal.
        // Read through a volatile so the optimiser cannot see the address.
        volatile std::uintptr_t address = 8;
        // The target is volatile as well, so the store through it cannot be optimised away.
        volatile int *nowhere = reinterpret_cast<volatile int *>(std::uintptr_t(address));
        *nowhere = 1;
    }
    ::raise(signal);
}

// Runs in the child only: set up, leave a trail, crash.
[[noreturn]] void crashingChild(const QString &dir, int signal)
{
    // Created after the fork, so the crash handling is set up in the child and the test process
    // keeps its own.
    LocalCrashReporter reporter;
    CrashReporterOptions options;
    options.storageDirectory = dir;
    options.handleCrashes = true;
    options.scopeTags = {{QStringLiteral("app_version"), QStringLiteral("9.9")}};
    // _exit skips the exit handlers and stream buffers the child inherited from the test process.
    if (!reporter.configure(options))
        ::_exit(3);
    reporter.addBreadcrumb({Breadcrumb::Level::Info, QStringLiteral("lifecycle"), QStringLiteral("Opened main window"), {}});
    // The query holds a marker: the report has to keep the address up to /p and drop the token.
    reporter.addBreadcrumb({Breadcrumb::Level::Warning, QStringLiteral("push"),
                            QStringLiteral("Register failed for https://x.test/p?token=CRUMB-SECRET"), {}});
    crashNow(signal);
    ::_exit(4);
}

int runChild(const QString &dir, int signal)
{
    const pid_t child = ::fork();
    // crashingChild does not return, so only the parent reaches the wait below.
    if (child == 0)
        crashingChild(dir, signal);
    int status = 0;
    // 600 rounds of 50 ms give the child about 30 s. After that it is killed and reaped, and the
    // status shows SIGKILL instead of the expected signal.
    for (int i = 0; i < 600; ++i) {
        if (::waitpid(child, &status, WNOHANG) == child)
            return status;
        ::usleep(50 * 1000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    ADD_FAILURE() << "the crashing child did not end";
    return status;
}

TEST(CrashHandlerTest, AFatalSignalWritesAReportWithBreadcrumbsAndABacktraceThenStillKills)
{
    struct Case {
        int signal;
        const char *name;
    };
    for (const Case c : {Case{SIGSEGV, "SIGSEGV"}, Case{SIGABRT, "SIGABRT"}}) {
        SCOPED_TRACE(c.name);
        // Each signal gets a new directory, so exactly one report is expected in it.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const int status = runChild(dir.path(), c.signal);
        // Writing the report must not turn the crash into a normal exit; the parent still has to
        // see death by the original signal.
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        EXPECT_EQ(WTERMSIG(status), c.signal);

        const QStringList reports = QDir(dir.path()).entryList({QStringLiteral("zelm-crash-*.txt")}, QDir::Files);
        ASSERT_EQ(reports.size(), 1);
        QFile file(QDir(dir.path()).filePath(reports.front()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
        const std::string text = file.readAll().toStdString();
        // The child sets no environment, so production is the default; app_version comes from its
        // scope tags.
        EXPECT_THAT(text, HasSubstr("Zelm Assistant crash report\nenvironment=production\napp_version=9.9\n"));
        EXPECT_THAT(text, HasSubstr(std::string("signal=") + c.name + " (" + std::to_string(c.signal) + ")\n"));
        EXPECT_THAT(text, HasSubstr(" info lifecycle: Opened main window\n"));
        EXPECT_THAT(text, HasSubstr(" warning push: Register failed for https://x.test/p"));
        EXPECT_THAT(text, ::testing::Not(HasSubstr("CRUMB-SECRET")));
        const std::size_t trace = text.find("\nbacktrace:\n");
        ASSERT_NE(trace, std::string::npos) << text;
        // backtrace_symbols_fd lines: "binary(+0x…) [0x…]"; the test binary's own frames are among them.
        const std::string frames = text.substr(trace);
        // The text starts at the line break before the heading, so two of the four breaks belong
        // to the heading and at least two frame lines must follow.
        EXPECT_GE(std::count(frames.begin(), frames.end(), '\n'), 4) << frames;
        EXPECT_THAT(frames, HasSubstr("telemetry_crash_tests"));
        EXPECT_THAT(frames, HasSubstr("[0x"));
    }
}

} // namespace
} // namespace zelm::test

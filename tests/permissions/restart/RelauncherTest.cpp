// The restart helper as a real /bin/sh process: its handshake, its
// failures, and what it does once armed.
#include "SteppingClock.h"
#include "Wait.h"

#include "core/SystemScheduler.h"
#include "platform/shell/OnboardingRelauncher.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the relaunch helper as a real shell process and judges it by its pid, its exit status and a
// log file. makeCommand builds the command from a process to watch, a program to run and two
// numbers that bound the wait; start spawns it and waits for its ready byte; arm then gives the
// go-ahead. An armed helper waits for the watched process to end and runs the program, here a
// small recorder whose log file proves that it ran. Sleeping children play the application, and
// some tests replace the helper's script with a faulty one. Pids must be read before a helper ends
// and reaped once.
extern char **environ;

using zelm::OnboardingRelauncher;
using zelm::RelaunchCommand;
using zelm::RestartHelperError;
using namespace std::chrono_literals;

namespace {

// For helpers that are expected to start: the deadline has to follow real time, and the steady
// clock keeps it unaffected by changes to the system time.
class RealClock final : public zelm::Clock {
public:
    zelm::MonotonicTime now() const override { return std::chrono::steady_clock::now(); }
    zelm::WallTime wallNow() const override { return std::chrono::system_clock::now(); }
};

// A child of this test standing in for the application's process.
class StandInApp {
public:
    StandInApp()
    {
        const char *argv[] = {"sleep", "60", nullptr};
        // A non-fatal check, since the fatal ones return from the function and cannot be used in a
        // constructor.
        EXPECT_EQ(::posix_spawn(&m_pid, "/bin/sleep", nullptr, nullptr, const_cast<char **>(argv), environ), 0);
    }
    ~StandInApp() { exit(); }
    pid_t pid() const { return m_pid; }
    void exit()
    {
        // Makes a second call harmless, as when a test ends the process and the destructor
        // follows. It also keeps 0 away from kill, which would signal the test's whole process
        // group.
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        // Reaping matters as much as killing: until then the pid still exists as a zombie.
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
};

// Lets a test put its own script in the helper's place, to play one that hangs, exits early or
// writes the wrong byte.
OnboardingRelauncher::Command shell(const char *script)
{
    return {QByteArrayLiteral("/bin/sh"), {QByteArrayLiteral("sh"), QByteArrayLiteral("-c"), QByteArray(script)}};
}

// The helper's exit status once it has ended on its own; -1 when it is
// still running after the bound (a broken test).
int exitStatusOf(pid_t pid)
{
    int status = -1;
    // Polls without blocking, so a stuck helper costs ten seconds and not the whole run. A match
    // reaps the child, so this works once per pid, and only for children of the test.
    const bool ended = zelm::test::pumpUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10s);
    if (!ended)
        return -1;
    // Follows the shell's convention for signals: a helper killed by SIGKILL gives 128 + 9 = 137,
    // which cannot be mistaken for the 0 or 1 the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Signal 0 delivers nothing and only checks the pid; EPERM means that it exists but belongs to
// another user. A zombie still counts as existing, so false for a child means that it was reaped
// too.
bool processExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// A program that records its arguments, one per line, into `log`.
QString writeRecorder(const QTemporaryDir &dir, const QString &log)
{
    const QString path = dir.filePath(QStringLiteral("recorder"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The redirection creates the log even when there are no arguments, so the file's existence
    // alone shows that the program ran.
    file.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log.toLocal8Bit() + "'\n");
    // Closed before it is run: this flushes the script, and Linux refuses to execute a file that
    // is still open for writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

TEST(RestartHelperCommand, PassesTheProgramAndItsArgumentsAsParametersNeverAsScriptText)
{
    // Arguments that would be split, executed or end a quotation if they were pasted into the
    // script's text.
    RelaunchCommand relaunch{QByteArrayLiteral("/opt/zelm/zelm-assistant"),
                             {QByteArrayLiteral("a b"), QByteArrayLiteral("$(touch /tmp/x)"), QByteArrayLiteral("\"'\n")}};
    const OnboardingRelauncher::Command command = OnboardingRelauncher::makeCommand(4242, relaunch, 300, 0.1);
    EXPECT_EQ(command.program, QByteArrayLiteral("/bin/sh"));
    // With `sh -c`, the first word after the script becomes $0, hence the repeated name. The pid
    // 4242 is then $1, the two limits $2 and $3, the program $4, and its own arguments follow
    // unchanged.
    const QList<QByteArray> expected{"zelm-permission-relaunch", "-c", OnboardingRelauncher::script(),
                                     "zelm-permission-relaunch", "4242", "300", "0.1",
                                     "/opt/zelm/zelm-assistant", "a b", "$(touch /tmp/x)", "\"'\n"};
    EXPECT_EQ(command.argv, expected);
    EXPECT_FALSE(QByteArray(OnboardingRelauncher::script()).contains("zelm-assistant"));
}

TEST(RestartHelper, BecomesReadyArmsOnceAndIsNeverStoppedOnceArmed)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("relaunched"));
    StandInApp app;
    // One argument with a space in it: kept whole it is logged as the single line "one two", while
    // splitting would give two lines.
    RelaunchCommand relaunch{writeRecorder(dir, log).toLocal8Bit(), {QByteArrayLiteral("one two")}};
    RealClock clock;
    const auto started = std::chrono::steady_clock::now();
    OnboardingRelauncher::Started helper =
        OnboardingRelauncher::start(OnboardingRelauncher::makeCommand(app.pid(), relaunch, 600, 0.05), clock, 10s);
    ASSERT_TRUE(helper.relauncher) << qPrintable(helper.error->description());
    // Well under the 10 s limit, so the ready byte ended the wait and not the deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    OnboardingRelauncher &relauncher = *helper.relauncher;
    // The result is an optional error, so false means success here and in the arm calls below.
    EXPECT_FALSE(relauncher.checkIsReady());
    EXPECT_FALSE(relauncher.arm());
    EXPECT_EQ(relauncher.state(), OnboardingRelauncher::State::armed);
    EXPECT_FALSE(relauncher.arm()) << "a second arm does nothing";
    EXPECT_TRUE(relauncher.checkIsReady()) << "an armed helper is not ready for another go-ahead";
    relauncher.cancel();
    EXPECT_EQ(relauncher.state(), OnboardingRelauncher::State::armed);
    const pid_t helperPid = relauncher.processId();
    EXPECT_TRUE(processExists(helperPid)) << "cancel after arm leaves the helper running";
    EXPECT_FALSE(QFile::exists(log)) << "nothing starts while the application runs";
    app.exit();
    EXPECT_EQ(exitStatusOf(helperPid), 0);
    QFile relaunched(log);
    ASSERT_TRUE(relaunched.open(QIODevice::ReadOnly));
    EXPECT_EQ(relaunched.readAll(), QByteArrayLiteral("one two\n"));
}

TEST(RestartHelper, CancelledHelperStopsAndCannotBeArmed)
{
    StandInApp app;
    RealClock clock;
    OnboardingRelauncher::Started helper = OnboardingRelauncher::start(
        OnboardingRelauncher::makeCommand(app.pid(), {QByteArrayLiteral("/bin/true"), {}}, 300, 0.1), clock, 10s);
    ASSERT_TRUE(helper.relauncher);
    // Taken before the cancel, so that the process can still be looked up afterwards.
    const pid_t helperPid = helper.relauncher->processId();
    helper.relauncher->cancel();
    EXPECT_FALSE(processExists(helperPid)) << "stopped and reaped";
    const std::optional<RestartHelperError> armed = helper.relauncher->arm();
    ASSERT_TRUE(armed);
    EXPECT_EQ(armed->kind, RestartHelperError::Kind::helperUnavailable);
    EXPECT_EQ(armed->description(), QStringLiteral("The restart helper stopped before accepting the restart."));
}

TEST(RestartHelper, StartFailuresStopTheHelper)
{
    struct Case {
        const char *name;
        const char *script;
        RestartHelperError::Kind kind;
    };
    // The first script keeps its output open and silent, which runs into the deadline. The second
    // closes it without a byte. The third sends a wrong byte and then stays alive, so its refusal
    // comes from the byte and not from an exit.
    const Case cases[] = {
        {"never writes", "exec sleep 30", RestartHelperError::Kind::startupTimedOut},
        {"exits before writing", "exit 0", RestartHelperError::Kind::helperUnavailable},
        {"writes something else", "printf X; sleep 30", RestartHelperError::Kind::helperUnavailable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SteppingClock clock(500ms);
        OnboardingRelauncher::Started helper = OnboardingRelauncher::start(shell(c.script), clock, 2s);
        EXPECT_FALSE(helper.relauncher);
        ASSERT_TRUE(helper.error);
        EXPECT_EQ(helper.error->kind, c.kind);
    }
}

TEST(RestartHelper, TimedOutHelperNoLongerRuns)
{
    SteppingClock clock(500ms);
    // The helper names its pid before it hangs; the start must leave none.
    QTemporaryDir dir;
    const QByteArray pidFile = dir.filePath(QStringLiteral("pid")).toLocal8Bit();
    // `exec` keeps the shell's pid, so the number written by `$$` is also that of the sleeping
    // process that start has to stop.
    const QByteArray script = "echo $$ > '" + pidFile + "'; exec sleep 30";
    OnboardingRelauncher::Started helper = OnboardingRelauncher::start(shell(script.constData()), clock, 2s);
    ASSERT_TRUE(helper.error);
    EXPECT_EQ(helper.error->description(), QStringLiteral("The restart helper did not become ready in time."));
    QFile file(QString::fromLocal8Bit(pidFile));
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return file.exists() && file.size() > 0; }, 10s));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(file.readAll().trimmed().toLongLong());
    // An empty or unreadable number would become 0, and kill with 0 asks about the test's own
    // process group, which always exists.
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(processExists(pid));
}

TEST(RestartHelper, DyingAfterReadinessIsNoticed)
{
    RealClock clock;
    // The helper dies only once it was found ready: dying at once could
    // beat the start's own check on a loaded machine.
    QTemporaryDir dir;
    const QString die = dir.filePath(QStringLiteral("die"));
    // Writes the ready byte and then waits for a file to appear, so the test decides when the
    // helper dies.
    const QByteArray script = "printf R; while [ ! -e '" + die.toLocal8Bit() + "' ]; do sleep 0.05; done; exit 0";
    OnboardingRelauncher::Started helper = OnboardingRelauncher::start(shell(script.constData()), clock, 10s);
    ASSERT_TRUE(helper.relauncher);
    ASSERT_TRUE(QFile(die).open(QIODevice::WriteOnly));
    // Polled because the script sees the file only after its current sleep of 0.05 s, and its exit
    // takes a moment more.
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return helper.relauncher->checkIsReady().has_value(); }, 10s));
    const std::optional<RestartHelperError> armed = helper.relauncher->arm();
    ASSERT_TRUE(armed) << "a write to a helper that is gone fails instead of killing us";
}

TEST(RestartHelper, ExitsWithoutRelaunchOnAnythingButRestart)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("relaunched"));
    struct Case {
        const char *name;
        QByteArray input; // empty: end of input
    };
    // The first input begins with the accepted word, so it also shows that a matching start of the
    // line is not enough.
    for (const Case &c : {Case{"another word", "restart please\n"}, Case{"end of input", ""}}) {
        SCOPED_TRACE(c.name);
        // The helper as a plain child, so the test writes its input itself.
        int input[2];
        int output[2];
        // Close-on-exec: the helper must hold no other end of its own pipes.
        ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
        // Watches the test process itself, which stays alive. A helper that wrongly took the input
        // as a go-ahead would wait for it and not exit at once with 1.
        const OnboardingRelauncher::Command command = OnboardingRelauncher::makeCommand(
            ::getpid(), {writeRecorder(dir, log).toLocal8Bit(), {}}, 300, 0.1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // dup2 clears close-on-exec on the copy, so descriptors 0 and 1 survive the exec while the
        // original pipe ends are closed by it.
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char *> argv;
        for (const QByteArray &a : command.argv)
            argv.push_back(const_cast<char *>(a.constData()));
        // posix_spawn finds the end of the list by this null. The pointers before it refer to
        // bytes owned by `command`, which must outlive the spawn.
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        char byte = 0;
        // Blocks until the helper is ready. The test has closed its own copy of the write end, so
        // a helper that died early would give 0 here and not a hang.
        ASSERT_EQ(::read(output[0], &byte, 1), 1);
        EXPECT_EQ(byte, 'R');
        // Nothing is written for the empty case; closing the write end below is then the whole
        // input.
        if (!c.input.isEmpty()) {
            ASSERT_EQ(::write(input[1], c.input.constData(), size_t(c.input.size())), c.input.size());
        }
        ::close(input[1]);
        EXPECT_EQ(exitStatusOf(pid), 1);
        ::close(output[0]);
        EXPECT_FALSE(QFile::exists(log));
    }
}

TEST(RestartHelper, GivesUpWhenTheApplicationOutlivesTheBudget)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("relaunched"));
    StandInApp app;
    RealClock clock;
    OnboardingRelauncher::Started helper = OnboardingRelauncher::start(
        OnboardingRelauncher::makeCommand(app.pid(), {writeRecorder(dir, log).toLocal8Bit(), {}}, 3, 0.01), clock,
        10s);
    ASSERT_TRUE(helper.relauncher);
    const pid_t helperPid = helper.relauncher->processId();
    ASSERT_FALSE(helper.relauncher->arm());
    EXPECT_EQ(exitStatusOf(helperPid), 1);
    EXPECT_TRUE(processExists(app.pid())) << "the helper never stops the application";
    EXPECT_FALSE(QFile::exists(log));
}

TEST(RestartHelper, AZombieCountsAsExited)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("relaunched"));
    // Exited but not yet reaped by this test, its parent.
    pid_t zombie = 0;
    const char *argv[] = {"true", nullptr};
    ASSERT_EQ(::posix_spawn(&zombie, "/bin/true", nullptr, nullptr, const_cast<char **>(argv), environ), 0);
    // Waits for the exit without collecting it: WNOWAIT leaves the zombie in place, where a plain
    // waitpid would remove what the test is about.
    ASSERT_TRUE(zelm::test::pumpUntil(
        [&] {
            // Zeroed because waitid with WNOHANG also returns 0 when nothing has ended yet; the
            // pid then tells the two apart.
            siginfo_t info{};
            return ::waitid(P_PID, id_t(zombie), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == zombie;
        },
        10s));
    RealClock clock;
    OnboardingRelauncher::Started helper = OnboardingRelauncher::start(
        OnboardingRelauncher::makeCommand(zombie, {writeRecorder(dir, log).toLocal8Bit(), {"z"}}, 50, 0.01), clock, 10s);
    ASSERT_TRUE(helper.relauncher);
    const pid_t helperPid = helper.relauncher->processId();
    ASSERT_FALSE(helper.relauncher->arm());
    // A zombie still answers signal 0, so a helper that only checked whether the pid exists would
    // use up its limits and exit with 1.
    EXPECT_EQ(exitStatusOf(helperPid), 0);
    EXPECT_TRUE(QFile::exists(log));
    // Reaped last, so the pid cannot pass to another process while the helper is watching it.
    int status = 0;
    ::waitpid(zombie, &status, 0);
}

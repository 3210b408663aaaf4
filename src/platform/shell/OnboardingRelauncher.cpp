/*
 * Spawns a shell helper that waits for this process to exit and then starts the program again.
 * start() launches it with two pipes, waits for its ready byte and checks it once more. Any
 * failure on that path ends in cancel(), which closes the pipes and kills the child. arm() sends
 * the go-ahead and gives the helper up, so later cancel() calls and the destructor leave it
 * running. m_state, m_pid and m_reaped decide which of these steps may still touch the child.
 */
#include "platform/shell/OnboardingRelauncher.h"

#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace zelm {

namespace {

// One poll at most this long, so the deadline follows the injected clock.
constexpr Duration pollSlice = std::chrono::milliseconds(50);

// $1 pid, $2 poll budget, $3 poll interval, then the executable and its
// arguments. A process that is gone or a zombie counts as exited.
constexpr const char *helperScript = R"sh(app_pid=$1
remaining=$2
poll_interval=$3
shift 3
log() { /usr/bin/logger -t ZelmPermissionsRestart "$1" 2>/dev/null || :; }
printf R || exit 1
IFS= read -r acceptance || exit 1
[ "$acceptance" = restart ] || exit 1
exec >/dev/null
app_running() {
  IFS= read -r app_stat 2>/dev/null <"/proc/$app_pid/stat" || return 1
  app_state=${app_stat##*) }
  case $app_state in Z*|X*) return 1 ;; esac
  kill -0 "$app_pid" 2>/dev/null
}
while app_running; do
  if [ "$remaining" -le 0 ]; then
    log "Timed out waiting for Zelm to exit; restart abandoned"
    exit 1
  fi
  remaining=$((remaining - 1))
  /bin/sleep "$poll_interval" || exit 1
done
if [ ! -x "$1" ]; then
  log "Failed to reopen Zelm"
  exit 1
fi
exec "$@" </dev/null
)sh";

// Resets the descriptor to -1, so closing twice does nothing and cannot hit an unrelated file that
// has since been given the same number.
void closeQuietly(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A write to a pipe whose reader is gone fails with EPIPE instead of
// raising SIGPIPE; the process-wide disposition stays as it was.
ssize_t writeWithoutSigpipe(int fd, const char *data, size_t size, int &error)
{
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigset_t previous;
    // Blocking SIGPIPE in this thread leaves the signal pending when write fails, so it can be
    // removed before the old mask returns.
    pthread_sigmask(SIG_BLOCK, &pipeSet, &previous);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was pending before the write belongs to someone else and must not be consumed
    // below.
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    size_t written = 0;
    ssize_t result = 0;
    error = 0;
    while (written < size) {
        result = ::write(fd, data + written, size - written);
        if (result < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        written += size_t(result);
    }
    // Takes our own SIGPIPE off the pending set; otherwise restoring the mask would deliver it.
    // The zero timeout keeps this from blocking.
    if (error == EPIPE && !alreadyPending) {
        const timespec zero{};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return error ? -1 : ssize_t(written);
}

} // namespace

const char *OnboardingRelauncher::script() { return helperScript; }

OnboardingRelauncher::Command OnboardingRelauncher::makeCommand(pid_t processId, const RelaunchCommand &relaunch,
                                                                unsigned waitAttempts, double pollInterval)
{
    Command command;
    command.program = QByteArrayLiteral("/bin/sh");
    // With sh -c, the word after the script becomes $0, hence the second processName. Process 4242
    // with 3 attempts and 0.5 seconds gives $1=4242, $2=3, $3=0.5. After the script's shift 3,
    // "$@" is the executable and its arguments. Those 3 attempts mean up to four checks with three
    // sleeps between them; 0 attempts gives up if the process is still there at the first check.
    command.argv = {QByteArray(processName), QByteArrayLiteral("-c"), QByteArray(helperScript),
                    QByteArray(processName), QByteArray::number(qint64(processId)),
                    QByteArray::number(waitAttempts),
                    // The shortest form that reads back as the same double.
                    QLocale::c().toString(pollInterval, 'g', QLocale::FloatingPointShortest).toLatin1(),
                    relaunch.executable};
    command.argv.append(relaunch.arguments);
    return command;
}

OnboardingRelauncher::Started OnboardingRelauncher::start(const Command &command, const Clock &clock,
                                                          Duration startupTimeout)
{
    Started started;
    if (startupTimeout <= Duration::zero()) {
        started.error = RestartHelperError::system("start (timeout)", EINVAL);
        return started;
    }
    std::unique_ptr<OnboardingRelauncher> relauncher(new OnboardingRelauncher());
    std::optional<RestartHelperError> error = relauncher->launch(command);
    if (!error)
        error = relauncher->waitUntilReady(clock, startupTimeout);
    if (!error)
        error = relauncher->checkIsReady();
    // cancel() works after any of the three steps: if nothing was spawned, m_pid is still 0 and
    // only the pipes are closed.
    if (error) {
        relauncher->cancel();
        started.error = error;
        return started;
    }
    started.relauncher = std::move(relauncher);
    return started;
}

std::optional<RestartHelperError> OnboardingRelauncher::launch(const Command &command)
{
    if (command.argv.isEmpty())
        return RestartHelperError::system("posix_spawn", EINVAL);
    int acceptance[2];
    int readiness[2];
    if (::pipe2(acceptance, O_CLOEXEC) != 0)
        return RestartHelperError::system("pipe2", errno);
    if (::pipe2(readiness, O_CLOEXEC) != 0) {
        // Saved first, because the close calls may overwrite errno.
        const int error = errno;
        ::close(acceptance[0]);
        ::close(acceptance[1]);
        return RestartHelperError::system("pipe2", error);
    }
    // Our ends go into the members before anything else can fail, so cancel() closes them. The
    // helper's ends stay local and are closed right after the spawn.
    m_acceptance = acceptance[1];
    m_readiness = readiness[0];
    int helperInput = acceptance[0];
    int helperOutput = readiness[1];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, helperInput, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, helperOutput, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Nothing else of ours reaches the helper, or the program it starts.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // The new session makes the helper a process group leader, which stopProcess() needs to kill
    // the whole group. Blocked and ignored signals survive exec, so without the reset the helper
    // and the program it starts would inherit ours.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char *> argv;
    argv.reserve(size_t(command.argv.size()) + 1);
    for (const QByteArray &argument : command.argv)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);

    const int spawned = ::posix_spawn(&m_pid, command.program.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // Our copies of the helper's ends must go. While we held its output end, its exit would not
    // show as a hang-up on m_readiness; while we held its input end, writing to a dead helper
    // would not fail with EPIPE.
    closeQuietly(helperInput);
    closeQuietly(helperOutput);
    // posix_spawn returns the error number itself, and the pid is unspecified on failure, so it is
    // reset to 0.
    if (spawned != 0) {
        m_pid = 0;
        m_reaped = true;
        return RestartHelperError::system("posix_spawn", spawned);
    }
    return std::nullopt;
}

std::optional<RestartHelperError> OnboardingRelauncher::waitUntilReady(const Clock &clock, Duration timeout)
{
    using std::chrono::ceil;
    using std::chrono::milliseconds;
    const MonotonicTime deadline = clock.now() + timeout;
    for (;;) {
        const Duration remaining = deadline - clock.now();
        if (remaining <= Duration::zero())
            return RestartHelperError{RestartHelperError::Kind::startupTimedOut, {}, 0};
        // Rounding up turns a last fraction of a millisecond into 1, where rounding down would
        // give 0 and a busy loop. With 120 ms left, the waits are about 50, 50 and 20 ms.
        const auto wait = ceil<milliseconds>(std::min(remaining, pollSlice)).count();
        pollfd entry{m_readiness, POLLIN, 0};
        const int ready = ::poll(&entry, 1, int(std::clamp<long long>(wait, 0, 2147483647)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return RestartHelperError{};
        }
        if (ready == 0)
            continue; // the deadline is checked against the clock above
        // POLLHUP is not tested here: a helper that exited silently makes read return 0, which the
        // check below rejects.
        if (entry.revents & (POLLERR | POLLNVAL))
            return RestartHelperError{};
        char byte = 0;
        const ssize_t got = ::read(m_readiness, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 1 || byte != 'R')
            return RestartHelperError{};
        return std::nullopt;
    }
}

bool OnboardingRelauncher::isRunning()
{
    // The guard also protects the calls below it: a reaped pid may be reused by another process,
    // and waitpid with 0 would wait for any child in our group.
    if (m_reaped || m_pid <= 0)
        return false;
    int status = 0;
    const pid_t got = ::waitpid(m_pid, &status, WNOHANG);
    if (got == 0)
        return true;
    // Exited (now reaped), or reaped by someone else.
    m_reaped = true;
    return false;
}

std::optional<RestartHelperError> OnboardingRelauncher::checkIsReady()
{
    // isRunning() reaps a helper that has exited, so a dead one is noticed here without waiting.
    if (m_state != State::unarmed || m_readiness < 0 || !isRunning())
        return RestartHelperError{};
    pollfd entry{m_readiness, POLLIN, 0};
    if (::poll(&entry, 1, 0) < 0)
        return RestartHelperError{};
    // The script keeps its standard output open until it has read the go-ahead, so a hang-up
    // before arming means it is gone.
    if (entry.revents & (POLLERR | POLLHUP | POLLNVAL))
        return RestartHelperError{};
    return std::nullopt;
}

std::optional<RestartHelperError> OnboardingRelauncher::arm()
{
    if (m_state == State::armed)
        return std::nullopt;
    // This also refuses a cancelled helper. When this check or the write fails, the state stays
    // unarmed, so cancel() can still stop the child.
    if (std::optional<RestartHelperError> notReady = checkIsReady())
        return notReady;
    static constexpr char go[] = "restart\n";
    int error = 0;
    if (writeWithoutSigpipe(m_acceptance, go, sizeof go - 1, error) < 0)
        return RestartHelperError::system("write", error);
    // The line already sits in the pipe, so closing our end does not lose it.
    m_state = State::armed;
    closePipes();
    return std::nullopt;
}

void OnboardingRelauncher::cancel()
{
    if (m_state != State::unarmed)
        return;
    m_state = State::cancelled;
    closePipes();
    stopProcess();
}

void OnboardingRelauncher::closePipes()
{
    closeQuietly(m_acceptance);
    closeQuietly(m_readiness);
}

void OnboardingRelauncher::stopProcess()
{
    // Without this check a pid of 0 would reach kill, which would then signal our own process
    // group.
    if (!isRunning())
        return;
    // The helper leads its own process group: its sleep goes with it. It
    // holds nothing worth a graceful end.
    if (::kill(-m_pid, SIGKILL) != 0)
        ::kill(m_pid, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so this wait is short; it collects the exit status so that no
    // zombie stays behind.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
}

OnboardingRelauncher::~OnboardingRelauncher()
{
    // Kills a helper that was never armed; an armed one outlives this object.
    cancel();
    closePipes();
}

} // namespace zelm

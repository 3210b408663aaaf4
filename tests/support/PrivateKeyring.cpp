/*
 * Runs a D-Bus session bus, and if asked a gnome-keyring daemon on it, as child processes whose
 * files sit in one temporary folder. start() works in a fixed order: find the programs, make the
 * folder and descriptors, spawn the bus, read its address from a pipe, spawn the keyring with that
 * address, then export the address to this process and wait until the Secret Service answers. A
 * step that fails sets m_failure and returns, leaving the cleanup to stop(). stop() undoes
 * whatever was reached, using the pids, m_addressSet and m_directory as its record of what exists.
 */
#include "PrivateKeyring.h"

#include "platform/Keychain.h"
#include "platform/SecretServiceKeychain.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace zelm::test {

namespace {

constexpr const char *busAddressVariable = "DBUS_SESSION_BUS_ADDRESS";
// Used twice, each time as a fresh limit: for the bus to print its address and for the Secret
// Service to answer.
constexpr int startTimeoutMs = 10000;

// No service directories: nothing installed is started on the bus, and a
// name nobody owns fails at once.
constexpr const char *busConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// A pid of 0 means fork() failed and error says why. A program that cannot be executed still
// yields a pid, because its child exits with 127 only after spawn() has returned.
struct Spawned {
    pid_t pid = 0;
    QString error;
};

// Starts `program` with the given descriptors as its standard streams. The
// child gets SIGTERM when this process ends, however it ends, so a test
// that crashes leaves no daemon behind.
Spawned spawn(const QString &program, const QStringList &arguments, const std::vector<std::string> &environment,
              int stdinFd, int stdoutFd, int stderrFd)
{
    // Everything the child needs is built before the fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> argvText{program.toStdString()};
    for (const QString &argument : arguments)
        argvText.push_back(argument.toStdString());
    // argv holds pointers into argvText, so argvText must be complete first: growing it later
    // would move the strings and leave the pointers dangling. The same goes for envp and envText.
    std::vector<char *> argv;
    for (std::string &text : argvText)
        argv.push_back(text.data());
    // execve() finds the end of both arrays by their null pointer.
    argv.push_back(nullptr);
    std::vector<std::string> envText = environment;
    std::vector<char *> envp;
    for (std::string &text : envText)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();

    Spawned result;
    const pid_t pid = ::fork();
    if (pid < 0) {
        result.error = QStringLiteral("could not start %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(errno)));
        return result;
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died between fork() and prctl(), no death signal will come. The child has
        // then been given another parent, so the pid differs from the one saved before the fork,
        // and it quits.
        if (::getppid() != parent)
            ::_exit(127);
        // The copies made by dup2() do not inherit close-on-exec, so the streams survive execve()
        // while the originals close.
        if (::dup2(stdinFd, 0) < 0 || ::dup2(stdoutFd, 1) < 0 || ::dup2(stderrFd, 2) < 0)
            ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    result.pid = pid;
    return result;
}

// Copies this process's environment without the dropped and overridden names, then appends the
// overrides, so an overridden name appears once. A name in both lists ends up with its override.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>> &overrides,
                                         const std::vector<std::string> &dropped)
{
    std::vector<std::string> out;
    for (char **entry = environ; entry && *entry; ++entry) {
        const std::string text(*entry);
        // Whole names are compared: an override of HOME replaces "HOME=/x" but leaves
        // "HOMEPAGE=/x". An entry without '=' counts as all name.
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto &[key, value] : overrides)
            replaced = replaced || key == name;
        for (const std::string &key : dropped)
            replaced = replaced || key == name;
        if (!replaced)
            out.push_back(text);
    }
    for (const auto &[key, value] : overrides)
        out.push_back(key + '=' + value);
    return out;
}

// Reads one line from `fd` within the deadline.
QString readLine(int fd, int timeoutMs)
{
    QByteArray buffer;
    QDeadlineTimer deadline(timeoutMs);
    while (!buffer.contains('\n') && !deadline.hasExpired()) {
        // The deadline covers the whole line, not each read: if the first chunk takes 3000 of
        // 10000 ms, the next poll waits at most 7000.
        pollfd poller{fd, POLLIN, 0};
        if (::poll(&poller, 1, int(deadline.remainingTime())) <= 0)
            break;
        char chunk[256];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // 0 is end of file: the last write end is closed, as when the child has exited, so there
        // is no use in waiting longer.
        if (n <= 0)
            break;
        buffer.append(chunk, qsizetype(n));
    }
    return QString::fromUtf8(buffer.left(buffer.indexOf('\n'))).trimmed();
}

// Asks with SIGTERM, polls for up to 5 seconds, then kills. Takes the pid by reference and zeroes
// it, so a second call does nothing and cannot signal a process that later gets the same number.
void terminate(pid_t &pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    QDeadlineTimer deadline(5000);
    int status = 0;
    // 0 means still running; another result means the child was reaped or cannot be waited for. A
    // daemon paused by pauseService() keeps SIGTERM pending, so it ends through the SIGKILL
    // branch.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (deadline.hasExpired()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        QThread::msleep(5);
    }
    pid = 0;
}

// A true result has also reaped the child, so the caller must forget the pid.
bool exited(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

// The last 600 bytes of a daemon's log, for failure messages; empty if the file cannot be opened.
QString tail(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    return QString::fromUtf8(text.right(600)).trimmed();
}

} // namespace

PrivateKeyring::PrivateKeyring(Service service)
{
    // On failure stop() removes the half-built state at once but leaves m_failure, so failure()
    // still explains it. Log excerpts have to be in the message by then, since the folder is
    // deleted.
    start(service);
    if (!isRunning())
        stop();
}

PrivateKeyring::~PrivateKeyring() { stop(); }

PrivateKeyring &PrivateKeyring::shared()
{
    static PrivateKeyring keyring;
    return keyring;
}

void PrivateKeyring::start(Service service)
{
    const QString busDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (busDaemon.isEmpty()) {
        m_failure = QStringLiteral("dbus-daemon is not installed: run scripts/setup");
        return;
    }
    QString keyringDaemon;
    if (service == Service::GnomeKeyring) {
        keyringDaemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (keyringDaemon.isEmpty()) {
            m_failure = QStringLiteral("gnome-keyring-daemon is not installed: run scripts/setup");
            return;
        }
    }

    QByteArray dirTemplate("/tmp/zelm-keyring-XXXXXX");
    // mkdtemp() overwrites the X's in place, so dirTemplate holds the real path afterwards.
    if (!::mkdtemp(dirTemplate.data())) {
        m_failure =
            QStringLiteral("could not make a temporary folder: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_directory = QString::fromLocal8Bit(dirTemplate);
    const std::string dir = dirTemplate.toStdString();
    for (const char *sub : {"/home", "/data", "/config", "/cache", "/runtime"})
        ::mkdir((dir + sub).c_str(), 0700);

    const QString configPath = m_directory + QStringLiteral("/bus.conf");
    {
        // The inner scope closes the file, and so flushes it, before dbus-daemon reads it.
        QFile config(configPath);
        if (!config.open(QIODevice::WriteOnly) || config.write(busConfig) < 0) {
            m_failure = QStringLiteral("could not write %1").arg(configPath);
            return;
        }
    }

    // Every descriptor here is close-on-exec, so a daemon keeps only its three streams. Otherwise
    // the keyring would inherit the write end of its own password pipe and never see end of file.
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int busLog = ::open((dir + "/bus.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int keyringLog = ::open((dir + "/keyring.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // -1 marks a descriptor as not open, which closeAll() skips.
    int addressPipe[2] = {-1, -1};
    int passwordPipe[2] = {-1, -1};
    const auto closeAll = [&] {
        for (int fd : {devNull, busLog, keyringLog, addressPipe[0], addressPipe[1], passwordPipe[0], passwordPipe[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
    };
    if (devNull < 0 || busLog < 0 || keyringLog < 0 || ::pipe2(addressPipe, O_CLOEXEC) != 0 ||
        ::pipe2(passwordPipe, O_CLOEXEC) != 0) {
        // The text is made before closeAll(), whose close() calls may change errno.
        m_failure =
            QStringLiteral("could not set up the daemons' files: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        closeAll();
        return;
    }

    const std::vector<std::pair<std::string, std::string>> privateFolders{
        {"HOME", dir + "/home"},           {"XDG_DATA_HOME", dir + "/data"},
        {"XDG_CONFIG_HOME", dir + "/config"}, {"XDG_CACHE_HOME", dir + "/cache"},
        {"XDG_RUNTIME_DIR", dir + "/runtime"},
    };
    // --nofork keeps the daemon our direct child, so its pid can be signalled and waited for.
    // --print-address=1 writes the address to standard output, here the pipe.
    const Spawned bus = spawn(busDaemon,
                              {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                               QStringLiteral("--print-address=1")},
                              environmentWith(privateFolders, {}), devNull, addressPipe[1], busLog);
    if (!bus.pid) {
        m_failure = bus.error;
        closeAll();
        return;
    }
    // Recorded at once so stop() ends the bus if a later step fails. The parent's write end is
    // closed next: while it stayed open, readLine() would get no end of file from a bus that died
    // early and would wait out the deadline.
    m_busPid = bus.pid;
    ::close(addressPipe[1]);
    // Keeps closeAll() from closing the same number twice.
    addressPipe[1] = -1;
    m_busAddress = readLine(addressPipe[0], startTimeoutMs);
    if (m_busAddress.isEmpty()) {
        m_failure =
            QStringLiteral("dbus-daemon printed no address: %1").arg(tail(m_directory + QStringLiteral("/bus.log")));
        closeAll();
        return;
    }

    if (service == Service::GnomeKeyring) {
        auto environment = privateFolders;
        environment.emplace_back(busAddressVariable, m_busAddress.toStdString());
        // --unlock reads the new keyring's password from standard input.
        const Spawned keyring =
            spawn(keyringDaemon,
                  {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")},
                  environmentWith(environment, {"GNOME_KEYRING_CONTROL", "DISPLAY", "WAYLAND_DISPLAY"}),
                  passwordPipe[0], keyringLog, keyringLog);
        if (!keyring.pid) {
            m_failure = keyring.error;
            closeAll();
            return;
        }
        m_keyringPid = keyring.pid;
        const char password[] = "zelm-test-keyring";
        // 17 bytes, without the terminating null. The parent still holds the read end here, so the
        // write raises no SIGPIPE even if the daemon has already died.
        [[maybe_unused]] const ssize_t written = ::write(passwordPipe[1], password, sizeof password - 1);
    }
    // Closing the write end is what ends the password for the daemon.
    closeAll();

    // Copied before setenv() replaces the value. The flag tells a variable that was unset from one
    // that was set but empty, so stop() can restore either.
    if (const char *previous = std::getenv(busAddressVariable)) {
        m_hadPreviousAddress = true;
        m_previousAddress = previous;
    }
    ::setenv(busAddressVariable, m_busAddress.toUtf8().constData(), 1);
    m_addressSet = true;

    // The wait comes after the variable is set because the probe finds the bus through it. With
    // Service::None a bus that printed its address is enough.
    if (service == Service::GnomeKeyring && !waitForSecretService()) {
        m_failure = QStringLiteral("gnome-keyring-daemon did not offer the Secret Service: %1")
                        .arg(tail(m_directory + QStringLiteral("/keyring.log")));
    }
}

bool PrivateKeyring::waitForSecretService()
{
    // Real time bounds only a failure: the daemon is usually up in ~50 ms.
    platform::SecretServiceKeychain probe(QStringLiteral("com.zelm.test.keyring-probe"));
    QDeadlineTimer deadline(startTimeoutMs);
    // Unavailable means not up yet and is retried; another kind of error will not pass by waiting.
    // An exited daemon ends the loop early instead of using up the 10 seconds.
    while (!deadline.hasExpired()) {
        try {
            probe.itemCount();
            return true;
        } catch (const platform::KeychainError &e) {
            if (e.kind() != platform::KeychainError::Kind::Unavailable)
                return false;
        }
        if (exited(m_keyringPid)) {
            // Already reaped by exited(), so stop() must not signal this pid.
            m_keyringPid = 0;
            return false;
        }
        QThread::msleep(20);
    }
    return false;
}

// The check for a positive pid matters: kill() with pid 0 would stop this process's whole group.
bool PrivateKeyring::pauseService() const { return m_keyringPid > 0 && ::kill(m_keyringPid, SIGSTOP) == 0; }

bool PrivateKeyring::resumeService() const { return m_keyringPid > 0 && ::kill(m_keyringPid, SIGCONT) == 0; }

// May run twice, from the constructor after a failure and again from the destructor: each part
// clears its own marker. The client disconnects while the daemons still run, and the keyring ends
// before the bus it uses.
void PrivateKeyring::stop()
{
    if (m_busPid || m_keyringPid)
        platform::SecretServiceKeychain::disconnect();
    terminate(m_keyringPid);
    terminate(m_busPid);
    if (m_addressSet) {
        if (m_hadPreviousAddress)
            ::setenv(busAddressVariable, m_previousAddress.constData(), 1);
        else
            ::unsetenv(busAddressVariable);
        m_addressSet = false;
    }
    m_busAddress.clear();
    if (!m_directory.isEmpty()) {
        // With an error code remove_all() reports a failed deletion there instead of throwing,
        // which matters as the destructor calls this.
        std::error_code ignored;
        std::filesystem::remove_all(m_directory.toStdString(), ignored);
        m_directory.clear();
    }
}

} // namespace zelm::test

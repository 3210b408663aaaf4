/*
 * Leaves a text report behind when a fatal signal kills the process. Everything is prepared ahead
 * in static buffers: installCrashHandler copies the path and header and registers onFatalSignal,
 * while noteCrashBreadcrumb fills a ring of lines from running code. The handler then only opens
 * the file, writes those buffers, the signal details and a backtrace, and raises the signal again.
 * It takes no lock and builds no Qt objects, so new output there has to go through the write
 * helpers.
 */
#include "telemetry/crash/CrashHandler.h"

#include <QFile>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace zelm::telemetry {

namespace {

constexpr std::array fatalSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t crumbSlots = 32;
constexpr std::size_t crumbLength = 256;

// Written before the handler is armed and read only inside it.
char reportPath[1024];
// Holds raw bytes with no terminator, so it is written by reportHeaderLength and not as a string.
char reportHeader[4096];
std::size_t reportHeaderLength = 0;
struct sigaction previousActions[std::size(fatalSignals)];
// Tells a first install from a later one, so previousActions is saved once per install.
std::atomic<bool> installed{false};
// Room for the handler when the crash is a stack overflow.
alignas(16) char alternateStack[64 * 1024];

// A ring of finished lines: a slot is filled, then the count moves on. The
// handler reads the newest slots without a lock; a line being rewritten at
// the moment of the crash may come out mixed, which a crash report can bear.
char crumbs[crumbSlots][crumbLength];
// Counts every line ever noted, not the lines held; the slot is this number modulo crumbSlots.
std::atomic<std::size_t> crumbCount{0};
std::mutex crumbWriters;

void writeAll(int fd, const char *text, std::size_t length)
{
    // write() may take only part of the text, so the rest is offered again; an interrupted call is
    // retried, while another error or a zero result gives up quietly, as a crash leaves nobody to
    // tell.
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        length -= std::size_t(written);
    }
}

void writeText(int fd, const char *text) { writeAll(fd, text, std::strlen(text)); }

// Builds the digits from the back of the buffer, since printf-style formatting is not
// async-signal-safe. For 11 it fills the last two bytes and writes just those; the do-while makes
// 0 come out as one digit.
void writeNumber(int fd, long long value)
{
    char digits[24];
    std::size_t at = sizeof digits;
    const bool negative = value < 0;
    // Negating in unsigned arithmetic keeps the smallest long long defined, where plain -value
    // would overflow.
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        digits[--at] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    if (negative)
        digits[--at] = '-';
    writeAll(fd, digits + at, sizeof digits - at);
}

const char *signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    }
    return "signal";
}

void onFatalSignal(int signal, siginfo_t *, void *)
{
    const int savedErrno = errno;
    // Mode 0600 keeps the report to its owner, and O_NOFOLLOW refuses a symbolic link at the path.
    // If the open fails, the signal is still raised below.
    const int fd = ::open(reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        writeAll(fd, reportHeader, reportHeaderLength);
        writeText(fd, "signal=");
        writeText(fd, signalName(signal));
        writeText(fd, " (");
        writeNumber(fd, signal);
        writeText(fd, ")\npid=");
        writeNumber(fd, ::getpid());
        writeText(fd, "\ncrashedAt=");
        writeNumber(fd, static_cast<long long>(::time(nullptr)));
        writeText(fd, "\n\nbreadcrumbs:\n");
        const std::size_t count = crumbCount.load(std::memory_order_acquire);
        const std::size_t first = count > crumbSlots ? count - crumbSlots : 0;
        for (std::size_t i = first; i < count; ++i) {
            const char *line = crumbs[i % crumbSlots];
            writeText(fd, "  ");
            writeAll(fd, line, ::strnlen(line, crumbLength));
            writeText(fd, "\n");
        }
        writeText(fd, "\nbacktrace:\n");
        void *frames[128];
        const int depth = ::backtrace(frames, 128);
        ::backtrace_symbols_fd(frames, depth, fd);
        ::fsync(fd);
        ::close(fd);
    }
    // Let the signal do what it did before we were here.
    struct sigaction fallback {};
    // The default action must be back before raise(), or the handler would be entered again. The
    // signal stays blocked while the handler runs, so the raised one arrives on return and ends
    // the process.
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    errno = savedErrno;
    ::raise(signal);
}

} // namespace

bool installCrashHandler(const QString &path, const QByteArray &header)
{
    const QByteArray encoded = QFile::encodeName(path);
    // The path needs a byte for its terminator, so 1023 bytes is the longest that fits. A refusal
    // comes before any buffer changes, which leaves an earlier install as it was.
    if (encoded.isEmpty() || std::size_t(encoded.size()) >= sizeof reportPath
        || std::size_t(header.size()) >= sizeof reportHeader)
        return false;
    // Loads the unwinder now: the first backtrace() may allocate.
    void *warmUp[4];
    ::backtrace(warmUp, 4);

    std::memcpy(reportPath, encoded.constData(), std::size_t(encoded.size()) + 1);
    std::memcpy(reportHeader, header.constData(), std::size_t(header.size()));
    reportHeaderLength = std::size_t(header.size());
    // A later call stops here with only the buffers replaced. Registering again would save
    // onFatalSignal itself as the previous action, and uninstalling would then put it back.
    if (installed.exchange(true))
        return true;

    stack_t stack {};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < fatalSignals.size(); ++i)
        ::sigaction(fatalSignals[i], &action, &previousActions[i]);
    return true;
}

void uninstallCrashHandler()
{
    if (!installed.exchange(false))
        return;
    for (std::size_t i = 0; i < fatalSignals.size(); ++i)
        ::sigaction(fatalSignals[i], &previousActions[i], nullptr);
}

void noteCrashBreadcrumb(const QByteArray &line)
{
    // Orders the writers among themselves; the handler must not take this lock, as the crashed
    // thread may be holding it.
    std::lock_guard lock(crumbWriters);
    const std::size_t next = crumbCount.load(std::memory_order_relaxed);
    char *slot = crumbs[next % crumbSlots];
    // Cuts to 255 bytes to leave room for the terminator, so a 300-byte line loses its last 45.
    const std::size_t length = std::min<std::size_t>(std::size_t(line.size()), crumbLength - 1);
    std::memcpy(slot, line.constData(), length);
    slot[length] = '\0';
    // The release store pairs with the handler's acquire load: a line counted there has already
    // been filled in.
    crumbCount.store(next + 1, std::memory_order_release);
}

} // namespace zelm::telemetry

/*
 * Gets the guard library into processes through LD_PRELOAD, which the dynamic linker reads only at
 * program start, so enforce() has to execute the running program again. Refusals come back through
 * a file whose path travels in an environment variable that child processes inherit.
 * takeRefusals() reads that file again on each call and skips the lines already counted, and
 * reportTo() resets the count when it names a file.
 */
#include "NetworkGuard.h"

#include <QFile>

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zelm::test {

namespace {

constexpr const char *kReportVariable = "ZELM_NETWORK_GUARD_REPORT";

// The guard comes before the sanitizer runtime in the list of libraries,
// which AddressSanitizer refuses unless told; it interposes no allocator.
constexpr const char *kAsanLinkOrder = "verify_asan_link_order=0";

// Keeps what the variable already holds: "a.so" with the value "g.so" becomes "g.so:a.so" when
// first is true, "a.so:g.so" otherwise. An unset or empty variable yields the value alone, with no
// stray separator.
std::string joined(const char *variable, const char *separator, const std::string &value, bool first)
{
    const char *old = std::getenv(variable);
    if (!old || !*old)
        return value;
    return first ? value + separator + old : std::string(old) + separator + value;
}

QString joined(const QProcessEnvironment &env, const char *variable, const char *separator, const QString &value,
               bool first)
{
    const QString old = env.value(QLatin1String(variable));
    if (old.isEmpty())
        return value;
    return first ? value + QLatin1String(separator) + old : old + QLatin1String(separator) + value;
}

qsizetype &linesTaken()
{
    static qsizetype taken = 0;
    return taken;
}

} // namespace

bool NetworkGuard::isLoaded() { return ::dlsym(RTLD_DEFAULT, "zelm_network_guard_loaded") != nullptr; }

QString NetworkGuard::library() { return QStringLiteral(ZELM_NETWORK_GUARD_LIBRARY); }

void NetworkGuard::enforce(char **argv)
{
    if (isLoaded())
        return;
    const char *preload = std::getenv("LD_PRELOAD");
    // The restart has already happened without effect; doing it again would loop forever.
    if (preload && std::strstr(preload, ZELM_NETWORK_GUARD_LIBRARY)) {
        std::fprintf(stderr, "zelm network guard: %s is preloaded but did not load\n", ZELM_NETWORK_GUARD_LIBRARY);
        std::_Exit(2);
    }
    ::setenv("LD_PRELOAD", joined("LD_PRELOAD", ":", ZELM_NETWORK_GUARD_LIBRARY, true).c_str(), 1);
    ::setenv("ASAN_OPTIONS", joined("ASAN_OPTIONS", ":", kAsanLinkOrder, false).c_str(), 1);
    ::execv("/proc/self/exe", argv);
    // Reached only when execv fails, since on success it does not return.
    std::fprintf(stderr, "zelm network guard: could not start %s again with the guard: %s\n", argv[0],
                 std::strerror(errno));
    std::_Exit(2);
}

void NetworkGuard::reportTo(const QString &file)
{
    ::setenv(kReportVariable, QFile::encodeName(file).constData(), 1);
    linesTaken() = 0;
}

void NetworkGuard::preloadInto(QProcessEnvironment &env, const QString &file)
{
    env.insert(QStringLiteral("LD_PRELOAD"), joined(env, "LD_PRELOAD", ":", library(), true));
    env.insert(QStringLiteral("ASAN_OPTIONS"), joined(env, "ASAN_OPTIONS", ":", QLatin1String(kAsanLinkOrder), false));
    env.insert(QLatin1String(kReportVariable), file);
}

QStringList NetworkGuard::refusalsIn(const QString &file)
{
    QFile report(file);
    // The guard creates the file at its first refusal, so one that cannot be opened counts as no
    // refusals.
    if (!report.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = report.readAll();
    // A line another process is still writing counts once it is whole.
    text.truncate(text.lastIndexOf('\n') + 1);
    return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList NetworkGuard::takeRefusals()
{
    const QString file = qEnvironmentVariable(kReportVariable);
    if (file.isEmpty())
        return {};
    // With 3 lines taken and 5 in the file, this returns the last 2 and the count becomes 5.
    const QStringList lines = refusalsIn(file).mid(linesTaken());
    linesTaken() += lines.size();
    return lines;
}

} // namespace zelm::test

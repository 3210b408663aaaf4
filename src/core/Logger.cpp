/*
 * Redacts each log line and hands it to the auditor, if set, and then to one destination: the
 * sink, else the journal, else stderr. Sink and auditor are shared by the whole process and
 * guarded by one mutex, which write() holds only while copying their pointers, so either may log
 * in turn.
 */
#include "core/Logger.h"

#include "core/Redaction.h"

#include <QDateTime>

#include <atomic>
#include <memory>
#include <cstdio>
#include <mutex>
#include <unistd.h>

#ifdef ZELM_HAVE_SYSTEMD
#include <systemd/sd-journal.h>
#endif

namespace zelm {

namespace {

std::mutex sinkMutex;
// Held by shared pointer so a line in flight keeps its sink alive while
// another thread replaces it.
std::shared_ptr<const Logger::Sink> sink;
std::shared_ptr<const Logger::Sink> auditor;
std::atomic<Logger::Level> stderrLevel{Logger::Level::Info};

bool journalPresent()
{
#ifdef ZELM_HAVE_SYSTEMD
    // Tested once, at the first call that gets here; a journal that appears later is not noticed
    // by this process.
    static const bool present = ::access("/run/systemd/journal/socket", W_OK) == 0;
    return present;
#else
    return false;
#endif
}

// Syslog counts downwards, with 2 more severe than 7, the reverse of Level's order.
int syslogPriority(Logger::Level level)
{
    switch (level) {
    case Logger::Level::Debug: return 7;
    case Logger::Level::Info: return 6;
    case Logger::Level::Notice: return 5;
    case Logger::Level::Warning: return 4;
    case Logger::Level::Error: return 3;
    case Logger::Level::Fault: return 2;
    }
    return 6;
}

} // namespace

const char *Logger::levelName(Level level)
{
    switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Notice: return "notice";
    case Level::Warning: return "warning";
    case Level::Error: return "error";
    case Level::Fault: return "fault";
    }
    return "info";
}

void Logger::setSink(Sink fn)
{
    // An empty function becomes a null pointer, which write() takes as no sink.
    auto next = fn ? std::make_shared<const Sink>(std::move(fn)) : nullptr;
    std::lock_guard lock(sinkMutex);
    sink = std::move(next);
}

void Logger::setAuditor(Sink fn)
{
    auto next = fn ? std::make_shared<const Sink>(std::move(fn)) : nullptr;
    std::lock_guard lock(sinkMutex);
    auditor = std::move(next);
}

void Logger::setStderrLevel(Level level) { stderrLevel = level; }

void Logger::write(Level level, const QString &raw) const
{
    // Redaction comes before any output, so the auditor, sink, journal and stderr all get the same
    // redacted text.
    const QString message = redact(raw);
    std::shared_ptr<const Sink> currentSink;
    std::shared_ptr<const Sink> currentAuditor;
    {
        std::lock_guard lock(sinkMutex);
        currentSink = sink;
        currentAuditor = auditor;
    }
    if (currentAuditor)
        (*currentAuditor)(level, m_category, message);
    if (currentSink) {
        (*currentSink)(level, m_category, message);
        return;
    }
    const QByteArray text = message.toUtf8();
#ifdef ZELM_HAVE_SYSTEMD
    if (journalPresent()) {
        // The message is passed as an argument, not as part of the format, so a percent sign in it
        // is harmless. The closing nullptr ends the field list.
        sd_journal_send("MESSAGE=%s", text.constData(), "PRIORITY=%i", syslogPriority(level),
                        "SYSLOG_IDENTIFIER=zelm-assistant", "ZELM_SUBSYSTEM=%s", subsystem, "ZELM_CATEGORY=%s",
                        m_category, nullptr);
        return;
    }
#endif
    // Relies on Level being declared from least to most severe; the initial Info drops only Debug.
    // The sink and the journal have returned before this point, so the threshold does not affect
    // them.
    if (level < stderrLevel.load())
        return;
    const QByteArray time = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8();
    std::fprintf(stderr, "%s [%s:%s] %s: %s\n", time.constData(), subsystem, m_category, levelName(level),
                 text.constData());
}

} // namespace zelm

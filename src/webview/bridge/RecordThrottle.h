#pragma once

#include "core/Clock.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace zelm::webview {

// Keeps a page from flooding the log (and the analytics host) with records
// of messages it can send at will. At most one record of each kind is
// written per interval: the first one at once, the rest of that interval
// are counted, and when the interval ends the count is written as one more
// record (which starts the next interval). So a burst of any size becomes
// at most one record per kind per interval, plus one that says how many
// were held back. Kinds are the caller's fixed names, never page text.
// Main thread.
class RecordThrottle {
public:
    // `suppressed`: 0 for a record written as it happened; otherwise the
    // number of records of this kind held back since the last one written.
    using Write = std::function<void(const QString &kind, qint64 suppressed)>;

    RecordThrottle(Scheduler &scheduler, Duration interval, Write write);
    ~RecordThrottle();
    RecordThrottle(const RecordThrottle &) = delete;
    RecordThrottle &operator=(const RecordThrottle &) = delete;

    void record(const QString &kind);

    Duration interval() const { return m_interval; }

private:
    struct Kind {
        MonotonicTime lastWritten;
        qint64 suppressed = 0;
        std::unique_ptr<ScopedTimer> flush;
    };
    void flush(const QString &kind);

    Scheduler &m_scheduler;
    Duration m_interval;
    Write m_write;
    std::map<QString, Kind> m_kinds;
};

} // namespace zelm::webview

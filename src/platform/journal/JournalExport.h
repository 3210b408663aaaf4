#pragma once

#include "core/Clock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace zelm {

// The journal's command-line tool and the arguments put before the ones the
// export adds (e.g. "--file=...").
struct JournalTool {
    QString path = QStringLiteral("journalctl");
    QStringList leadingArgs;
};

// Exports the journal's entries of a time span as text, through the
// journal's command-line tool. Blocks its thread: call it on a worker.
class JournalExport {
public:
    // Writes the entries logged under `identifier` (as the syslog identifier
    // or the command name) between `startSecs` and `endSecs` (seconds since
    // the epoch) into `file`, stopping the tool at `deadline` on `clock`.
    // True when it had to be stopped (the file then holds a partial span).
    static bool writeSpan(const JournalTool &tool, const QByteArray &identifier, std::int64_t startSecs,
                          std::int64_t endSecs, MonotonicTime deadline, const Clock &clock, const QString &file);
};

} // namespace zelm

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace zelm {

// Where the journal is read from: the given journal files, else the given
// journal directory, else this machine's local journal.
struct JournalLocation {
    QStringList files;
    QString directory;
};

// One entry of the journal as the application logged it.
struct JournalEntry {
    std::int64_t realtimeUsec = 0; // wall time, microseconds since the epoch
    // The PRIORITY field's value as written ("0"…"7"); none when absent.
    std::optional<QByteArray> priority;
    QString category; // the logger's category (ZELM_CATEGORY); empty when absent
    QString message;
};

// Why the journal could not be read.
struct JournalError {
    enum class Kind { open, read };
    Kind kind = Kind::read;
    QString reason; // the system's text for the failure
};

// Reads the application's entries from the systemd journal (sd-journal).
// Blocks its thread: call it on a worker.
class JournalReader {
public:
    // The entries with a message whose subsystem field (ZELM_SUBSYSTEM) is
    // `subsystem` and whose process is `pid`, from `fromUsec` on, oldest
    // first; `onEntry` is called for each.
    static std::optional<JournalError> read(const JournalLocation &where, const QByteArray &subsystem, std::int64_t pid,
                                            std::int64_t fromUsec,
                                            const std::function<void(const JournalEntry &)> &onEntry);
};

} // namespace zelm

/*
 * Opens a systemd journal, narrows it to one subsystem and process, and passes each matching entry
 * with a message to a callback. The callback runs synchronously inside read(), in the order the
 * journal yields entries. Setup failures stop before the first callback, whereas a failure while
 * stepping can come after entries were already delivered.
 */
#include "platform/journal/JournalReader.h"

#include <QFile>

#include <systemd/sd-journal.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace zelm {

namespace {

QString errnoText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// sd-journal returns the whole "NAME=value" pair, so the name and "=" are cut off: "PRIORITY=6"
// has length 10 and prefix 9, which leaves "6". The bytes are copied because the journal's pointer
// is only good until the next call on it.
std::optional<QByteArray> rawField(sd_journal *journal, const char *name)
{
    const void *data = nullptr;
    size_t length = 0;
    if (sd_journal_get_data(journal, name, &data, &length) < 0)
        return std::nullopt;
    const std::size_t prefix = std::strlen(name) + 1;
    if (length < prefix)
        return QByteArray();
    return QByteArray(static_cast<const char *>(data) + prefix, qsizetype(length - prefix));
}

// `present` tells a missing field from an empty one, as both give an empty string.
QString textField(sd_journal *journal, const char *name, bool *present = nullptr)
{
    const std::optional<QByteArray> raw = rawField(journal, name);
    if (present)
        *present = raw.has_value();
    return raw ? QString::fromUtf8(*raw) : QString();
}

} // namespace

std::optional<JournalError> JournalReader::read(const JournalLocation &where, const QByteArray &subsystem,
                                                std::int64_t pid, std::int64_t fromUsec,
                                                const std::function<void(const JournalEntry &)> &onEntry)
{
    sd_journal *journal = nullptr;
    int opened = 0;
    if (!where.files.isEmpty()) {
        // The encoded names must outlive the pointers taken from them. `paths` is filled only once
        // `names` is complete, since growing the vector moves its elements.
        std::vector<QByteArray> names;
        for (const QString &file : where.files)
            names.push_back(QFile::encodeName(file));
        std::vector<const char *> paths;
        for (const QByteArray &name : names)
            paths.push_back(name.constData());
        // sd_journal_open_files expects a list that ends in a null pointer.
        paths.push_back(nullptr);
        opened = sd_journal_open_files(&journal, paths.data(), 0);
    } else if (!where.directory.isEmpty()) {
        opened = sd_journal_open_directory(&journal, QFile::encodeName(where.directory).constData(), 0);
    } else {
        opened = sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY);
    }
    // sd-journal returns failures as negative errno values, hence the sign change before the text
    // is looked up.
    if (opened < 0)
        return JournalError{JournalError::Kind::open, errnoText(-opened)};
    const std::unique_ptr<sd_journal, decltype(&sd_journal_close)> owner(journal, &sd_journal_close);

    const QByteArray subsystemMatch = QByteArray("ZELM_SUBSYSTEM=") + subsystem;
    const QByteArray pidMatch = QByteArray("_PID=") + QByteArray::number(qint64(pid));
    // A size of 0 lets the library measure the string itself. Matches on different fields must
    // both hold, so an entry needs this subsystem and this process.
    int result = sd_journal_add_match(journal, subsystemMatch.constData(), 0);
    if (result >= 0)
        result = sd_journal_add_match(journal, pidMatch.constData(), 0);
    // A negative start is raised to 0, because the unsigned cast would turn it into a time far in
    // the future.
    if (result >= 0)
        result = sd_journal_seek_realtime_usec(journal, std::uint64_t(std::max<std::int64_t>(0, fromUsec)));
    if (result < 0)
        return JournalError{JournalError::Kind::read, errnoText(-result)};

    // Seeking only sets the position; the first call to next moves onto an entry. It returns 0 at
    // the end and a negative value on failure.
    while ((result = sd_journal_next(journal)) > 0) {
        JournalEntry entry;
        bool isMessage = false;
        entry.message = textField(journal, "MESSAGE", &isMessage);
        if (!isMessage)
            continue;
        std::uint64_t usec = 0;
        // Seeking alone does not guarantee the lower bound for each entry, as wall time can jump
        // back, so the time is checked again.
        if (sd_journal_get_realtime_usec(journal, &usec) < 0 || std::int64_t(usec) < fromUsec)
            continue;
        entry.realtimeUsec = std::int64_t(usec);
        // Kept as raw bytes, so an absent priority stays distinct from an empty one.
        entry.priority = rawField(journal, "PRIORITY");
        entry.category = textField(journal, "ZELM_CATEGORY");
        onEntry(entry);
    }
    if (result < 0)
        return JournalError{JournalError::Kind::read, errnoText(-result)};
    return std::nullopt;
}

} // namespace zelm

/*
 * Hands messages to a local Codex receiver through files in a shared folder and reads its replies
 * back. Sending stores a request record, claims the folder for the account if nobody has, and then
 * opens a deep link carrying the request id; reading looks up the request and then a reply file of
 * the same name. Folder does the file access relative to open directory descriptors, and its
 * failures travel as HandoffFailure until execute turns them into a result. The "owner" file ties
 * the folder to one account.
 */
#include "devicetools/NimbetCodexBridge.h"

#include "core/ServiceRoot.h"
#include "readers/GraphemeText.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QUrlQuery>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace zelm::devicetools {

namespace {

constexpr const char *notConfigured = "Nimbet Codex receiver is not configured on this computer.";
constexpr const char *badRequestId = "request_id must be a lowercase UUID.";
// The limit in this text is checked through maxMessageCharacters, so change both together.
constexpr const char *badMessage = "message must contain 1\u201332000 characters.";
constexpr const char *otherAccount = "This Codex receiver belongs to a different Zelm account. Configure a separate "
                                     "receiver before switching accounts.";
constexpr const char *unclaimed = "No Zelm account has configured this receiver yet.";
constexpr const char *reusedId = "Request ID already belongs to different work.";
// A retry with the same id and message finds the stored record equal and just opens the link
// again.
constexpr const char *notOpened =
    "Request saved, but Codex could not be opened. Retry with the same request_id; do not create a new ID.";
constexpr const char *unavailable = "Request is unavailable for this account.";
constexpr const char *replyMismatch = "Reply ownership mismatch.";
constexpr const char *unknownTool = "Unknown Codex tool.";
constexpr const char *failedPrefix = "Local Codex handoff failed: ";

// A file or JSON failure; its description ends up after failedPrefix.
struct HandoffFailure {
    std::string description;
};

// A missing file gets its own wording; other errors use the system's text. `name` is the short
// name, so messages do not reveal the full path.
[[noreturn]] void failErrno(int error, const std::string &name)
{
    if (error == ENOENT)
        throw HandoffFailure{"The file \u201c" + name + "\u201d couldn\u2019t be opened because there is no such file."};
    throw HandoffFailure{"\u201c" + name + "\u201d: " + std::strerror(error)};
}

// An open directory that must be ours and not writable by anyone else.
class Folder {
public:
    // O_NOFOLLOW refuses a link only in the last component of the path; links higher up are still
    // followed.
    Folder(const QString &path, const std::string &name) : m_name(name)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        check(name);
    }
    // A folder directly inside `parent`, never through a link.
    Folder(const Folder &parent, const std::string &name) : m_name(name)
    {
        m_fd = ::openat(parent.m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        check(name);
    }
    // Run directly after the open, because a negative descriptor is explained by the current
    // errno. The owner and mode come from the open descriptor, not the path, so they describe the
    // very folder used later. Mode 0755 passes, while 0775 fails on the group write bit.
    void check(const std::string &name)
    {
        if (m_fd < 0)
            failErrno(errno, name);
        struct stat st {};
        if (::fstat(m_fd, &st) != 0)
            failErrno(errno, name);
        if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            throw HandoffFailure{"The folder \u201c" + name +
                                 "\u201d is not private to this user (owner or permissions)."};
    }
    ~Folder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    // A link counts as present even when its target is missing. Any fstatat error, not just a
    // missing entry, reads as absent.
    bool contains(const std::string &name) const
    {
        struct stat st {};
        return ::fstatat(m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

    // Only a regular file directly inside the folder is read.
    std::string read(const std::string &name) const
    {
        // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the regular-file
        // check below then rejects it.
        const int fd = ::openat(m_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            failErrno(errno, name);
        // Closes the descriptor on each way out, including the throws below.
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            failErrno(errno, name);
        if (!S_ISREG(st.st_mode))
            throw HandoffFailure{"\u201c" + name + "\u201d is not a regular file."};
        if (st.st_size > NimbetCodexBridge::maxFileBytes)
            throw HandoffFailure{"\u201c" + name + "\u201d is too large."};
        std::string out;
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                failErrno(errno, name);
            }
            if (n == 0)
                break;
            out.append(buffer, static_cast<std::size_t>(n));
            // Checked again while reading, because the file may grow after fstat reported its
            // size.
            if (static_cast<qint64>(out.size()) > NimbetCodexBridge::maxFileBytes)
                throw HandoffFailure{"\u201c" + name + "\u201d is too large."};
        }
        return out;
    }

    // Writes a new file readable by this user only, under a temporary name
    // first, then moves it into place without replacing anything; fails
    // with EEXIST when `name` exists.
    void createExclusive(const std::string &name, const std::string &bytes) const
    {
        static std::mt19937_64 random{std::random_device{}()};
        // The temporary file lies in the same folder, so the final rename stays within one
        // directory. For "owner" the name looks like ".owner.123.tmp".
        const std::string temp = "." + name + "." + std::to_string(random()) + ".tmp";
        const int fd = ::openat(m_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            failErrno(errno, name);
        // The mode given to openat is reduced by the umask; fchmod sets exactly 0600.
        bool ok = ::fchmod(fd, 0600) == 0;
        std::size_t written = 0;
        // write may accept only part of the bytes, so the loop continues from the count already
        // written and retries after an interrupt.
        while (ok && written < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            if (ok)
                written += static_cast<std::size_t>(n);
        }
        int error = ok ? 0 : errno;
        // The data is flushed before the final name appears, so a crash should not leave that name
        // on a half-written file.
        if (ok && ::fsync(fd) != 0) {
            ok = false;
            error = errno;
        }
        ::close(fd);
        // A plain rename would silently overwrite an existing record, and the loser of a race
        // would never learn of it.
        if (ok && ::renameat2(m_fd, temp.c_str(), m_fd, name.c_str(), RENAME_NOREPLACE) != 0) {
            error = errno;
            if (error == EINVAL || error == ENOSYS) {
                // No exclusive rename here: a hard link refuses to replace too.
                error = ::linkat(m_fd, temp.c_str(), m_fd, name.c_str(), 0) == 0 ? 0 : errno;
            }
            ok = error == 0;
            // After the hard link the temporary name is a second name for the file and has to go;
            // after a rename there is nothing left to remove.
            if (ok)
                ::unlinkat(m_fd, temp.c_str(), 0);
        }
        if (!ok) {
            ::unlinkat(m_fd, temp.c_str(), 0);
            // Uses the saved error, since the cleanup calls may have changed errno.
            failErrno(error, name);
        }
    }

    // Makes the subfolder (0700) when it is missing.
    void makeFolder(const std::string &name) const
    {
        // An existing entry of any type is accepted here; opening it as a Folder afterwards
        // rejects links, plain files and wrong permissions.
        if (::mkdirat(m_fd, name.c_str(), 0700) != 0 && errno != EEXIST)
            failErrno(errno, name);
    }

    int fd() const { return m_fd; }

private:
    std::string m_name;
    int m_fd = -1;
};

QString subPath(const QString &root, const char *name)
{
    return root + QLatin1Char('/') + QLatin1String(name);
}

// A missing key and a value that is not a string look the same to the caller.
std::optional<std::string> stringValue(const AnyCodable::Object &input, const char *key)
{
    const auto it = input.find(key);
    if (it == input.end() || !it->second.string())
        return std::nullopt;
    return *it->second.string();
}

// Parses the text and compares it with Qt's own lowercase form without braces. Uppercase digits,
// braces or missing hyphens therefore fail the comparison, and the all-zero UUID is refused as
// null.
bool isLowercaseUuid(const std::string &text)
{
    const QString value = QString::fromStdString(text);
    const QUuid uuid = QUuid::fromString(value);
    return !uuid.isNull() && uuid.toString(QUuid::WithoutBraces) == value;
}

struct HandoffRecord {
    std::string requestId;
    std::string owner;
    std::string third; // "message" of a request, "text" of a reply
};

// thirdKey selects "message" for requests and "text" for replies. All three keys must hold
// strings; other keys are ignored. Parser errors are rethrown as HandoffFailure, the one type
// execute catches.
HandoffRecord decodeRecord(const std::string &json, const char *thirdKey)
{
    AnyCodable value;
    try {
        value = AnyCodable::fromJson(json);
    } catch (const std::exception &e) {
        throw HandoffFailure{std::string("The data couldn\u2019t be read because it isn\u2019t in the correct format. ") +
                             e.what()};
    }
    const AnyCodable::Object *obj = value.object();
    if (!obj)
        throw HandoffFailure{"The data couldn\u2019t be read because it isn\u2019t in the correct format."};
    HandoffRecord r;
    // The first key that is missing or not a string is the one named in the error.
    for (auto [key, target] : {std::pair<const char *, std::string *>{"request_id", &r.requestId},
                               {"owner", &r.owner},
                               {thirdKey, &r.third}}) {
        auto v = stringValue(*obj, key);
        if (!v)
            throw HandoffFailure{std::string("The data couldn\u2019t be read because it is missing \u201c") + key +
                                 "\u201d."};
        *target = std::move(*v);
    }
    return r;
}

// Each value goes through AnyCodable's JSON writer, so quotes and line breaks in a message are
// escaped.
std::string encodeRequest(const HandoffRecord &r)
{
    // Keys in this order, compact.
    return "{\"request_id\":" + AnyCodable(r.requestId).toJson() + ",\"owner\":" + AnyCodable(r.owner).toJson() +
           ",\"message\":" + AnyCodable(r.third).toJson() + "}";
}

AnyCodable::Object statusData(const std::string &requestId, const char *status, const char *thirdKey,
                              const std::string &third)
{
    AnyCodable::Object data;
    data.emplace("request_id", requestId);
    data.emplace("status", status);
    data.emplace(thirdKey, third);
    return data;
}

} // namespace

NimbetCodexBridge::NimbetCodexBridge(QString root, OpenUrl openUrl) : m_root(std::move(root)), m_openUrl(std::move(openUrl))
{
}

QString NimbetCodexBridge::defaultRoot()
{
    return QDir::homePath() + QStringLiteral("/Library/Application Support/NimbetCodexDesktop");
}

NimbetCodexBridge &NimbetCodexBridge::shared()
{
    return ServiceRoot::current().instance<NimbetCodexBridge>([] {
        return std::make_unique<NimbetCodexBridge>(defaultRoot(),
                                                   [](const QUrl &url) { return QDesktopServices::openUrl(url); });
    });
}

// Only the presence of an "enabled" entry counts; its content is not read, and lstat accepts even
// a dangling link.
bool NimbetCodexBridge::isConfigured() const
{
    struct stat st {};
    return ::lstat(QFile::encodeName(subPath(m_root, "enabled")).constData(), &st) == 0;
}

// With no "owner" file the receiver is still free, so any signed-in account may use it. Folder or
// read errors count as unavailable rather than reaching the caller.
bool NimbetCodexBridge::isAvailable(const std::optional<std::string> &owner) const
{
    if (!isConfigured() || !owner)
        return false;
    try {
        const Folder root(m_root, "NimbetCodexDesktop");
        if (!root.contains("owner"))
            return true;
        // Compared byte for byte, so a trailing newline in the file would make the owner differ;
        // execute writes the id without one.
        return root.read("owner") == *owner;
    } catch (const HandoffFailure &) {
        return false;
    }
}

// The id sits inside the value of the single "path" item, as in "/deliver?request=<id>". It is
// inserted as given; execute has checked its form by then.
QUrl NimbetCodexBridge::deepLink(const std::string &requestId)
{
    QUrl url(QStringLiteral("codex://plugins/nimbet-desktop@nimbet-local-desktop/app/open_panel"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("path"), QStringLiteral("/deliver?request=") + QString::fromStdString(requestId));
    url.setQuery(query);
    return url;
}

// Checks run from cheap to costly: configuration, id, message, then ownership on disk. Expected
// refusals return their own text, while file and JSON failures are thrown and gain failedPrefix in
// the handler at the end.
LocalToolResult NimbetCodexBridge::execute(const std::string &tool, const AnyCodable::Object &input,
                                           const std::string &owner) const
{
    if (!isConfigured())
        return LocalToolResult::failure(notConfigured);
    // The id becomes a file name below, so the UUID check also keeps slashes and dots out of it.
    const auto requestId = stringValue(input, "request_id");
    if (!requestId || !isLowercaseUuid(*requestId))
        return LocalToolResult::failure(badRequestId);
    const bool isSend = tool == "send_codex_message";
    std::string message;
    if (isSend) {
        const auto value = stringValue(input, "message");
        // Counts graphemes, not bytes: an accented letter stored as two bytes counts once.
        const qsizetype length = value ? GraphemeText::count(std::string_view(*value)) : 0;
        if (!value || length < 1 || length > maxMessageCharacters)
            return LocalToolResult::failure(badMessage);
        message = *value;
    }
    const std::string fileName = *requestId + ".json";
    try {
        const Folder root(m_root, "NimbetCodexDesktop");
        const bool ownerExisted = root.contains("owner");
        if (ownerExisted) {
            // Another account stops here, before any request or reply is touched.
            if (root.read("owner") != owner)
                return LocalToolResult::failure(otherAccount);
        } else if (!isSend) {
            // Reading never claims the receiver; only a send can create the owner file.
            return LocalToolResult::failure(unclaimed);
        }

        if (isSend) {
            root.makeFolder("requests");
            const Folder requests(root, "requests");
            const HandoffRecord wanted{*requestId, owner, message};
            // Reads the stored record again at each call, as the second use follows a write by
            // someone else. Same id, owner and message mean a retry; any difference means the id
            // was reused.
            auto matchesExisting = [&] {
                const HandoffRecord existing = decodeRecord(requests.read(fileName), "message");
                return existing.requestId == wanted.requestId && existing.owner == wanted.owner &&
                       existing.third == wanted.third;
            };
            if (requests.contains(fileName)) {
                if (!matchesExisting())
                    return LocalToolResult::failure(reusedId);
            } else {
                try {
                    requests.createExclusive(fileName, encodeRequest(wanted));
                } catch (const HandoffFailure &) {
                    // Another sender got there first: same work, or not.
                    if (!requests.contains(fileName))
                        throw;
                    if (!matchesExisting())
                        return LocalToolResult::failure(reusedId);
                }
            }
            // Claimed only once the request is stored. If this write fails, the request stays on
            // disk and a retry with the same id matches it.
            if (!ownerExisted)
                root.createExclusive("owner", owner);
            const QUrl link = deepLink(*requestId);
            // The request is kept when opening fails, which is what lets the caller retry with the
            // same id.
            if (!link.isValid() || !m_openUrl || !m_openUrl(link))
                return LocalToolResult::failure(notOpened);
            return LocalToolResult::ok(statusData(
                *requestId, "queued", "message",
                "Receiver opened. This does not prove Codex accepted or completed the work. Read the reply using "
                "the same request_id."));
        }

        if (tool == "read_codex_reply") {
            // Not created here, so reading before any request was stored ends as a handoff
            // failure.
            const Folder requests(root, "requests");
            const HandoffRecord request = decodeRecord(requests.read(fileName), "message");
            // The stored request must belong to the caller before anything about its reply is
            // disclosed.
            if (request.owner != owner)
                return LocalToolResult::failure(unavailable);
            const std::string pending =
                "No explicit reply yet. Codex may be working, awaiting local approval, or delivery may be "
                "uncertain. Do not resubmit under a new ID automatically.";
            // A missing folder and a missing file both mean no reply yet, which is reported as
            // success with a pending status, not as an error.
            if (!root.contains("replies"))
                return LocalToolResult::ok(statusData(*requestId, "pending_or_unknown", "message", pending));
            const Folder replies(root, "replies");
            if (!replies.contains(fileName))
                return LocalToolResult::ok(statusData(*requestId, "pending_or_unknown", "message", pending));
            const HandoffRecord reply = decodeRecord(replies.read(fileName), "text");
            // The file name alone does not prove the match, so the id and owner inside the reply
            // are compared as well.
            if (reply.owner != owner || reply.requestId != *requestId)
                return LocalToolResult::failure(replyMismatch);
            return LocalToolResult::ok(statusData(*requestId, "replied", "text", reply.third));
        }
        // Reached only after the id and owner checks, so an unknown tool on an unclaimed receiver
        // gets the unclaimed message instead.
        return LocalToolResult::failure(unknownTool);
    } catch (const HandoffFailure &e) {
        return LocalToolResult::failure(failedPrefix + e.description);
    }
}

} // namespace zelm::devicetools

/*
 * Follows the writes of another program into one folder through a non-blocking inotify descriptor
 * and answers a single promise from them. Two steps are needed in order: watch() starts the event
 * queue before the writer is asked, and keep() then hands over the promise. From there the socket
 * notifier calls readEvents(), which updates the open counts and starts the quiet timer on
 * changes. The outcomes (complete, folder gone, time over, abandoned) meet in finish(), which
 * answers and schedules the object's deletion.
 */
#include "platform/drag/FolderWrites.h"

#include "core/Logger.h"
#include "core/GuardedConnection.h"

#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

namespace zelm::platform {

namespace {
const Logger logger("webview-drop");

// Opens and closes tell what is still being written (a link, hard or
// symbolic, is never opened); the rest only tells that the folder moves.
constexpr uint32_t watchedEvents = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_CREATE | IN_MODIFY | IN_MOVED_TO
    | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
} // namespace

FolderWrites *FolderWrites::watch(const QString &folder, Scheduler &scheduler, Timing timing, QObject *parent)
{
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        logger.error(QStringLiteral("Cannot watch the drop folder: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return nullptr;
    }
    if (::inotify_add_watch(fd, QFile::encodeName(folder).constData(), watchedEvents) < 0) {
        // errno is turned into text before close(), which may overwrite it.
        logger.error(QStringLiteral("Cannot watch the drop folder: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        ::close(fd);
        return nullptr;
    }
    // From here the object owns the descriptor, and its destructor closes it.
    return new FolderWrites(fd, folder, scheduler, timing, parent);
}

FolderWrites::FolderWrites(int fd, QString folder, Scheduler &scheduler, Timing timing, QObject *parent)
    : QObject(parent), m_fd(fd), m_folder(std::move(folder)), m_timing(timing),
      m_notifier(new QSocketNotifier(fd, QSocketNotifier::Read, this)), m_quiet(scheduler), m_limit(scheduler)
{
    connectGuarded(m_notifier, &QSocketNotifier::activated, this, logger, "FolderWrites::readEvents",
                   [this] { readEvents(); });
}

FolderWrites::~FolderWrites()
{
    // The notifier is a child, destroyed only after this body, so it must stop polling before its
    // descriptor is closed.
    m_notifier->setEnabled(false);
    ::close(m_fd);
}

namespace {
QFileInfoList entriesOf(const QString &folder)
{
    // Hidden entries count too, so a source writing under a dot name is not mistaken for an empty
    // folder.
    QFileInfoList found = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    // A link would hand over whatever it points at.
    found.removeIf([](const QFileInfo &entry) { return entry.isSymLink(); });
    return found;
}
} // namespace

QStringList FolderWrites::entries(const QString &folder)
{
    QStringList paths;
    for (const QFileInfo &entry : entriesOf(folder))
        paths.append(entry.filePath());
    return paths;
}

void FolderWrites::keep(std::shared_ptr<AnsweredLater> promise)
{
    m_promise = std::move(promise);
    // Takes in what queued up since watch(), so that complete() judges by current open counts. It
    // may already finish the promise when the folder is gone, hence the check of m_promise below.
    readEvents();
    if (m_promise && complete()) {
        finish(entries(m_folder), {});
        return;
    }
    m_limit.start(m_timing.limit, [this] {
        logger.error(QStringLiteral("The drag's source wrote nothing complete in time"));
        finish({}, QStringLiteral("the source's files did not arrive in time"));
    });
}

void FolderWrites::readEvents()
{
    alignas(inotify_event) std::array<char, 4096> buffer;
    bool changed = false;
    for (;;) {
        // The descriptor is non-blocking: once the queue is drained read() returns -1, which ends
        // the loop.
        const ssize_t length = ::read(m_fd, buffer.data(), buffer.size());
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer.data() + at);
            // Records vary in size: a 16-byte header plus `len` bytes of padded name, so with a
            // `len` of 16 the next one starts 32 bytes on. Advancing before the checks lets each
            // `continue` move to the next record.
            at += ssize_t(sizeof(inotify_event)) + event->len;
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                m_folderGone = true;
                continue;
            }
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: only the quiet time still tells.
                m_open.clear();
                changed = true;
                continue;
            }
            // Nameless events are the folder's own (listing it opens it).
            if (event->len == 0)
                continue;
            changed = true;
            // A subdirectory counts as a change, but its opens are not tracked, since merely
            // listing it opens it.
            if (event->mask & IN_ISDIR)
                continue;
            // Opens are counted per name: two opens and one close leave 1, so the file is still
            // busy, and the second close removes it. A close whose open was not seen goes from 0
            // to -1 and is removed as well.
            const QString name = QFile::decodeName(event->name);
            if (event->mask & IN_OPEN)
                ++m_open[name];
            if ((event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) && --m_open[name] <= 0)
                m_open.remove(name);
            if (event->mask & (IN_DELETE | IN_MOVED_FROM))
                m_open.remove(name);
        }
    }
    if (!m_promise)
        return; // the writer was not asked yet: only the tracking counts
    if (m_folderGone) {
        finish({}, QStringLiteral("the drop folder went away"));
        return;
    }
    if (changed) {
        // When the time runs out while a file is still open, nothing is answered; its later close
        // is a change and starts the timer again.
        m_quiet.start(m_timing.quiet, [this] {
            if (complete())
                finish(entries(m_folder), {});
        });
    }
}

bool FolderWrites::complete() const
{
    // An empty folder is not complete, otherwise the promise would be kept before the first file
    // appears.
    return m_open.isEmpty() && !entriesOf(m_folder).isEmpty();
}

void FolderWrites::finish(const QStringList &paths, const QString &error)
{
    if (!m_promise)
        return;
    m_quiet.stop();
    m_limit.stop();
    // Moving the promise out makes a second call return at the top, so only one outcome is
    // answered.
    std::shared_ptr<AnsweredLater> promise = std::move(m_promise);
    m_notifier->setEnabled(false);
    promise->answer(paths, paths.isEmpty() && error.isEmpty() ? QStringLiteral("no file was written") : error);
    // Deletion is deferred because this can run inside the object's own notifier or timer
    // callback.
    deleteLater();
}

} // namespace zelm::platform

#include "moc_FolderWrites.cpp"

/*
 * Finds the local file for a stored attachment path and refuses what lies outside the attachments
 * folder. locate maps the path through localPath, resolves its links and fills in the size, the
 * path or a reason for skipping. openConfined opens a path and tests the confinement again on the
 * open descriptor, because links can change after a path was checked.
 */
#include "readers/messages/AttachmentLocator.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace zelm {

namespace {
const QLatin1String macAttachments("/Library/Messages/Attachments/");
} // namespace

AttachmentLocator::AttachmentLocator(QString home, QString attachmentsFolder)
    : m_home(std::move(home)), m_folder(std::move(attachmentsFolder))
{
}

QString AttachmentLocator::localPath(const QString &stored) const
{
    QString path = stored;
    if (path == QLatin1String("~"))
        path = m_home;
    else if (path.startsWith(QLatin1String("~/")))
        path = m_home + path.mid(1);
    // Tested after "~" is expanded, so such paths pass. A relative one is handed back unchanged
    // for locate to refuse, even if it contains the Mac's folder.
    if (!QFileInfo(path).isAbsolute())
        return path;
    // "~/Library/Messages/Attachments/ab/01/x.png" or "/Users/ann/Library/
    // ...": what lies below the Mac's folder, in the configured one. A ".."
    // in it is still caught by the confinement below.
    if (const qsizetype at = stored.indexOf(macAttachments); at >= 0)
        return m_folder + QLatin1Char('/') + stored.mid(at + macAttachments.size());
    return path;
}

void AttachmentLocator::locate(const std::optional<std::string> &storedPath, IMessageAttachmentContent &out) const
{
    if (!storedPath) {
        out.skippedReason = "file_not_found";
        return;
    }
    // A relative path has nothing to be relative to.
    const QFileInfo info(localPath(QString::fromStdString(*storedPath)));
    if (!info.isAbsolute()) {
        out.skippedReason = "outside_attachments_folder";
        return;
    }
    // Resolves links and "..", and is empty when the file does not exist; the comparison below
    // relies on both.
    const QString real = info.canonicalFilePath();
    if (real.isEmpty()) {
        out.skippedReason = "file_not_found";
        return;
    }
    const QString root = QFileInfo(m_folder).canonicalFilePath();
    // The folder is resolved too, since it may itself be reached through a link. The added slash
    // keeps "/a/att-old/x" from passing as part of "/a/att".
    if (root.isEmpty() || !real.startsWith(root + QLatin1Char('/'))) {
        out.skippedReason = "outside_attachments_folder";
        return;
    }
    const QFileInfo file(real);
    if (!file.isFile()) {
        out.skippedReason = "file_not_found";
        return;
    }
    const std::int64_t size = file.size();
    // Set before the limit is tested, so an image that is too large still reports its size.
    out.sizeBytes = size;
    // The size limit holds before anyone reads the file.
    if (out.isImage && size > maxImageBytes) {
        out.skippedReason = "file_too_large";
        return;
    }
    // A file that is no image gets both this path and a reason, so a reason alone does not mean
    // the path is missing.
    out.filePath = real.toStdString();
    if (!out.isImage)
        out.skippedReason = "not_an_image";
}

AttachmentLocator::OpenResult AttachmentLocator::openConfined(QFile &file, const QString &path,
                                                             const QString &attachmentsFolder)
{
    const QString root = QFileInfo(attachmentsFolder).canonicalFilePath();
    if (root.isEmpty())
        return OpenResult::outsideFolder;
    // Non-blocking, so a FIFO put in the file's place cannot hold the open.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // O_NOFOLLOW makes the open fail with ELOOP when the last part of the path is a link, which
    // counts as outside the folder.
    if (fd < 0)
        return errno == ELOOP ? OpenResult::outsideFolder : OpenResult::unreadable;
    // Each refusal after the open has to go through here, or the descriptor would leak.
    const auto refuse = [fd](OpenResult result) {
        ::close(fd);
        return result;
    };
    struct stat info {};
    // Asks the descriptor and not the path, so the answer is about the file that was really
    // opened.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return refuse(OpenResult::unreadable);
    // Where the file that was opened lies, whatever links a folder on its
    // way has become since.
    char target[PATH_MAX];
    const QByteArray descriptor = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(descriptor.constData(), target, sizeof target);
    // readlink cuts a long target short without an error and adds no terminator, so a completely
    // filled buffer counts as a failure.
    if (length <= 0 || std::size_t(length) >= sizeof target)
        return refuse(OpenResult::unreadable);
    const QString opened = QFile::decodeName(QByteArray(target, int(length)));
    if (!opened.startsWith(root + QLatin1Char('/')))
        return refuse(OpenResult::outsideFolder);
    // The flag was only needed for the open; it is cleared before the file is handed over for
    // reading.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return refuse(OpenResult::unreadable);
    // On success the QFile owns the descriptor and closes it; until then refuse does.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return refuse(OpenResult::unreadable);
    return OpenResult::opened;
}

} // namespace zelm

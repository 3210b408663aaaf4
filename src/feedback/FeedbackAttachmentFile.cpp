/*
 * Reads a file whole, but never more than one byte past the cap, and returns either its bytes or
 * an error text, with the data empty on error.
 */
#include "feedback/FeedbackAttachmentFile.h"

#include <QFile>
#include <QFileInfo>

namespace zelm::feedback {

QString FeedbackAttachmentFile::tooLargeText(qint64 cap)
{
    const qint64 mib = 1024 * 1024;
    // 26214400 is a whole 25 MiB and gives "25 MB"; 1000 gives "1000-byte".
    const QString limit = cap % mib == 0 ? QStringLiteral("%1 MB").arg(cap / mib) : QStringLiteral("%1-byte").arg(cap);
    return QStringLiteral("The file is larger than the %1 limit.").arg(limit);
}

FeedbackAttachmentFile::Read FeedbackAttachmentFile::read(const QString &path, qint64 cap)
{
    Read out;
    const QFileInfo info(path);
    // An early refusal for regular files only; the size is checked again after reading, since a
    // device has no useful size and a file can grow.
    if (info.isFile() && info.size() > cap) {
        out.error = tooLargeText(cap);
        return out;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = file.errorString();
        return out;
    }
    // The extra byte tells a file of exactly `cap` bytes, which is accepted, from a longer one.
    out.data = file.read(cap + 1);
    if (file.error() != QFileDevice::NoError) {
        out.error = file.errorString();
        out.data.clear();
    } else if (out.data.size() > cap) {
        out.error = tooLargeText(cap);
        out.data.clear();
    }
    return out;
}

} // namespace zelm::feedback

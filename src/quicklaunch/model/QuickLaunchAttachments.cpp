#include "quicklaunch/model/QuickLaunchAttachments.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

namespace zelm::quicklaunch {

ReadAttachments readAttachments(const QStringList &paths, qint64 maxBytes)
{
    ReadAttachments out;
    const QMimeDatabase mimes;
    for (const QString &path : paths) {
        QFile file(path);
        if (!QFileInfo(path).isFile() || file.size() > maxBytes || !file.open(QIODevice::ReadOnly)) {
            ++out.refused;
            continue;
        }
        // Read one byte past the limit: a file that grew meanwhile is refused.
        const QByteArray data = file.read(maxBytes + 1);
        if (data.size() > maxBytes) {
            ++out.refused;
            continue;
        }
        const QString type = mimes.mimeTypeForFileNameAndData(path, data).name();
        if (type.startsWith(QLatin1String("image/"))) {
            QImage image;
            if (image.loadFromData(data)) {
                out.images.push_back(image);
                continue;
            }
        }
        out.files.push_back({QUuid::createUuid(), QUrl::fromLocalFile(path), QFileInfo(path).fileName(), type, data});
    }
    return out;
}

} // namespace zelm::quicklaunch

#include "app/lifecycle/OpenedFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeDatabase>
#include <QSet>

#include <optional>

namespace zelm::app {

namespace {

bool isImageExtension(const QString &extension)
{
    static const QSet<QString> images = {
        QStringLiteral("png"),  QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("gif"),
        QStringLiteral("webp"), QStringLiteral("heic"), QStringLiteral("tiff"),
    };
    return images.contains(extension);
}

std::optional<QByteArray> readCapped(const QString &path, std::int64_t maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    if (file.size() > maxBytes)
        return std::nullopt;
    // One byte more than allowed tells a file that grew meanwhile.
    QByteArray data = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError || data.size() > maxBytes)
        return std::nullopt;
    return data;
}

QString mimeTypeFor(const QString &fileName)
{
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    return type.isValid() ? type.name() : QStringLiteral("application/octet-stream");
}

} // namespace

OpenedFiles OpenedFiles::read(const QList<QUrl> &urls, std::int64_t maxBytes)
{
    OpenedFiles out;
    for (const QUrl &url : urls) {
        // Only local files can be read; anything else is skipped like an
        // unreadable file.
        const QString path = url.isLocalFile() ? url.toLocalFile() : (url.scheme().isEmpty() ? url.path() : QString());
        if (path.isEmpty())
            continue;
        const QFileInfo info(path);
        if (!info.isFile())
            continue;
        const std::optional<QByteArray> data = readCapped(path, maxBytes);
        if (!data)
            continue;
        if (isImageExtension(info.suffix().toLower())) {
            QImage image;
            if (image.loadFromData(*data)) {
                out.images.push_back(QuickLaunchPastedImage{QUuid::createUuid(), image});
                continue;
            }
        }
        out.files.push_back(QuickLaunchDroppedFile{QUuid::createUuid(), url.isLocalFile() ? url : QUrl::fromLocalFile(info.absoluteFilePath()),
                                                 info.fileName(), mimeTypeFor(info.fileName()), *data});
    }
    return out;
}

} // namespace zelm::app

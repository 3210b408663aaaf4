/*
 * Encodes the wanted image as PNG, compares it with the last bytes written and calls the injected
 * writer only when they differ. The remembered state changes only after a successful write, so a
 * failed one is tried again on the next call.
 */
#include "platform/shell/PersistentTaskbarIcon.h"

#include "platform/shell/HicolorIconWriter.h"

#include <QBuffer>
#include <QDir>

namespace zelm {

namespace {
// The image's pixels in a lossless encoding: equal bytes, equal icon.
std::optional<QByteArray> imageData(const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return std::nullopt;
    return bytes;
}
} // namespace

PersistentTaskbarIcon::PersistentTaskbarIcon(QString appPath, WriteIcon writeIcon)
    : m_appPath(std::move(appPath)), m_writeIcon(std::move(writeIcon))
{
}

QString PersistentTaskbarIcon::defaultPath()
{
    return HicolorIconWriter::forThisApplication().iconPath();
}

PersistentTaskbarIcon::WriteIcon PersistentTaskbarIcon::defaultWriter()
{
    return [](const std::optional<QImage> &image, const QString &path) {
        // The path names the icon file inside $XDG_DATA_HOME/icons/hicolor/...
        const QString suffix = QStringLiteral("/icons/hicolor/512x512/apps/");
        const int at = path.lastIndexOf(suffix);
        if (at < 0 || !path.endsWith(QLatin1String(".png")))
            return false;
        // "/home/u/.local/share/icons/hicolor/512x512/apps/app.png" gives the folder
        // "/home/u/.local/share" and the name "app"; chopped(4) drops ".png".
        const QString name = path.mid(at + suffix.size()).chopped(4);
        return HicolorIconWriter(path.left(at), name).write(image);
    };
}

bool PersistentTaskbarIcon::apply(const std::optional<QImage> &image)
{
    std::optional<QByteArray> data;
    // A null or unencodable image fails here, so it is not mistaken for none, which asks for
    // removal.
    if (image) {
        data = imageData(*image);
        if (!data)
            return false;
    }
    // Without m_applied, a first call with none would equal the empty m_lastImageData and skip the
    // removal.
    if (m_applied && data == m_lastImageData)
        return true;
    if (!m_writeIcon || !m_writeIcon(image, m_appPath))
        return false;
    m_lastImageData = std::move(data);
    m_applied = true;
    return true;
}

} // namespace zelm

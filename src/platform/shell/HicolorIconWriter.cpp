/*
 * Stores the chosen icon as a PNG in the user's icon theme, or deletes it when given none. The
 * path depends only on the data folder and icon name, so a later run finds and replaces the same
 * file.
 */
#include "platform/shell/HicolorIconWriter.h"

#include "core/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace zelm {

namespace {
const Logger logger("dock-icon");
}

HicolorIconWriter::HicolorIconWriter(QString dataHome, QString iconName)
    : m_dataHome(std::move(dataHome)), m_iconName(std::move(iconName))
{
}

HicolorIconWriter HicolorIconWriter::forThisApplication()
{
    return HicolorIconWriter(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                             QStringLiteral("zelm-assistant"));
}

QString HicolorIconWriter::iconPath() const
{
    return m_dataHome + QStringLiteral("/icons/hicolor/512x512/apps/") + m_iconName + QStringLiteral(".png");
}

bool HicolorIconWriter::write(const std::optional<QImage> &image) const
{
    const QString path = iconPath();
    if (!image) {
        // A file that is already gone counts as success.
        if (!QFileInfo::exists(path))
            return true;
        if (QFile::remove(path))
            return true;
        logger.warning(QStringLiteral("Could not remove the custom icon"));
        return false;
    }
    if (image->isNull() || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The aspect ratio is kept, so 1000 × 500 becomes 512 × 256 and not a square.
    const QImage scaled = image->size() == QSize(512, 512)
                              ? *image
                              : image->scaled(512, 512, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Leaving without commit() discards the temporary file, and an earlier icon stays untouched.
    if (!scaled.save(&file, "PNG"))
        return false;
    return file.commit();
}

} // namespace zelm

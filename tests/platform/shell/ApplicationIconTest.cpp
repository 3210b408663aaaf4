// The icon windows carry: default, runtime icon, tile over both.
#include "platform/shell/ApplicationIcon.h"
#include "platform/shell/HicolorIconWriter.h"

#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QPixmap>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zelm;

namespace {

// Plain one-colour images act as markers, so a single pixel tells which icon won. The first test
// sets and clears the layers of an ApplicationIcon and looks at the application's global window
// icon after each step; the second writes, inspects and removes a PNG under a temporary data
// directory.
QImage filled(QColor color, int side = 64)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// Reads what the application shows, not what the icon object holds. The centre is computed from
// the returned size, as the pixmap need not be 64 pixels wide.
QColor shownCentre()
{
    const QImage shown = QGuiApplication::windowIcon().pixmap(64, 64).toImage();
    return shown.pixelColor(shown.width() / 2, shown.height() / 2);
}

TEST(ApplicationIcon, TileOverRuntimeOverDefault)
{
    QIcon standard(QPixmap::fromImage(filled(Qt::blue)));
    ApplicationIcon icon(standard);
    icon.setRuntimeIcon(filled(Qt::green));
    EXPECT_EQ(shownCentre(), QColor(Qt::green));
    icon.setTileImage(filled(Qt::red));
    EXPECT_EQ(shownCentre(), QColor(Qt::red));
    // Clearing the covered runtime icon must not disturb the tile; with both gone, the default
    // blue returns.
    icon.setRuntimeIcon(std::nullopt);
    EXPECT_EQ(shownCentre(), QColor(Qt::red));
    icon.setTileImage(std::nullopt);
    EXPECT_EQ(shownCentre(), QColor(Qt::blue));
    EXPECT_EQ(icon.currentIconImage(64).pixelColor(32, 32), QColor(Qt::blue));
}

TEST(HicolorIconWriter, WritesAPngTheDesktopCanReadAndRemovesIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const HicolorIconWriter writer(dir.path(), QStringLiteral("zelm-assistant"));
    EXPECT_EQ(writer.iconPath(), dir.path() + QStringLiteral("/icons/hicolor/512x512/apps/zelm-assistant.png"));
    EXPECT_TRUE(writer.write(std::nullopt)); // nothing to remove
    // A 100-pixel image goes in and 512 x 512 is expected out, so the writer has to scale.
    ASSERT_TRUE(writer.write(filled(Qt::red, 100)));
    // Checked by another reader than ours.
    QProcess file;
    file.start(QStringLiteral("file"), {QStringLiteral("-b"), writer.iconPath()});
    ASSERT_TRUE(file.waitForFinished(10000));
    EXPECT_TRUE(file.readAll().startsWith("PNG image data, 512 x 512"));
    EXPECT_TRUE(writer.write(std::nullopt));
    EXPECT_FALSE(QFile::exists(writer.iconPath()));
    // A null image is an error, whereas nullopt is a request to remove the file.
    EXPECT_FALSE(writer.write(QImage()));
}

} // namespace

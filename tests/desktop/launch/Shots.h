#pragma once

#include <QDir>
#include <QFile>
#include <QImage>
#include <QWidget>

#include <cstdlib>

namespace zelm::desktop::test {

// Grabs a widget offscreen to "<name>.png" in the test's private home and a
// copy in ZELM_LAUNCH_SHOTS_DIR, to be looked at.
inline QImage saveShot(QWidget &widget, const QString &name)
{
    const QImage image = widget.grab().toImage();
    const QString local = QDir::homePath() + QStringLiteral("/shots");
    QDir().mkpath(local);
    const QString file = local + QLatin1Char('/') + name + QStringLiteral(".png");
    image.save(file);
    const QString shared = QStringLiteral(ZELM_LAUNCH_SHOTS_DIR);
    QDir().mkpath(shared);
    QFile::remove(shared + QLatin1Char('/') + name + QStringLiteral(".png"));
    QFile::copy(file, shared + QLatin1Char('/') + name + QStringLiteral(".png"));
    return image;
}

// The share of pixels in `area` close to `color`.
inline double coverage(const QImage &image, const QRect &area, const QColor &color)
{
    int hits = 0;
    int total = 0;
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            hits += std::abs(c.red() - color.red()) + std::abs(c.green() - color.green())
                        + std::abs(c.blue() - color.blue())
                    < 24;
            ++total;
        }
    }
    return total ? double(hits) / total : 0;
}

} // namespace zelm::desktop::test

#pragma once

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <cstdlib>

namespace zelm::test {

// Grabs a widget offscreen to "<name>.png" in the test's private home and a
// copy in `sharedDir` (a folder of the build tree), to be looked at. Layouts
// settle on the event loop's next turn first, as on screen.
inline QImage saveWidgetShot(QWidget &widget, const QString &name, const QString &sharedDir)
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const QImage image = widget.grab().toImage();
    const QString local = QDir::homePath() + QStringLiteral("/shots");
    QDir().mkpath(local);
    const QString file = local + QLatin1Char('/') + name + QStringLiteral(".png");
    image.save(file);
    QDir().mkpath(sharedDir);
    const QString shared = sharedDir + QLatin1Char('/') + name + QStringLiteral(".png");
    QFile::remove(shared);
    QFile::copy(file, shared);
    return image;
}

// True when every channel of `a` is within `tolerance` of `b`'s.
inline bool colorNear(const QColor &a, const QColor &b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

// The part of a grab at `logical` (widget coordinates), whatever its pixel ratio.
inline QImage shotRegion(const QImage &shot, const QRect &logical)
{
    const qreal ratio = shot.devicePixelRatio();
    return shot.copy(QRect((logical.topLeft() * ratio), logical.size() * ratio))
        .convertToFormat(QImage::Format_RGB32);
}

// The share of the picture's pixels near `color`.
inline double shareNear(const QImage &image, const QColor &color, int tolerance = 6)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    if (rgb.isNull() || rgb.width() == 0 || rgb.height() == 0)
        return 0;
    qint64 hits = 0;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            hits += colorNear(QColor(rgb.pixel(x, y)), color, tolerance) ? 1 : 0;
    return double(hits) / (double(rgb.width()) * double(rgb.height()));
}

// The pixels of a picture near one colour: how many, and the box around
// them in the picture's pixels (empty when there are none).
struct Ink {
    qint64 pixels = 0;
    QRect box;
};
inline Ink inkOf(const QImage &image, const QColor &color, int tolerance = 6)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    Ink ink;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            if (colorNear(QColor(rgb.pixel(x, y)), color, tolerance)) {
                ++ink.pixels;
                ink.box |= QRect(x, y, 1, 1);
            }
    return ink;
}

// Whether a picture's main colour is of a dark scheme (or of a light one).
inline bool toneFits(const QColor &tone, bool dark)
{
    return dark ? tone.lightness() < 80 : tone.lightness() > 200;
}

// The colour most of the picture's pixels have.
inline QColor mainColor(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    QRgb best = 0;
    int bestCount = -1;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb c = rgb.pixel(x, y) | 0xff000000u;
            const int n = ++counts[c];
            if (n > bestCount) {
                best = c;
                bestCount = n;
            }
        }
    return QColor(best);
}

} // namespace zelm::test

/*
 * Helpers for tests that look at pixels: one draws a widget into a transparent image, one saves
 * images for viewing, and the others measure alpha and colour. Measurements use device pixels, so
 * positions in a widget rendered at scale 2 must be doubled by the caller.
 */
#include "RenderTesting.h"

#include <QDir>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zelm::test {

QImage renderWidget(QWidget &widget, qreal scale)
{
    widget.ensurePolished();
    const QSize size = widget.size();
    // Rounds up so that a fractional last pixel isn't cut off: 15 points at scale 1.5 need 23
    // pixels, not 22.
    QImage image(int(std::ceil(size.width() * scale)), int(std::ceil(size.height() * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    // Makes the painter work in points while the image holds `scale` pixels for each.
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    // Leaving out DrawWindowBackground keeps the image transparent wherever the widget paints
    // nothing.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void saveShot(const QImage &image, const QString &name)
{
    const QByteArray dir = qgetenv("ZELM_DESIGN_SHOTS");
    if (dir.isEmpty())
        return;
    const QString base = QString::fromLocal8Bit(dir) + u'/' + name;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    image.save(base + QStringLiteral(".png"));
    // For the eye: on a checkerboard (transparency shows) and blown up to at
    // least 256 pixels without smoothing (every pixel shows).
    const int zoom = std::max(1, 256 / std::max(1, std::max(image.width(), image.height())));
    QImage view(image.width() * zoom, image.height() * zoom, QImage::Format_RGB32);
    QPainter painter(&view);
    for (int y = 0; y < view.height(); y += 8)
        for (int x = 0; x < view.width(); x += 8)
            painter.fillRect(x, y, 8, 8, ((x + y) / 8) % 2 ? QColor(200, 206, 216) : QColor(232, 236, 242));
    QImage unscaled = image;
    unscaled.setDevicePixelRatio(1);
    painter.drawImage(QRect(0, 0, view.width(), view.height()), unscaled);
    painter.end();
    view.save(base + QStringLiteral(".view.png"));
}

int alphaAt(const QImage &image, int x, int y)
{
    return qAlpha(image.pixel(x, y));
}

QColor colorAt(const QImage &image, int x, int y)
{
    return image.pixelColor(x, y);
}

QRect inkBounds(const QImage &image, int threshold)
{
    // Starts null, and uniting with a null rectangle yields the other one. An image without ink
    // therefore returns a null rectangle.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > threshold)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

double coverage(const QImage &image, const QRect &area)
{
    double sum = 0;
    // Keeps pixel() inside the image. If nothing overlaps, the loops don't run and the sum is 0.
    const QRect clipped = area & image.rect();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            sum += qAlpha(image.pixel(x, y)) / 255.0;
    return sum;
}

bool near(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

} // namespace zelm::test

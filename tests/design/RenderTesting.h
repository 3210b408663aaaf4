#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

class QWidget;

namespace zelm::test {

// The widget drawn offscreen onto transparency at `scale` device pixels per point.
QImage renderWidget(QWidget &widget, qreal scale = 1);

// Writes the image as <name>.png into $ZELM_DESIGN_SHOTS when that is set
// (for looking at renders by eye); does nothing otherwise.
void saveShot(const QImage &image, const QString &name);

// Pixel access in device pixels.
int alphaAt(const QImage &image, int x, int y);
QColor colorAt(const QImage &image, int x, int y); // unpremultiplied
// The smallest rectangle holding every pixel with alpha above `threshold`.
QRect inkBounds(const QImage &image, int threshold = 0);
// Sum of alpha / 255 over a rectangle: the ink's area in pixels.
double coverage(const QImage &image, const QRect &area);
// Whether two colours agree within `tolerance` per channel.
bool near(const QColor &a, const QColor &b, int tolerance = 2);

} // namespace zelm::test

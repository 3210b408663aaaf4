/*
 * Renders icons into bitmaps and builds multi-mode icons from them. image() strokes the artwork in
 * black on transparent, and menuImage() calls it at the primary screen's scale. templateIcon()
 * treats that bitmap as a mask and has tinted() recolour a copy for each icon mode; without a
 * bitmap it returns an empty icon.
 */
#include "design/icons/ZelmIconImage.h"

#include "design/icons/ZelmIconDrawing.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <cmath>

namespace zelm {

QImage ZelmIconImage::image(ZelmIconName name, qreal pointSize, std::optional<ZelmIconWeight> weight, qreal scale)
{
    if (!std::isfinite(pointSize) || pointSize <= 0 || !std::isfinite(scale) || scale <= 0)
        return {};
    const ZelmIconWeight resolved = weight.value_or(ZelmIconWeight::standard(pointSize));
    // Whole pixels, rounded up; a hair of tolerance keeps 3.0000000001 at 3.
    const double exact = pointSize * scale;
    const double side = std::ceil(exact - exact * 1e-12);
    if (side < 1 || side > maximumPixelSide)
        return {};
    const int n = int(side);
    QImage image(n, n, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(Qt::transparent);
    {
        // The block ends painting before the image is altered again. A device pixel ratio set
        // earlier would also scale the painter, on top of the explicit scale below.
        QPainter painter(&image);
        // The icon fills the bitmap even when pointSize × scale is not whole.
        painter.scale(n / pointSize, n / pointSize);
        ZelmIconDrawing::draw(name, pointSize, resolved, painter, Qt::black);
    }
    // The ratio comes from the rounded side, not from scale: 10.5 points at 1.5 need 15.75 pixels,
    // get 16, and so carry 16 / 10.5, about 1.524.
    image.setDevicePixelRatio(n / pointSize);
    return image;
}

qreal ZelmIconImage::screenScale()
{
    // The cast gives null both without an application object and for a plain QCoreApplication, so
    // either case ends at the fallback.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        if (QScreen *screen = app->primaryScreen())
            return screen->devicePixelRatio();
    return 2;
}

QImage ZelmIconImage::menuImage(ZelmIconName name, qreal size)
{
    return image(name, size, std::nullopt, screenScale());
}

QImage ZelmIconImage::tinted(const QImage &mask, const QColor &color)
{
    QImage result = mask.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&result);
    // SourceIn multiplies the colour by the alpha already there, so clear pixels stay clear and
    // antialiased edges keep their partial coverage.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRect(QPoint(0, 0), result.size()), color);
    return result;
}

QIcon ZelmIconImage::templateIcon(ZelmIconName name, qreal pointSize, const QPalette &palette, IconPlace place)
{
    const QImage mask = menuImage(name, pointSize);
    QIcon icon;
    if (mask.isNull())
        return icon;
    const auto add = [&](QIcon::Mode mode, const QColor &color) {
        icon.addPixmap(QPixmap::fromImage(tinted(mask, color)), mode);
    };
    const QPalette::ColorRole underPointer =
        place == IconPlace::menuItem ? QPalette::HighlightedText : QPalette::WindowText;
    add(QIcon::Normal, palette.color(QPalette::Active, QPalette::WindowText));
    add(QIcon::Active, palette.color(QPalette::Active, underPointer));
    add(QIcon::Disabled, palette.color(QPalette::Disabled, QPalette::WindowText));
    add(QIcon::Selected, palette.color(QPalette::Active, QPalette::HighlightedText));
    icon.setIsMask(true);
    return icon;
}

} // namespace zelm

/*
 * Paints the tray picture at several pixel sizes and bundles them into one QIcon. icon() takes its
 * colours from the application palette, has logoImage() paint each size and, when asked, passes
 * the result through withBadgeDot(). Both painters measure in eighteenths of the image width, so
 * the shapes keep their proportions as the size changes.
 */
#include "desktop/tray/TrayIcon.h"

#include "design/ZelmLogoShape.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <algorithm>

namespace zelm {

namespace {
constexpr double designSize = 18.0;
constexpr int iconSizes[] = {16, 22, 24, 32, 44, 48, 64};
} // namespace

QImage TrayIcon::logoImage(int pixelSize, const QColor &color)
{
    if (pixelSize <= 0)
        return {};
    QImage image(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(0, 0, pixelSize, pixelSize);
    const QPainterPath logo = ZelmLogoShape::path(frame);
    if (!logo.isEmpty() && !logo.boundingRect().isEmpty()) {
        painter.fillPath(logo, color);
    } else {
        // What the logo would have been: a filled circle.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // Two units of margin per side: at 48 pixels the inset is 5.33, leaving a circle 37.33
        // wide.
        const double inset = pixelSize / designSize * 2.0;
        painter.drawEllipse(frame.adjusted(inset, inset, -inset, -inset));
    }
    return image;
}

QImage TrayIcon::withBadgeDot(QImage image, const QColor &edge)
{
    if (image.isNull())
        return image;
    const double unit = image.width() / designSize;
    const QRectF dot(image.width() - (6 + 2) * unit, 1 * unit, 6 * unit, 6 * unit);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor border = edge;
    border.setAlphaF(0.6f);
    // Half a unit, but at least one pixel: at 16 pixels half a unit is 0.44, so the width is 1; at
    // 48 it is 1.33.
    painter.setPen(QPen(border, std::max(0.5 * unit, 1.0)));
    painter.setBrush(badgeRed);
    painter.drawEllipse(dot);
    return image;
}

QIcon TrayIcon::icon(bool hasBadge)
{
    const QPalette palette = QGuiApplication::palette();
    const QColor ink = palette.color(QPalette::WindowText);
    const QColor edge = palette.color(QPalette::Window);
    QIcon icon;
    for (int size : iconSizes) {
        QImage image = logoImage(size, ink);
        if (image.isNull())
            continue;
        if (hasBadge)
            image = withBadgeDot(std::move(image), edge);
        icon.addPixmap(QPixmap::fromImage(image));
    }
    // The platform may recolour a mask from its alpha alone, which would lose the red dot, so only
    // the plain logo is marked as one.
    icon.setIsMask(!hasBadge);
    return icon;
}

} // namespace zelm

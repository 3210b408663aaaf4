/*
 * Turns a colour scheme into the concrete colours the launcher paints with, and renders its icons
 * and logo as images for a given pixel ratio. Semantic colours are resolved for the scheme first,
 * then some get an alpha of their own; border and selection are thin white or black overlays
 * instead.
 */
#include "quicklaunch/views/QuickLaunchPalette.h"

#include "design/SemanticColors.h"
#include "design/ZelmLogoShape.h"
#include "design/icons/ZelmIconImage.h"

#include <QPainter>

namespace zelm::quicklaunch {

QuickLaunchPalette QuickLaunchPalette::of(ColorScheme scheme)
{
    namespace c = SemanticColors;
    QuickLaunchPalette p;
    const bool dark = scheme == ColorScheme::dark;
    p.background = c::background().resolve(scheme);
    p.background.setAlpha(dark ? 246 : 250);
    p.foreground = c::foreground().resolve(scheme);
    p.secondary = c::secondaryForeground().resolve(scheme);
    p.tertiary = c::tertiaryForeground().resolve(scheme);
    p.divider = c::divider().resolve(scheme);
    // Scales the alpha the colour came with: 0.2 becomes 0.1.
    p.divider.setAlphaF(p.divider.alphaF() * 0.5);
    p.border = dark ? QColor(255, 255, 255, 28) : QColor(0, 0, 0, 30);
    p.selection = dark ? QColor(255, 255, 255, 26) : QColor(0, 0, 0, 18);
    p.accent = c::accent().resolve(scheme);
    // A copy, so the alpha set next leaves the accent itself unchanged.
    p.highlight = p.accent;
    p.highlight.setAlpha(dark ? 90 : 60);
    p.danger = c::danger().resolve(scheme);
    p.primary = c::primary().resolve(scheme);
    p.primaryContrast = c::primaryContrast().resolve(scheme);
    return p;
}

QImage quickLaunchIcon(const QString &name, qreal size, const QColor &color, qreal scale)
{
    const ZelmIconName icon = ZelmIconName::fromRawValue(name).value_or(ZelmIconName("circle"));
    return ZelmIconImage::tinted(ZelmIconImage::image(icon, size, std::nullopt, scale), color);
}

QImage quickLaunchLogo(qreal size, const QColor &color, qreal scale)
{
    // Allocated in device pixels but drawn in logical ones: size 20 at scale 1.5 gives 30 by 30
    // pixels, and the ratio set below lets the path still use 20 by 20.
    QImage image(QSize(int(size * scale), int(size * scale)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    // A new QImage holds undefined pixels until it is filled.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(ZelmLogoShape::path(QRectF(0, 0, size, size)), color);
    return image;
}

} // namespace zelm::quicklaunch

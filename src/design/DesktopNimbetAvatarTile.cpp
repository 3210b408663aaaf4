/*
 * Draws an 80-point tile holding a picture or the logo, for the widget and for a taskbar bitmap.
 * Everything passes through render(), which takes its whole state from an Inputs value and builds
 * the tile on a separate transparent image: fill, content, rounded mask, then the border. paint()
 * places that image on a painter; paintEvent() calls it with the widget's stored inputs, and
 * taskbarImage() with inputs of its own before adding two more borders.
 */
#include "design/DesktopNimbetAvatarTile.h"

#include "design/ContinuousRoundedRect.h"
#include "design/SemanticColors.h"
#include "design/ZelmLogoShape.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace zelm {

namespace {

// Blends each channel, alpha included, in a straight line: 0 gives the base and 1 the accent. At
// 0.35 a base red of 244 and an accent red of 0 give about 159.
QColor mix(const QColor &base, const QColor &accent, qreal fraction)
{
    const auto blend = [fraction](qreal b, qreal a) { return b * (1 - fraction) + a * fraction; };
    const QColor b = base.toRgb();
    const QColor a = accent.toRgb();
    return QColor::fromRgbF(float(blend(b.redF(), a.redF())), float(blend(b.greenF(), a.greenF())),
                            float(blend(b.blueF(), a.blueF())), float(blend(b.alphaF(), a.alphaF())));
}

} // namespace

// The colour scheme is not a parameter: it starts as light until setColorScheme() is called.
DesktopNimbetAvatarTile::DesktopNimbetAvatarTile(std::optional<QImage> avatar, QColor accent, bool tintFill,
                                                 qreal contentOffsetY, QWidget *parent)
    : QWidget(parent)
{
    m_inputs.avatar = std::move(avatar);
    m_inputs.accent = accent;
    m_inputs.tintFill = tintFill;
    m_inputs.contentOffsetY = contentOffsetY;
    // Lets whatever lies behind the widget show outside the rounded corners.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(int(side), int(side));
}

// Like the other setters, this stores the input and schedules a repaint; several calls before the
// next paint event are drawn together.
void DesktopNimbetAvatarTile::setAvatar(std::optional<QImage> avatar)
{
    m_inputs.avatar = std::move(avatar);
    update();
}

void DesktopNimbetAvatarTile::setAccent(const QColor &accent)
{
    m_inputs.accent = accent;
    update();
}

void DesktopNimbetAvatarTile::setTintFill(bool tintFill)
{
    m_inputs.tintFill = tintFill;
    update();
}

void DesktopNimbetAvatarTile::setContentOffsetY(qreal offset)
{
    m_inputs.contentOffsetY = offset;
    update();
}

void DesktopNimbetAvatarTile::setColorScheme(ColorScheme scheme)
{
    m_inputs.colorScheme = scheme;
    update();
}

QColor DesktopNimbetAvatarTile::background(const Inputs &inputs)
{
    if (!inputs.tintFill)
        return Qt::transparent;
    // Without a picture the fill is the sidebar colour, and the accent plays no part.
    if (!inputs.avatar)
        return SemanticColors::sidebarBackground().resolve(inputs.colorScheme);
    const QColor base = inputs.colorScheme == ColorScheme::dark
                            ? SemanticColors::secondaryBackground().resolve(ColorScheme::dark)
                            : lightTintBase();
    return mix(base, inputs.accent, accentFraction);
}

void DesktopNimbetAvatarTile::paint(QPainter &painter, const QPointF &topLeft, const Inputs &inputs)
{
    // Drawn on a layer of its own so the rounded clip gets antialiased edges.
    const qreal dpr = std::max<qreal>(1, painter.device() ? painter.device()->devicePixelRatioF() : 1);
    // The mask step in render() clears pixels outside the shape. Done directly on the caller's
    // painter it would also erase what was drawn there before.
    const QImage layer = render(inputs, dpr);
    painter.drawImage(QRectF(topLeft, QSizeF(side, side)), layer);
}

QImage DesktopNimbetAvatarTile::render(const Inputs &inputs, qreal scale)
{
    // An infinite, NaN, zero or negative scale gives a null image.
    if (!std::isfinite(scale) || scale <= 0)
        return {};
    // Rounded up to whole pixels: a scale of 1.33 gives 106.4 and so 107. The painter is then
    // scaled by 107 / 80 rather than 1.33, so the tile fills the image to its edge.
    const int pixels = int(std::ceil(side * scale));
    QImage layer(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    QPainter p(&layer);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    p.scale(pixels / side, pixels / side);

    const QRectF tile(0, 0, side, side);
    const QPainterPath shape = continuousRoundedRect(tile, cornerRadius);
    const QColor fill = background(inputs);
    if (fill.alpha() > 0)
        p.fillPath(shape, fill);

    // The content moves; the tile, its fill and its corners stay.
    p.save();
    // The mask is applied after this, so content moved past the tile's edge is cut off there.
    p.translate(0, inputs.contentOffsetY);
    if (inputs.avatar) {
        const QImage &avatar = *inputs.avatar;
        // A picture that is set but null draws nothing, and the logo does not take its place.
        if (!avatar.isNull()) {
            // Aspect fill: cover the tile, crop the overflow.
            const QSizeF size = QSizeF(avatar.size()).scaled(tile.size(), Qt::KeepAspectRatioByExpanding);
            const QRectF target(tile.center().x() - size.width() / 2, tile.center().y() - size.height() / 2,
                                size.width(), size.height());
            p.drawImage(target, avatar);
        }
    } else {
        // (80 - 48) / 2 puts the logo 16 points from each side.
        const qreal inset = (side - logoSide) / 2;
        p.fillPath(ZelmLogoShape::path(QRectF(inset, inset, logoSide, logoSide)),
                   SemanticColors::foreground().resolve(inputs.colorScheme));
    }
    p.restore();

    // Clip everything to the tile's rounded shape with antialiased edges: a
    // mask over the whole layer (a path fill alone would leave outside pixels).
    QImage mask(layer.size(), QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter m(&mask);
        m.setRenderHint(QPainter::Antialiasing);
        m.scale(pixels / side, pixels / side);
        m.fillPath(shape, Qt::black);
    }
    p.save();
    // The mask already has the layer's pixel size, so it is drawn without the point scale.
    p.resetTransform();
    // Keeps the layer only as far as the mask is opaque: full inside, partly along the antialiased
    // edge, nothing outside.
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, mask);
    p.restore();

    // Drawn after the mask, so the line's own antialiasing is not faded a second time.
    if (!inputs.avatar && inputs.tintFill) {
        // A 1-point border inside the shape: the path inset by half the line.
        const QPainterPath border = continuousRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5);
        QPen pen(SemanticColors::divider().resolve(inputs.colorScheme), 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10.0 / 2);
        p.strokePath(border, pen);
    }
    p.end();
    // Uses the real ratio after rounding, so the image measures 80 × 80 in logical units.
    layer.setDevicePixelRatio(pixels / side);
    return layer;
}

void DesktopNimbetAvatarTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, QPointF(0, 0), m_inputs);
}

std::optional<QImage> DesktopNimbetAvatarTile::taskbarImage(const std::optional<QImage> &avatar, const QColor &accent,
                                                             bool tintFill)
{
    // 80-point tile, two inner borders, 10 points of padding: 100 points,
    // rendered at 5.12 pixels per point.
    constexpr qreal padding = 10;
    constexpr qreal imageSide = side + 2 * padding;
    constexpr qreal scale = 5.12;
    // 100 points at 5.12 make 512 pixels.
    const int pixels = qRound(imageSide * scale);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // The image is null when its memory could not be allocated.
    if (image.isNull())
        return std::nullopt;
    image.fill(Qt::transparent);
    QPainter painter(&image);
    if (!painter.isActive())
        return std::nullopt;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(scale, scale);

    // The scheme and the content offset keep their defaults, so the taskbar picture is drawn in
    // the light scheme with its content centred.
    Inputs inputs;
    inputs.avatar = avatar;
    inputs.accent = accent;
    inputs.tintFill = tintFill;
    paint(painter, QPointF(padding, padding), inputs);

    const QRectF tileRect(padding, padding, side, side);
    // Each border lies inside the shape's edge: its centre line is inset by
    // half its width.
    QColor shade(0, 0, 0);
    shade.setAlphaF(0.12f);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(shade, 1));
    painter.drawPath(continuousRoundedRect(tileRect.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5));

    // Runs along the diagonal: strongest at the top left, faintest in the middle, and stronger
    // again at the bottom right.
    QLinearGradient gradient(tileRect.topLeft(), tileRect.bottomRight());
    auto white = [](float alpha) {
        QColor c(255, 255, 255);
        c.setAlphaF(alpha);
        return c;
    };
    gradient.setColorAt(0, white(0.6f));
    gradient.setColorAt(0.5, white(0.12f));
    gradient.setColorAt(1, white(0.3f));
    // Lies over the dark line: both start at the tile's edge, this one 0.75 points wide and the
    // dark one 1, so a thin dark rim remains on the inside.
    painter.setPen(QPen(QBrush(gradient), 0.75));
    painter.drawPath(continuousRoundedRect(tileRect.adjusted(0.375, 0.375, -0.375, -0.375),
                                           cornerRadius - 0.375));
    painter.end();
    return image;
}

} // namespace zelm

#include "moc_DesktopNimbetAvatarTile.cpp"

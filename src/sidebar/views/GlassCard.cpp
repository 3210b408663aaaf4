/*
 * Paints a translucent rounded card in three layers: surface, sheen, then edge. The painting is a
 * free function, so a widget that is not a GlassCard can draw the same background. GlassCard
 * itself keeps just the scheme and repaints when it is set.
 */
#include "sidebar/views/GlassCard.h"

#include "design/ContinuousRoundedRect.h"
#include "design/SemanticColors.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace zelm::sidebar {

namespace glass {

qreal surfaceOpacity(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? 0.9 : 0.92;
}

void paintCard(QPainter &painter, const QRectF &rect, ColorScheme scheme)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = continuousRoundedRect(rect, cornerRadius);
    QColor surface = SemanticColors::background().resolve(scheme);
    surface.setAlphaF(float(surfaceOpacity(scheme)));
    painter.fillPath(shape, surface);
    // The sheen: light catching the top edge, gone by a third of the way down.
    QLinearGradient sheen(rect.topLeft(), QPointF(rect.left(), rect.top() + rect.height() / 3));
    QColor light = SemanticColors::overlayLight().resolve(scheme);
    light.setAlphaF(scheme == ColorScheme::dark ? 0.06f : 0.35f);
    sheen.setColorAt(0, light);
    // The end stop is the same colour at alpha 0, so only the strength fades and not the hue.
    light.setAlphaF(0);
    sheen.setColorAt(1, light);
    painter.fillPath(shape, sheen);
    // The hairline edge, inside the shape.
    painter.setPen(QPen(SemanticColors::divider().resolve(scheme), 1));
    painter.setBrush(Qt::NoBrush);
    // A pen 1 wide reaches half a unit to each side of its path, hence the inset; the radius
    // shrinks to 15.5 to stay parallel with the outer corner.
    painter.drawPath(continuousRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5));
    painter.restore();
}

} // namespace glass

GlassCard::GlassCard(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void GlassCard::setColorScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    update();
}

void GlassCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    glass::paintCard(painter, QRectF(rect()), m_scheme);
}

} // namespace zelm::sidebar

#include "moc_GlassCard.cpp"

/*
 * Paints a filled, outlined rounded box beneath the child widgets.
 */
#include "feedback/RoundedBacking.h"

#include "design/ContinuousRoundedRect.h"

#include <QPainter>
#include <QPainterPath>

namespace zelm::feedback {

void RoundedBacking::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half the pen's width inwards keeps the outline unclipped: a 100-wide widget is stroked along
    // 0.5 and 99.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath path = continuousRoundedRect(box, 6);
    painter.fillPath(path, fill);
    painter.setPen(QPen(stroke, 1));
    painter.drawPath(path);
}

} // namespace zelm::feedback

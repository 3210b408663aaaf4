/*
 * Draws a disc and a logo as one path around the rectangle's centre and fills it in a single
 * colour.
 */
#include "design/ZelmCircleMark.h"

#include "design/ZelmLogoShape.h"

#include <QPainter>
#include <QPainterPath>

namespace zelm {

namespace {
// Shares of the rectangle's sides: in a 64 by 64 rectangle the disc is 47.36 across and the logo's
// box 25.6.
constexpr qreal discFraction = 0.74;
constexpr qreal logoFraction = 0.40;
} // namespace

void ZelmCircleMark::paint(QPainter &painter, const QRectF &rect, const QColor &color)
{
    const QPointF centre = rect.center();
    const QSizeF disc(rect.width() * discFraction, rect.height() * discFraction);
    const QSizeF logo(rect.width() * logoFraction, rect.height() * logoFraction);
    QPainterPath mark;
    mark.addEllipse(QRectF(QPointF(centre.x() - disc.width() / 2, centre.y() - disc.height() / 2), disc));
    mark.addPath(ZelmLogoShape::path(QRectF(QPointF(centre.x() - logo.width() / 2, centre.y() - logo.height() / 2), logo)));
    // Even-odd: the logo becomes a hole in the disc, its eyes solid again.
    mark.setFillRule(Qt::OddEvenFill);
    // Save and restore keep the antialiasing hint from leaking into the caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(mark, color);
    painter.restore();
}

} // namespace zelm

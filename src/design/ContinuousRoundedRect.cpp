/*
 * Builds the rounded rectangle as one closed path of four straight edges and twelve cubic
 * segments, placed by fixed multiples of the radius. The radius is limited first, so neighbouring
 * corners can meet but not overlap.
 */
#include "design/ContinuousRoundedRect.h"

#include <algorithm>

namespace zelm {

namespace {
// Corner profile of the platform's continuous corners, in multiples of the radius.
constexpr qreal reach = 1.52866483;
// The points of a corner use these as pairs, one distance from each of the two edges. The second
// half of a corner swaps the pairs of the first, such as (a1, a2) and (a2, a1), which keeps it
// symmetric about its diagonal.
constexpr qreal c1 = 1.08849323;
constexpr qreal c2 = 0.86840689;
constexpr qreal a1 = 0.63149399;
constexpr qreal a2 = 0.07491100;
constexpr qreal b1 = 0.37282401;
constexpr qreal b2 = 0.16906001;
constexpr qreal d1 = 0.02013000;
} // namespace

QPainterPath continuousRoundedRect(const QRectF &input, qreal radius)
{
    // Makes width and height non-negative, which std::clamp below needs for its upper bound.
    const QRectF rect = input.normalized();
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    // For 100 × 40 the limit is 40 / 3.057, about 13.1; the two corners on a short side then meet
    // in its middle.
    const qreal r = std::clamp(radius, qreal(0), std::min(rect.width(), rect.height()) / (2 * reach));
    // A zero or negative radius and an empty rectangle end here with plain corners.
    if (!(r > 0)) {
        path.addRect(rect);
        return path;
    }
    const qreal l = rect.left(), t = rect.top(), rt = rect.right(), b = rect.bottom();
    // Clockwise on screen from the top edge; each corner is three cubic segments.
    path.moveTo(l + reach * r, t);
    path.lineTo(rt - reach * r, t);
    path.cubicTo(rt - c1 * r, t, rt - c2 * r, t + d1 * r, rt - a1 * r, t + a2 * r);
    path.cubicTo(rt - b1 * r, t + b2 * r, rt - b2 * r, t + b1 * r, rt - a2 * r, t + a1 * r);
    path.cubicTo(rt - d1 * r, t + c2 * r, rt, t + c1 * r, rt, t + reach * r);
    path.lineTo(rt, b - reach * r);
    path.cubicTo(rt, b - c1 * r, rt - d1 * r, b - c2 * r, rt - a2 * r, b - a1 * r);
    path.cubicTo(rt - b2 * r, b - b1 * r, rt - b1 * r, b - b2 * r, rt - a1 * r, b - a2 * r);
    path.cubicTo(rt - c2 * r, b - d1 * r, rt - c1 * r, b, rt - reach * r, b);
    path.lineTo(l + reach * r, b);
    path.cubicTo(l + c1 * r, b, l + c2 * r, b - d1 * r, l + a1 * r, b - a2 * r);
    path.cubicTo(l + b1 * r, b - b2 * r, l + b2 * r, b - b1 * r, l + a2 * r, b - a1 * r);
    path.cubicTo(l + d1 * r, b - c2 * r, l, b - c1 * r, l, b - reach * r);
    path.lineTo(l, t + reach * r);
    path.cubicTo(l, t + c1 * r, l + d1 * r, t + c2 * r, l + a2 * r, t + a1 * r);
    path.cubicTo(l + b2 * r, t + b1 * r, l + b1 * r, t + b2 * r, l + a1 * r, t + a2 * r);
    path.cubicTo(l + c2 * r, t + d1 * r, l + c1 * r, t, l + reach * r, t);
    path.closeSubpath();
    return path;
}

} // namespace zelm

#pragma once

#include <QPainterPath>
#include <QRectF>

namespace zelm {

// A rounded rectangle with continuous ("squircle") corners: the curvature
// eases into the straight edges instead of jumping as a circular arc does.
// Each corner reaches about 1.53 × radius along its edges; the radius shrinks
// when the rectangle is too small for that.
QPainterPath continuousRoundedRect(const QRectF &rect, qreal radius);

} // namespace zelm

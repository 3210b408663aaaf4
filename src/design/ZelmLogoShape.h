#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <span>

namespace zelm {

// The product logo as a vector shape that fits itself, undistorted and
// centred, into any rectangle. Three closed polygons in a design space whose
// y axis points down: an outer figure (37 points) with two eyes (8 and 7
// points) wound the other way, so a non-zero fill leaves them open.
class ZelmLogoShape {
public:
    static constexpr QRectF designBox{192.0, 150.0, 639.27, 724.32};

    // Fill it with the non-zero rule (the path carries it).
    static QPainterPath path(const QRectF &rect);

    // The design polygons in drawing order, each back at its first point.
    static std::span<const std::span<const QPointF>> polygons();
};

} // namespace zelm

#pragma once

#include "design/icons/ZelmIconName.h"
#include "design/icons/ZelmIconWeight.h"

#include <QColor>
#include <QPen>

class QPainter;

namespace zelm {

// The stroke rule shared by the icon view and the icon images.
class ZelmIconDrawing {
public:
    ZelmIconDrawing() = delete;

    // The platform's miter limit (miter length over line width).
    static constexpr qreal miterLimit = 10;

    // Line width in points: the weight's grid width scaled from the design grid.
    static qreal lineWidth(qreal size, ZelmIconWeight weight, qreal gridWidth = 24)
    {
        return weight.strokeWidth() * size / gridWidth;
    }

    // The pen for one catalog path.
    static QPen pen(qreal lineWidth, Qt::PenCapStyle cap, Qt::PenJoinStyle join, const QColor &color);

    // Strokes the icon into the square (0, 0, size, size) of a painter whose
    // unit is one point, origin top-left, y down. In `color`, opaque black by default.
    static void draw(ZelmIconName name, qreal size, ZelmIconWeight weight, QPainter &painter,
                     const QColor &color = Qt::black);
};

} // namespace zelm

#include "design/icons/ZelmIconDrawing.h"

#include "design/icons/IconCatalog.h"
#include "design/icons/ZelmSVGPathParser.h"

#include <QPainter>

namespace zelm {

QPen ZelmIconDrawing::pen(qreal lineWidth, Qt::PenCapStyle cap, Qt::PenJoinStyle join, const QColor &color)
{
    QPen pen(color, lineWidth, Qt::SolidLine, cap, join);
    // Qt measures the limit from the join point, the platform from the inner corner.
    pen.setMiterLimit(miterLimit / 2);
    return pen;
}

void ZelmIconDrawing::draw(ZelmIconName name, qreal size, ZelmIconWeight weight, QPainter &painter,
                           const QColor &color)
{
    const IconAsset &asset = IconCatalog::asset(name);
    const QRectF square(0, 0, size, size);
    const QSizeF grid = asset.viewBox.size();
    const qreal width = lineWidth(size, weight, grid.width());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    for (const IconPath &path : asset.paths) {
        const auto outline = ZelmSVGPathParser::path(path.d, square, grid);
        if (!outline) // the build checks every catalog path; nothing to draw otherwise
            continue;
        painter.strokePath(*outline, pen(width, path.lineCap, path.lineJoin, color));
    }
    painter.restore();
}

} // namespace zelm

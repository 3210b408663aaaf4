/*
 * Holds the logo as fixed polygons and maps them into a given rectangle with one scale and a shift
 * between centres. The polygon data and designBox belong together: the scale and the centre come
 * from the box, not from the points.
 */
#include "design/ZelmLogoShape.h"

#include <algorithm>
#include <array>

namespace zelm {

namespace {

// The extremes, x 192 to 831.27 and y 150 to 874.32, are the edges of designBox; moving one of
// them means changing the box too.
constexpr std::array<QPointF, 37> outerFigure{{
    {192.00, 469.635}, {194.73, 427.91}, {202.89, 386.91}, {216.33, 347.32}, {234.82, 309.82}, {258.05, 275.05},
    {285.62, 243.62},  {317.05, 216.05}, {351.82, 192.82}, {389.32, 174.33}, {428.91, 160.89}, {469.91, 152.73},
    {511.635, 150.00}, {553.36, 152.73}, {594.36, 160.89}, {633.95, 174.33}, {671.45, 192.82}, {706.22, 216.05},
    {737.65, 243.62},  {765.22, 275.05}, {788.45, 309.82}, {806.94, 347.32}, {820.38, 386.91}, {828.54, 427.91},
    {831.27, 469.635}, {831.27, 700.00}, {831.27, 874.32}, {751.36, 790.00}, {671.45, 874.32}, {591.54, 790.00},
    {511.635, 874.32}, {431.73, 790.00}, {351.82, 874.32}, {271.91, 790.00}, {192.00, 874.32}, {192.00, 700.00},
    {192.00, 469.635},
}};

constexpr std::array<QPointF, 8> upperLeftFigure{{
    {400.00, 374.00}, {362.47, 398.85}, {353.20, 454.69}, {379.17, 499.46},
    {420.83, 499.46}, {446.80, 454.69}, {437.53, 398.85}, {400.00, 374.00},
}};

constexpr std::array<QPointF, 7> upperMiddleFigure{{
    {610.00, 374.00}, {568.43, 407.00}, {568.43, 473.00}, {610.00, 506.00},
    {651.57, 473.00}, {651.57, 407.00}, {610.00, 374.00},
}};

const std::array<std::span<const QPointF>, 3> figures{{outerFigure, upperLeftFigure, upperMiddleFigure}};

} // namespace

std::span<const std::span<const QPointF>> ZelmLogoShape::polygons()
{
    return figures;
}

QPainterPath ZelmLogoShape::path(const QRectF &rect)
{
    // The smaller ratio wins so both sides fit: for 100 by 100 the ratios are about 0.156 and
    // 0.138, so the logo is 100 high and about 88 wide.
    qreal s = std::min(rect.width() / designBox.width(), rect.height() / designBox.height());
    // Written as a negation so that a NaN scale is caught as well.
    if (!(s > 0)) // an empty, inverted or invalid rectangle collapses the logo to its centre
        s = 0;
    const QPointF centre = designBox.center();
    const auto map = [&](const QPointF &p) {
        return QPointF(rect.center().x() + s * (p.x() - centre.x()), rect.center().y() + s * (p.y() - centre.y()));
    };
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (const auto &figure : figures) {
        // The first point starts the subpath and the rest become lines, so a figure must never be
        // empty.
        path.moveTo(map(figure.front()));
        for (const QPointF &p : figure.subspan(1))
            path.lineTo(map(p));
        path.closeSubpath();
    }
    return path;
}

} // namespace zelm

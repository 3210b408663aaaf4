/*
 * Turns a JSON list of drag rectangles into rectangles that fit the view, keeping rejection and
 * clipping apart. acceptList runs the chain: decodeList reads each element with decode and checks
 * it with isValid, then clipped trims it to the view. One malformed or invalid element voids the
 * whole list, while a valid one outside the view is merely left out.
 */
#include "desktop/chrome/DesktopDragRegion.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace zelm::desktop {

bool DesktopDragRegion::isValid() const
{
    // The sums are tested too because finite doubles can overflow: x = 1e308 with width = 1e308
    // has its far edge at infinity.
    for (double v : {x, y, width, height, x + width, y + height}) {
        if (!std::isfinite(v))
            return false;
    }
    return x >= 0 && y >= 0 && width >= 0 && height >= 0;
}

std::optional<QRectF> DesktopDragRegion::clipped(const QSizeF &size) const
{
    if (!isValid())
        return std::nullopt;
    const QRectF cut = QRectF(x, y, width, height).intersected(QRectF(QPointF(0, 0), size));
    if (cut.isEmpty())
        return std::nullopt;
    return cut;
}

std::optional<DesktopDragRegion> DesktopDragRegion::decode(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    double v[4];
    const char *keys[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        const QJsonValue field = object.value(QLatin1String(keys[i]));
        // A missing key reads as undefined, which is not a double, so absent and mistyped fields
        // fail alike.
        if (!field.isDouble())
            return std::nullopt;
        v[i] = field.toDouble();
    }
    return DesktopDragRegion{v[0], v[1], v[2], v[3]};
}

std::optional<QList<DesktopDragRegion>> DesktopDragRegion::decodeList(const QJsonValue &regions)
{
    if (!regions.isArray())
        return std::nullopt;
    const QJsonArray array = regions.toArray();
    if (array.size() > maxCount)
        return std::nullopt;
    QList<DesktopDragRegion> out;
    out.reserve(array.size());
    for (const QJsonValue &element : array) {
        const std::optional<DesktopDragRegion> region = decode(element);
        if (!region || !region->isValid())
            return std::nullopt;
        out.append(*region);
    }
    return out;
}

std::optional<QList<QRectF>> DesktopDragRegion::acceptList(const QJsonValue &regions, const QSizeF &viewSize)
{
    const auto decoded = decodeList(regions);
    if (!decoded)
        return std::nullopt;
    QList<QRectF> out;
    // An empty list is still a success: it means that no region reaches into the view.
    for (const DesktopDragRegion &region : *decoded) {
        if (const auto cut = region.clipped(viewSize))
            out.append(*cut);
    }
    return out;
}

} // namespace zelm::desktop

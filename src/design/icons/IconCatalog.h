#pragma once

#include "design/icons/ZelmIconName.h"

#include <QRectF>

#include <span>
#include <string_view>

namespace zelm {

// One stroke of an icon: SVG path data on the 24 × 24 grid, in the catalog's
// restricted grammar (absolute M L H V C A Z, unsigned decimals).
struct IconPath {
    std::string_view d;
    // The source artwork's width in grid units; renderers use the icon weight instead.
    double strokeWidth;
    Qt::PenCapStyle lineCap;
    Qt::PenJoinStyle lineJoin;
};

// The artwork of one icon: its strokes in drawing order (at least one).
struct IconAsset {
    std::span<const IconPath> paths;
    QRectF viewBox{0, 0, 24, 24};
};

// The generated, constant catalog: a total map from name to artwork. Lookups
// select a constant record; nothing is parsed, allocated or copied.
class IconCatalog {
public:
    IconCatalog() = delete;

    static const IconAsset &asset(ZelmIconName name) noexcept;
    // The artwork's license notice (MIT), to be shown with the application's notices.
    static std::string_view artworkLicense() noexcept;
};

} // namespace zelm

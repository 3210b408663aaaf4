#pragma once

#include "design/icons/ZelmIconName.h"
#include "design/icons/ZelmIconWeight.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPalette>

#include <optional>

namespace zelm {

// Icons rendered into images, for places that need an image object (menu items).
class ZelmIconImage {
public:
    ZelmIconImage() = delete;

    // Largest bitmap side rendered; beyond it the result is a null image.
    static constexpr int maximumPixelSide = 8192;

    // A `pointSize` square image backed by ceil(pointSize × scale) pixels
    // (ARGB32 premultiplied, device pixel ratio set so its size in points is
    // pointSize): opaque black strokes on transparent, to be used as a mask.
    // No weight means ZelmIconWeight::standard(pointSize), chosen by points,
    // not pixels. A size or scale that is not finite and positive gives a null image.
    static QImage image(ZelmIconName name, qreal pointSize, std::optional<ZelmIconWeight> weight, qreal scale);

    // The image at the primary screen's scale, or 2 without a screen.
    static QImage menuImage(ZelmIconName name, qreal size);
    static qreal screenScale();

    // A mask image recoloured: every pixel takes `color`, keeping its coverage.
    static QImage tinted(const QImage &mask, const QColor &color);

    // Where an icon is drawn: a menu item under the pointer (the Active
    // mode) sits on the highlight, so it takes the highlighted text colour.
    enum class IconPlace { window, menuItem };
    // A mask icon whose modes are pre-tinted from `palette`: Linux styles do
    // not tint mask icons the way template images are tinted elsewhere.
    static QIcon templateIcon(ZelmIconName name, qreal pointSize, const QPalette &palette,
                              IconPlace place = IconPlace::window);
    // The same for a menu item.
    static QIcon menuTemplateIcon(ZelmIconName name, qreal pointSize, const QPalette &palette)
    {
        return templateIcon(name, pointSize, palette, IconPlace::menuItem);
    }
};

} // namespace zelm

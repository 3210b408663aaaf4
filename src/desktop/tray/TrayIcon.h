#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

namespace zelm {

// The status item's picture: the product logo, with the red badge dot on its
// top-right corner while notifications are pending.
class TrayIcon {
public:
    TrayIcon() = delete;

    // The logo in an 18-unit square at `pixelSize`, in `color`. Falls back to
    // a filled circle when the logo yields nothing, then to a null image.
    static QImage logoImage(int pixelSize, const QColor &color);
    // `image` with the badge dot drawn on: 6 units wide, 2 from the right
    // edge and 1 from the top, in the 18-unit square.
    static QImage withBadgeDot(QImage image, const QColor &edge);
    // The icon at the sizes trays ask for; the logo takes the desktop's text
    // colour, as a template image takes the menu bar's.
    static QIcon icon(bool hasBadge);

    static constexpr QColor badgeRed{255, 59, 48};
};

} // namespace zelm

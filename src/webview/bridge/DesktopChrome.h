#pragma once

#include "webview/bridge/BridgeMessage.h"

#include <QColor>
#include <QList>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace zelm::webview {

// What one accepted "desktopChrome" message applies to the window and view.
struct DesktopChromeUpdate {
    // Already clipped to the view's bounds; empty clears the drag areas.
    QList<QRectF> dragRegions;
    std::optional<double> toolbarCenterY;
    // Glass: both backgrounds clear, the frame colour is left alone.
    bool glass = false;
    QColor windowColor;
    QColor contentColor;
};

inline constexpr int maxDragRegionsBytes = 4095;
inline constexpr int maxDragRegions = 32;

// None when the message must be dropped as a whole (colour out of range,
// "regions" missing, too long, malformed, too many or invalid).
std::optional<DesktopChromeUpdate> parseDesktopChrome(const BridgeBody &body, const QSizeF &viewBounds);

// Finite number from the whole text, else none.
std::optional<double> parseFiniteNumber(const QString &text);

} // namespace zelm::webview

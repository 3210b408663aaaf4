#pragma once

#include <QJsonValue>
#include <QList>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace zelm::desktop {

// A rectangle the page declares in its web view's coordinates (origin at
// the top-left, y downwards) where a press moves the window.
struct DesktopDragRegion {
    static constexpr int maxCount = 32;

    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const DesktopDragRegion &) const = default;

    // Every value and both far edges finite; origin and size not negative.
    bool isValid() const;
    // Cut to a view of `size`; none when invalid or nothing is left.
    std::optional<QRectF> clipped(const QSizeF &size) const;

    // One object with the four keys, each a JSON number; other keys ignored.
    static std::optional<DesktopDragRegion> decode(const QJsonValue &value);
    // The page's "regions": an array of such objects. None when it is not an
    // array, any element fails to decode, or an element is not valid, or
    // there are more than 32 of them: a list is taken whole or not at all.
    static std::optional<QList<DesktopDragRegion>> decodeList(const QJsonValue &regions);
    // decodeList, then every region cut to `viewSize`, empty ones dropped.
    static std::optional<QList<QRectF>> acceptList(const QJsonValue &regions, const QSizeF &viewSize);
};

} // namespace zelm::desktop

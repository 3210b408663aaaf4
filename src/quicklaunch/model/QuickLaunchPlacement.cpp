#include "quicklaunch/model/QuickLaunchPlacement.h"

#include <algorithm>

namespace zelm::quicklaunch {

namespace {
// One axis: the start moved the least so [start, start + length) lies in
// [low, low + room); when it cannot, it starts at low.
int fitted(int start, int length, int low, int room)
{
    const int high = low + room - length;
    return high < low ? low : std::clamp(start, low, high);
}
} // namespace

QPoint QuickLaunchPlacement::initialTopLeft(const QRect &area, const QSize &size)
{
    // QRect::center() rounds down twice over an odd width; use the exact middle.
    const int x = area.x() + (area.width() - size.width()) / 2;
    const int y = area.y() + area.height() / 2 - aboveMiddle;
    return keptInside(area, QRect(QPoint(x, y), size));
}

QPoint QuickLaunchPlacement::keptInside(const QRect &area, const QRect &frame)
{
    if (!area.isValid())
        return frame.topLeft();
    return {fitted(frame.x(), frame.width(), area.x(), area.width()),
            fitted(frame.y(), frame.height(), area.y(), area.height())};
}

} // namespace zelm::quicklaunch

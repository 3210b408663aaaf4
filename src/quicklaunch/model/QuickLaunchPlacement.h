#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace zelm::quicklaunch {

// Where the launcher's window goes on its screen's available area (the
// part not taken by panels and docks). Pure geometry, top-left origin.
struct QuickLaunchPlacement {
    // The top of the first frame lies this far above the area's middle: a
    // frame of twice this height is centred.
    static constexpr int aboveMiddle = 60;

    // Centred across the area, its top `aboveMiddle` above the middle, then
    // kept inside the area.
    static QPoint initialTopLeft(const QRect &area, const QSize &size);
    // The frame's top-left moved as little as possible so the frame lies
    // inside the area; a frame wider or taller than the area keeps its left
    // or top edge on the area's.
    static QPoint keptInside(const QRect &area, const QRect &frame);
};

} // namespace zelm::quicklaunch

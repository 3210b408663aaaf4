#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace zelm {

// The circular product mark under the spinner's ring ("zelm-circle-mark"):
// a disc with the logo cut out of it. Drawn, not shipped as a bitmap, so it is
// sharp at every size and takes the foreground colour.
class ZelmCircleMark {
public:
    // Stretched to fill `rect`, in `color`.
    static void paint(QPainter &painter, const QRectF &rect, const QColor &color);
};

} // namespace zelm

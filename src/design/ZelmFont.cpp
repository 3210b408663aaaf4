#include "design/ZelmFont.h"

#include <algorithm>
#include <cmath>

namespace zelm {

QFont ZelmFont::font(qreal textScale) const
{
    // The family is the logical name; FontRegistrar maps it to the registered face.
    QFont f(QString::fromLatin1(fontName));
    const qreal scale = std::isfinite(textScale) && textScale > 0 ? textScale : 1.0;
    f.setPixelSize(std::max(1, int(std::lround(size * scale))));
    return f;
}

} // namespace zelm

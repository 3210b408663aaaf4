#pragma once

#include <QColor>
#include <QString>

namespace zelm {

// Style sheet for a scroll area's vertical bar as floating panels and the
// sidebar draw it: a thin rounded handle in `handle`, no track and no arrow
// buttons, so the platform style's light arrows never show on a dark view.
QString thinScrollBarStyleSheet(const QColor &handle);

} // namespace zelm

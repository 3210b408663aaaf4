#pragma once

#include "design/ColorScheme.h"

#include <QPalette>

namespace zelm {

// A widget palette made of the semantic colours, so views that draw with the
// palette (icons, brand marks, the spinner without a colour) follow the scheme.
QPalette designPalette(ColorScheme scheme);

} // namespace zelm

#pragma once

namespace zelm {

// The appearance a colour is resolved for.
enum class ColorScheme { light, dark };

} // namespace zelm

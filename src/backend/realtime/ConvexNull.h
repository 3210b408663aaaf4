#pragma once

#include "core/json/AnyCodable.h"

namespace zelm::realtime {

// An argument that must be sent as an explicit JSON null, where an absent
// optional would be left out. All values are equal.
enum class ConvexNull {
    null,
};

// What a ConvexNull is sent as.
inline const AnyCodable &toAnyCodable(ConvexNull) { return AnyCodable::null; }

} // namespace zelm::realtime

#pragma once

#include "core/json/AnyCodable.h"

namespace zelm {

// The catalogue of the four Messages tools in JSON-schema form, as the
// agent sees them.
struct IMessageToolManifest {
    static AnyCodable::Array generateToolDefinitions();
};

} // namespace zelm

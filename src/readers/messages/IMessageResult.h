#pragma once

#include "readers/ToolResultEnvelope.h"

namespace zelm {

// The envelope of the Messages tools.
template <class T>
using IMessageResult = ToolResultEnvelope<T>;

} // namespace zelm

#pragma once

#include "readers/contacts/ContactMatch.h"
#include "readers/ToolResultEnvelope.h"

#include <vector>

namespace zelm {

// The envelope of "lookup_contacts".
using ContactLookupResult = ToolResultEnvelope<std::vector<ContactMatch>>;

} // namespace zelm

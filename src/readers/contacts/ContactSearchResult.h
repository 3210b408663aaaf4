#pragma once

#include "readers/contacts/ContactEntry.h"
#include "readers/ToolResultEnvelope.h"

#include <vector>

namespace zelm {

// The envelope of "search_contacts".
using ContactSearchResult = ToolResultEnvelope<std::vector<ContactEntry>>;

} // namespace zelm

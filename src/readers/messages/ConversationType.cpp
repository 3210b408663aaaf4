/*
 * Maps the conversation filter to its raw text and back; the two functions must list the same
 * spellings for a value to survive the round trip.
 */
#include "readers/messages/ConversationType.h"

namespace zelm {

std::string_view rawValue(ConversationType type)
{
    switch (type) {
    case ConversationType::all: return "all";
    case ConversationType::direct: return "direct";
    case ConversationType::group: return "group";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "all";
}

std::optional<ConversationType> conversationTypeFromRawValue(std::string_view raw)
{
    if (raw == "all")
        return ConversationType::all;
    if (raw == "direct")
        return ConversationType::direct;
    if (raw == "group")
        return ConversationType::group;
    return std::nullopt;
}

} // namespace zelm

#pragma once

// Wire texts the realtime tests write and read by hand.

#include "backend/realtime/WireValue.h"
#include "core/json/AnyCodable.h"

#include <cstdint>
#include <string>

namespace zelm::realtime::testing {

// A state version as the server writes it.
inline std::string versionJson(std::uint64_t querySet, std::uint64_t identity, std::uint64_t ts)
{
    return R"({"querySet":)" + std::to_string(querySet) + R"(,"identity":)" + std::to_string(identity) +
           R"(,"ts":")" + encodeU64(ts) + R"("})";
}

// A message's "type", empty when it has none.
inline std::string messageType(const AnyCodable &message)
{
    const AnyCodable *type = message.find("type");
    return type && type->string() ? *type->string() : std::string();
}

} // namespace zelm::realtime::testing

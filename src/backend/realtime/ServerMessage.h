#pragma once

// The messages the realtime backend sends, decoded from one text frame.

#include "core/json/AnyCodable.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelm::realtime {

using QueryId = std::uint32_t;
using RequestId = std::uint32_t;

// The server's view of one socket: query set version, identity version and
// the commit timestamp at which every result is valid.
struct StateVersion {
    std::uint32_t querySet = 0;
    std::uint32_t identity = 0;
    std::uint64_t ts = 0;
    bool operator==(const StateVersion &) const = default;
};

struct QueryUpdated {
    QueryId queryId = 0;
    AnyCodable value;
    std::vector<std::string> logLines;
    std::optional<std::string> journal;
};

struct QueryFailed {
    QueryId queryId = 0;
    std::string errorMessage;
    std::optional<AnyCodable> errorData;
    std::vector<std::string> logLines;
    std::optional<std::string> journal;
};

struct QueryRemoved {
    QueryId queryId = 0;
};

using StateModification = std::variant<QueryUpdated, QueryFailed, QueryRemoved>;

struct Transition {
    StateVersion startVersion;
    StateVersion endVersion;
    std::vector<StateModification> modifications;
};

struct TransitionChunk {
    std::string chunk;
    std::uint32_t partNumber = 0;
    std::uint32_t totalParts = 0;
    std::string transitionId;
};

// Mutation and action answers share one shape; only mutations carry `ts`.
struct FunctionResponse {
    RequestId requestId = 0;
    bool success = false;
    AnyCodable result;          // the value, on success
    std::string errorMessage;   // on failure
    std::optional<AnyCodable> errorData;
    std::vector<std::string> logLines;
    std::optional<std::uint64_t> ts;
};

struct MutationResponse : FunctionResponse {};
struct ActionResponse : FunctionResponse {};

struct AuthError {
    std::string error;
    std::optional<std::uint32_t> baseVersion;
    // Older servers leave it out; absent reads as "a new token was refused".
    bool authUpdateAttempted = true;
};

struct FatalError {
    std::string error;
};

struct Ping {};

// A type this client does not know; newer servers may add some.
struct UnknownMessage {
    std::string type;
};

using ServerMessage = std::variant<Transition, TransitionChunk, MutationResponse, ActionResponse, AuthError, FatalError,
                                   Ping, UnknownMessage>;

// Decodes one text frame. Values arrive in the wire encoding and come out as
// plain AnyCodable values. Throws ProtocolError for anything malformed.
ServerMessage decodeServerMessage(std::string_view text);
// The same, from an already parsed object.
ServerMessage decodeServerMessageValue(const AnyCodable &message);

const char *messageTypeName(const ServerMessage &message);

} // namespace zelm::realtime

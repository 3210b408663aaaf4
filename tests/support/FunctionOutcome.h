#pragma once

#include "core/json/AnyCodable.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace zelm::standin {

// Who runs a function: the identity in force on a socket or an HTTP request.
struct Caller {
    std::optional<QString> subject;
    // Seconds since the epoch; an identity past it fails its next function run.
    std::optional<qint64> expiresAt;
};

// The result of one function run, ready for the wire.
struct FunctionOutcome {
    bool success = false;
    AnyCodable value;
    // `value` in the wire encoding.
    std::string valueJson;
    // "[Request ID: <id>] Server Error\n<detail>" as a development deployment sends it.
    std::string errorMessage;
    // The part of errorMessage after the request id, which is new on every run.
    std::string errorDetail;
    std::optional<AnyCodable> errorData;
    // errorData in the wire encoding.
    std::optional<std::string> errorDataJson;
    std::vector<std::string> logLines;

    // Equal for runs a client cannot tell apart (request ids aside).
    std::string fingerprint() const;
};

} // namespace zelm::standin

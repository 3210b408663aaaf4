#pragma once

#include "core/json/AnyCodable.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelm::realtime {

// The realtime client's error: what a live result stream fails with and what
// a mutation or action fails with when the backend or the connection reports
// a failure.
class ClientError : public std::runtime_error {
public:
    enum class Kind {
        // Raised by the client itself: a result that does not decode, a
        // connection lost while an action was in flight, a closed client.
        InternalError,
        // The function failed without application data (the server's message,
        // e.g. "[Request ID: ...] Server Error").
        ServerError,
        // The function threw an application error carrying data.
        ConvexError,
    };

    static ClientError internal(std::string message);
    static ClientError server(std::string message, std::vector<std::string> logLines = {});
    static ClientError convex(std::string message, AnyCodable data, std::vector<std::string> logLines = {});

    Kind kind() const { return m_kind; }
    const std::string &message() const { return m_message; }
    // ConvexError only: the thrown data as a plain value.
    const std::optional<AnyCodable> &data() const { return m_data; }
    // ConvexError only: the data as compact JSON text ("\"Not authenticated\""
    // for a string); empty otherwise.
    std::string dataJson() const;
    const std::vector<std::string> &logLines() const { return m_logLines; }

    static const char *kindName(Kind kind);

private:
    ClientError(Kind kind, std::string message, std::optional<AnyCodable> data, std::vector<std::string> logLines);

    Kind m_kind;
    std::string m_message;
    std::optional<AnyCodable> m_data;
    std::vector<std::string> m_logLines;
};

} // namespace zelm::realtime

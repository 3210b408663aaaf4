/*
 * Builds client errors through three factories, the only callers of the private constructor. Each
 * fixes the kind and what may come with it: internal errors carry neither data nor logs, server
 * errors logs only, convex errors both.
 */
#include "backend/realtime/ClientError.h"

#include "backend/realtime/WireValue.h"

namespace zelm::realtime {

// The base takes a copy of the message and is initialised first, so the later move leaves what()
// and message() with the same text.
ClientError::ClientError(Kind kind, std::string message, std::optional<AnyCodable> data,
                         std::vector<std::string> logLines)
    : std::runtime_error(message), m_kind(kind), m_message(std::move(message)), m_data(std::move(data)),
      m_logLines(std::move(logLines))
{
}

ClientError ClientError::internal(std::string message)
{
    return ClientError(Kind::InternalError, std::move(message), std::nullopt, {});
}

ClientError ClientError::server(std::string message, std::vector<std::string> logLines)
{
    return ClientError(Kind::ServerError, std::move(message), std::nullopt, std::move(logLines));
}

ClientError ClientError::convex(std::string message, AnyCodable data, std::vector<std::string> logLines)
{
    return ClientError(Kind::ConvexError, std::move(message), std::move(data), std::move(logLines));
}

std::string ClientError::dataJson() const
{
    if (!m_data)
        return {};
    try {
        return m_data->toJson();
    } catch (const std::exception &) {
        // Non-finite numbers: fall back to the wire encoding, which can hold them.
        return toWireJson(*m_data);
    }
}

const char *ClientError::kindName(Kind kind)
{
    switch (kind) {
    case Kind::InternalError: return "InternalError";
    case Kind::ServerError: return "ServerError";
    case Kind::ConvexError: return "ConvexError";
    }
    // Reached only by a value outside the enum, since each kind returns above.
    return "?";
}

} // namespace zelm::realtime

#pragma once

// The JSON text of the messages this client sends. Arguments arrive already
// in the wire encoding (the text of one object) and go out as an array of
// that one object.

#include "backend/realtime/ServerMessage.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelm::realtime {

struct ConnectFields {
    QString sessionId;
    std::uint32_t connectionCount = 0;
    // Null after a deliberate restart.
    std::optional<QString> lastCloseReason;
    std::optional<std::uint64_t> maxObservedTimestamp;
    std::int64_t clientTs = 0;
};

struct QueryAdd {
    QueryId queryId = 0;
    QString udfPath;
    std::string argsJson;
    std::optional<std::string> journal;
};

struct QueryRemove {
    QueryId queryId = 0;
};

struct QuerySetChange {
    std::uint32_t baseVersion = 0;
    std::uint32_t newVersion = 0;
    std::vector<std::variant<QueryAdd, QueryRemove>> modifications;
};

std::string encodeConnect(const ConnectFields &fields);
std::string encodeModifyQuerySet(const QuerySetChange &change);
std::string encodeMutation(RequestId requestId, const QString &udfPath, const std::string &argsJson);
std::string encodeAction(RequestId requestId, const QString &udfPath, const std::string &argsJson);
// A user token, or log-out when `token` is empty.
std::string encodeAuthenticate(std::uint32_t baseVersion, const std::optional<QString> &token);

} // namespace zelm::realtime

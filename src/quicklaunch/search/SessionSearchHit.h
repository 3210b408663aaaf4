#pragma once

#include "core/json/AnyCodable.h"

#include <QString>

#include <optional>
#include <vector>

namespace zelm::quicklaunch {

// One conversation found by the server's session search.
struct SessionSearchHit {
    QString sessionId;
    std::optional<QString> title;
    QString threadType;
    // The server's text, not parsed.
    QString activityAt;
    bool archived = false;
    std::optional<QString> snippet;
    std::optional<QString> titleHighlighted;

    const QString &id() const { return sessionId; }
    bool operator==(const SessionSearchHit &) const = default;

    // Throws RecordDecodingError on a missing required key or a key of the
    // wrong type.
    static SessionSearchHit decode(const AnyCodable &value);
    // The answer's body: {"hits": [...]}; one bad hit fails the whole list.
    static std::vector<SessionSearchHit> decodeResponse(const QByteArray &body);
};

} // namespace zelm::quicklaunch

#pragma once

#include "core/json/AnyCodable.h"

#include <QList>
#include <QString>

#include <optional>

namespace zelm::permissions {

// One integration that needs reconnecting, as the backend lists it.
struct ReconnectNotification {
    QString key;
    QString title;
    QString description;

    friend bool operator==(const ReconnectNotification &, const ReconnectNotification &) = default;

    // The query's answer: an array of objects whose "key", "title" and
    // "description" are all strings. None when any element falls short
    // (the whole answer is refused, as one undecodable value).
    static std::optional<QList<ReconnectNotification>> decodeList(const AnyCodable &value);
};

} // namespace zelm::permissions

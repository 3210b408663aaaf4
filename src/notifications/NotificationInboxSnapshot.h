#pragma once

#include "core/json/AnyCodable.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace zelm::notifications {

// A snapshot that does not have the inbox's shape: a required key missing
// or of another JSON type.
class InboxDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The signed-in user's backend notification inbox, as "notifications/inbox:list"
// answers it.
struct NotificationInboxSnapshot {
    struct Item {
        // An approval's entry is keyed "approval:" followed by its id.
        QString key;
        // "attention": a session that needs the user.
        QString kind;
        QString title;
        QString message;
        QString destinationPath;
        // The backend's units, kept uninterpreted.
        double createdAt = 0;
        std::optional<QString> sessionId;
        std::optional<QString> rootSessionId;
        std::optional<double> snoozedUntil;

        const QString &id() const { return key; }
        bool operator==(const Item &) const = default;
    };

    // The badge shows `count` only when the inbox is enabled.
    bool enabled = false;
    std::vector<Item> items;
    std::int64_t count = 0;

    bool operator==(const NotificationInboxSnapshot &) const = default;

    // Throws InboxDecodingError; unknown keys are ignored, and the optional
    // item keys may be absent or null.
    static NotificationInboxSnapshot decode(const AnyCodable &value);
};

} // namespace zelm::notifications

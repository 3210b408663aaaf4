#pragma once

#include "core/json/AnyCodable.h"

#include <QString>

#include <optional>

namespace zelm::notifications {

// One row of the pending-approvals list: an agent's request to act with the
// user's consent.
struct PendingApproval {
    QString id;
    // Words joined by underscores ("send_email").
    QString action;
    QString agentName;
    std::optional<QString> sessionId;
    std::optional<QString> agentSlug;
    std::optional<QString> sessionTitle;
    // From the row's "target" object.
    std::optional<QString> subject;
    std::optional<QString> to;

    // None unless the row is an object with string "_id" and "action"; a
    // missing or non-string agent name reads "Your assistant", other
    // non-string values read as absent.
    static std::optional<PendingApproval> parse(const AnyCodable &row);

    // The notification's body: "send email to Ann — Lunch".
    QString displayDescription() const;
};

} // namespace zelm::notifications

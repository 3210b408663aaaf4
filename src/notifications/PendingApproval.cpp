/*
 * Reads one approval row from decoded JSON and words it for display. Parsing rejects a row that
 * lacks its two required strings and lets the optional ones stay empty, so the description has to
 * cope with either part missing.
 */
#include "notifications/PendingApproval.h"

namespace zelm::notifications {

namespace {

std::optional<QString> stringAt(const AnyCodable &object, const char *key)
{
    // An absent key and a value of another type give the same result, so callers cannot tell them
    // apart.
    const AnyCodable *value = object.find(key);
    if (!value || !value->string())
        return std::nullopt;
    return QString::fromStdString(*value->string());
}

} // namespace

std::optional<PendingApproval> PendingApproval::parse(const AnyCodable &row)
{
    if (!row.object())
        return std::nullopt;
    auto id = stringAt(row, "_id");
    auto action = stringAt(row, "action");
    if (!id || !action)
        return std::nullopt;
    PendingApproval approval;
    approval.id = std::move(*id);
    approval.action = std::move(*action);
    approval.agentName = stringAt(row, "agentName").value_or(QStringLiteral("Your assistant"));
    approval.sessionId = stringAt(row, "sessionId");
    approval.agentSlug = stringAt(row, "agentSlug");
    approval.sessionTitle = stringAt(row, "sessionTitle");
    if (const AnyCodable *target = row.find("target"); target && target->object()) {
        approval.subject = stringAt(*target, "subject");
        approval.to = stringAt(*target, "to");
    }
    return approval;
}

QString PendingApproval::displayDescription() const
{
    QString text = action;
    text.replace(u'_', u' ');
    // Tests presence, not emptiness. With a subject alone, "send_email" and "Lunch" read "send
    // email — Lunch".
    if (to)
        text += QStringLiteral(" to ") + *to;
    if (subject)
        text += QStringLiteral(" \u2014 ") + *subject;
    return text;
}

} // namespace zelm::notifications

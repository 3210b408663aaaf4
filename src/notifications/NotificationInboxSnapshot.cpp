/*
 * Decodes the inbox JSON strictly into a typed snapshot. decode checks the top level and passes
 * each row to decodeItem; both rely on small readers that throw InboxDecodingError naming the
 * place, the key and the problem. One malformed row fails the whole decode, so a partly filled
 * snapshot is not returned.
 */
#include "notifications/NotificationInboxSnapshot.h"

#include <cmath>
#include <string>

namespace zelm::notifications {

namespace {

// The returned reference points into `object` and is valid only as long as that is. A key that is
// present but null passes here and is left to the caller's type check.
const AnyCodable &required(const AnyCodable &object, const char *key, const std::string &where)
{
    const AnyCodable *value = object.find(key);
    if (!value)
        throw InboxDecodingError(where + ": \"" + key + "\" is missing");
    return *value;
}

// Being noreturn lets the readers dereference the value right after their check, and lets
// requiredInteger end without a return.
[[noreturn]] void mistyped(const char *key, const char *expected, const AnyCodable &value, const std::string &where)
{
    throw InboxDecodingError(where + ": \"" + key + "\" is " + value.jsonTypeName() + ", expected " + expected);
}

QString requiredString(const AnyCodable &object, const char *key, const std::string &where)
{
    const AnyCodable &value = required(object, key, where);
    if (!value.string())
        mistyped(key, "a string", value, where);
    return QString::fromStdString(*value.string());
}

double requiredNumber(const AnyCodable &object, const char *key, const std::string &where)
{
    const AnyCodable &value = required(object, key, where);
    const auto number = value.number();
    if (!number)
        mistyped(key, "a number", value, where);
    return *number;
}

std::optional<QString> optionalString(const AnyCodable &object, const char *key, const std::string &where)
{
    const AnyCodable *value = object.find(key);
    // Absent and null both read as none, but a value of another type still throws, so a malformed
    // field is not mistaken for a missing one.
    if (!value || value->isNull())
        return std::nullopt;
    if (!value->string())
        mistyped(key, "a string", *value, where);
    return QString::fromStdString(*value->string());
}

std::optional<double> optionalNumber(const AnyCodable &object, const char *key, const std::string &where)
{
    const AnyCodable *value = object.find(key);
    if (!value || value->isNull())
        return std::nullopt;
    const auto number = value->number();
    if (!number)
        mistyped(key, "a number", *value, where);
    return number;
}

// The backend's numbers travel as doubles: a whole one within range counts
// as an integer.
std::int64_t requiredInteger(const AnyCodable &object, const char *key, const std::string &where)
{
    const AnyCodable &value = required(object, key, where);
    // There is no sign check: a negative count passes through, and NotificationBadge::update
    // clamps it when it is shown.
    if (const auto i = value.integer())
        return *i;
    if (const auto d = value.doubleValue()) {
        // 5.0 gives 5, while 5.5, NaN and infinity fall through to the error. The bounds lie just
        // inside the 64-bit limit of about 9.22e18, so the cast is defined.
        if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= -9.2e18 && *d <= 9.2e18)
            return static_cast<std::int64_t>(*d);
    }
    mistyped(key, "an integer", value, where);
}

NotificationInboxSnapshot::Item decodeItem(const AnyCodable &value, const std::string &where)
{
    // `where` already carries the row's index, so the message tells which entry is wrong.
    if (!value.object())
        throw InboxDecodingError(where + " is " + value.jsonTypeName() + ", expected an object");
    NotificationInboxSnapshot::Item item;
    item.key = requiredString(value, "key", where);
    item.kind = requiredString(value, "kind", where);
    item.title = requiredString(value, "title", where);
    item.message = requiredString(value, "message", where);
    item.destinationPath = requiredString(value, "destinationPath", where);
    item.createdAt = requiredNumber(value, "createdAt", where);
    // From here on the keys may be missing; the ones above make the decode fail without them.
    item.sessionId = optionalString(value, "sessionId", where);
    item.rootSessionId = optionalString(value, "rootSessionId", where);
    item.snoozedUntil = optionalNumber(value, "snoozedUntil", where);
    return item;
}

} // namespace

NotificationInboxSnapshot NotificationInboxSnapshot::decode(const AnyCodable &value)
{
    const std::string where = "inbox";
    if (!value.object())
        throw InboxDecodingError(where + " is " + value.jsonTypeName() + ", expected an object");
    NotificationInboxSnapshot snapshot;
    const AnyCodable &enabled = required(value, "enabled", where);
    if (!enabled.boolean())
        mistyped("enabled", "a Boolean", enabled, where);
    snapshot.enabled = *enabled.boolean();
    const AnyCodable &items = required(value, "items", where);
    // With several faults in one answer the first check decides the error: enabled, then the type
    // of items, then count, then the rows in order.
    if (!items.array())
        mistyped("items", "an array", items, where);
    snapshot.count = requiredInteger(value, "count", where);
    const auto &rows = *items.array();
    snapshot.items.reserve(rows.size());
    // Keeps the backend's order. A problem in the third row is reported under "inbox.items[2]".
    for (std::size_t i = 0; i < rows.size(); ++i)
        snapshot.items.push_back(decodeItem(rows[i], where + ".items[" + std::to_string(i) + "]"));
    return snapshot;
}

} // namespace zelm::notifications

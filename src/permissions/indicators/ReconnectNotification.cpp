/*
 * Converts a loosely typed value into reconnect entries, all or nothing: one malformed element
 * rejects the whole list.
 */
#include "permissions/indicators/ReconnectNotification.h"

namespace zelm::permissions {

std::optional<QList<ReconnectNotification>> ReconnectNotification::decodeList(const AnyCodable &value)
{
    const AnyCodable::Array *array = value.array();
    // Not an array means none, while an empty array gives an empty list; callers can tell the two
    // apart.
    if (!array)
        return std::nullopt;
    QList<ReconnectNotification> items;
    items.reserve(qsizetype(array->size()));
    for (const AnyCodable &element : *array) {
        const AnyCodable *key = element.find("key");
        const AnyCodable *title = element.find("title");
        const AnyCodable *description = element.find("description");
        // The null tests come first because || stops at the first true one, before string() is
        // called on a missing field.
        if (!key || !title || !description || !key->string() || !title->string() || !description->string())
            return std::nullopt;
        items.append({QString::fromStdString(*key->string()), QString::fromStdString(*title->string()),
                      QString::fromStdString(*description->string())});
    }
    return items;
}

} // namespace zelm::permissions

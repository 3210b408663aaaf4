#pragma once

// The argument-encoding protocol: what may stand as a value in a function's
// argument object, and the nil filter that leaves absent optionals out.

#include "core/json/AnyCodable.h"
#include "backend/realtime/ConvexNull.h"

#include <QString>

#include <concepts>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelm::realtime {

// Generated records and enumerations render themselves as JSON text.
template <class T>
concept ConvexEncodable = requires(const T &value) {
    { value.encodeArgument() } -> std::convertible_to<std::string>;
};

inline AnyCodable toArgument(const AnyCodable &value) { return value; }
inline AnyCodable toArgument(const std::string &value) { return AnyCodable(value); }
inline AnyCodable toArgument(const QString &value) { return AnyCodable(value); }
inline AnyCodable toArgument(const char *value) { return AnyCodable(value); }
inline AnyCodable toArgument(double value) { return AnyCodable(value); }
inline AnyCodable toArgument(bool value) { return AnyCodable(value); }
inline AnyCodable toArgument(ConvexNull value) { return toAnyCodable(value); }

template <ConvexEncodable T>
    requires(!std::same_as<T, AnyCodable>)
AnyCodable toArgument(const T &value)
{
    return AnyCodable::fromJson(value.encodeArgument());
}

template <class T>
AnyCodable toArgument(const std::vector<T> &values)
{
    AnyCodable::Array out;
    out.reserve(values.size());
    for (const auto &v : values)
        out.push_back(toArgument(v));
    return AnyCodable(std::move(out));
}

template <class T>
AnyCodable toArgument(const std::map<std::string, T> &values)
{
    AnyCodable::Object out;
    for (const auto &[k, v] : values)
        out.emplace(k, toArgument(v));
    return AnyCodable(std::move(out));
}

// An optional argument: a value when present, an entry without value when
// absent.
template <class T>
std::optional<AnyCodable> toArgument(const std::optional<T> &value)
{
    if (!value)
        return std::nullopt;
    return toArgument(*value);
}

using ArgumentEntry = std::pair<std::string, std::optional<AnyCodable>>;

// The nil filter: keeps exactly the entries that have a value. An AnyCodable
// holding null is a value and stays.
inline AnyCodable::Object argumentObject(std::initializer_list<ArgumentEntry> entries)
{
    AnyCodable::Object out;
    for (const auto &[key, value] : entries) {
        if (value)
            out.insert_or_assign(key, *value);
    }
    return out;
}

} // namespace zelm::realtime

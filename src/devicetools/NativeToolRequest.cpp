/*
 * Converts tool requests between JSON values and NativeToolRequest, checking the kind of each
 * field on the way in. Both entry points use decodeOne, which fetches fields through small helpers
 * that throw a DecodingError with the path to the offending value. The list form adds the
 * element's index to that path, and encoding writes the same keys back.
 */
#include "devicetools/NativeToolRequest.h"

#include "core/json/CodingError.h"

#include <string_view>

namespace zelm::devicetools {

namespace {

using coding::DecodingError;

// A negative index means the value is not a list element, and an empty key blames the element
// itself. Index 2 with key "toolName" gives a path of two steps, 2 and then toolName.
[[noreturn]] void fail(DecodingError::Kind kind, std::string_view key, std::int64_t index, const std::string &what)
{
    coding::CodingPath path;
    if (index >= 0)
        path.push_back({{}, index});
    if (!key.empty())
        path.push_back({std::string(key), -1});
    throw DecodingError(kind, std::move(path), what);
}

// Only absence fails here. A key that holds null is returned, and the caller's kind check then
// decides.
const AnyCodable &member(const AnyCodable::Object &obj, std::string_view key, std::int64_t index)
{
    const auto it = obj.find(key);
    if (it == obj.end())
        fail(DecodingError::Kind::KeyNotFound, key, index, "No value associated with key \"" + std::string(key) + "\".");
    return it->second;
}

std::string requiredString(const AnyCodable::Object &obj, std::string_view key, std::int64_t index)
{
    const AnyCodable &value = member(obj, key, index);
    if (!value.string())
        fail(DecodingError::Kind::TypeMismatch, key, index, "Expected to decode String.");
    return *value.string();
}

// Fields are checked in the order written, so with several bad fields the first one in this order
// is reported.
NativeToolRequest decodeOne(const AnyCodable &value, std::int64_t index)
{
    const AnyCodable::Object *obj = value.object();
    if (!obj)
        fail(DecodingError::Kind::TypeMismatch, {}, index, "Expected to decode Dictionary.");
    NativeToolRequest r;
    r._id = requiredString(*obj, "_id", index);
    r.sessionId = requiredString(*obj, "sessionId", index);
    r.toolUseEventId = requiredString(*obj, "toolUseEventId", index);
    r.toolName = requiredString(*obj, "toolName", index);
    const AnyCodable &input = member(*obj, "input", index);
    if (!input.object())
        fail(DecodingError::Kind::TypeMismatch, "input", index, "Expected to decode Dictionary.");
    r.input = *input.object();
    // A missing deviceId and an explicit null both leave the field empty; a value of another kind
    // still fails the request.
    if (const auto it = obj->find("deviceId"); it != obj->end() && !it->second.isNull()) {
        if (!it->second.string())
            fail(DecodingError::Kind::TypeMismatch, "deviceId", index, "Expected to decode String.");
        r.deviceId = *it->second.string();
    }
    const AnyCodable &created = member(*obj, "createdAt", index);
    if (!created.number())
        fail(DecodingError::Kind::TypeMismatch, "createdAt", index, "Expected to decode Double.");
    r.createdAt = *created.number();
    return r;
}

} // namespace

// -1 keeps the list index out of error paths.
NativeToolRequest NativeToolRequest::fromJsonValue(const AnyCodable &value)
{
    return decodeOne(value, -1);
}

std::vector<NativeToolRequest> NativeToolRequest::listFromJsonValue(const AnyCodable &value)
{
    const AnyCodable::Array *items = value.array();
    if (!items)
        fail(DecodingError::Kind::TypeMismatch, {}, -1, "Expected to decode Array.");
    std::vector<NativeToolRequest> out;
    out.reserve(items->size());
    // The first throw discards the elements decoded so far, so a caller gets a full list or none.
    for (std::size_t i = 0; i < items->size(); ++i)
        out.push_back(decodeOne((*items)[i], static_cast<std::int64_t>(i)));
    return out;
}

AnyCodable NativeToolRequest::toJsonValue() const
{
    AnyCodable::Object obj;
    obj.emplace("_id", _id);
    obj.emplace("sessionId", sessionId);
    obj.emplace("toolUseEventId", toolUseEventId);
    obj.emplace("toolName", toolName);
    obj.emplace("input", input);
    // Left out rather than written as null; decoding reads its absence back as an empty deviceId.
    if (deviceId)
        obj.emplace("deviceId", *deviceId);
    obj.emplace("createdAt", createdAt);
    return AnyCodable(std::move(obj));
}

} // namespace zelm::devicetools

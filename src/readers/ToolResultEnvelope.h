#pragma once

#include "readers/JsonFields.h"

#include <optional>
#include <string>

namespace zelm {

// The JSON answer of every device tool of the readers: {"data":...,
// "error":...,"errorCode":...,"success":...} with keys sorted, compact, "/"
// written as "\/", and absent members left out (never null).
template <class T>
struct ToolResultEnvelope {
    bool success = false;
    std::optional<T> data;
    std::optional<std::string> error;
    // Upper case with underscores, e.g. "PERMISSION_DENIED".
    std::optional<std::string> errorCode;

    static ToolResultEnvelope ok(T value)
    {
        ToolResultEnvelope r;
        r.success = true;
        r.data = std::move(value);
        return r;
    }

    static ToolResultEnvelope failure(std::string message, std::string code)
    {
        ToolResultEnvelope r;
        r.error = std::move(message);
        r.errorCode = std::move(code);
        return r;
    }

    AnyCodable toJsonValue() const
    {
        AnyCodable::Object obj;
        obj.emplace("success", success);
        jsonfields::setOptional(obj, "data", data);
        jsonfields::setOptional(obj, "error", error);
        jsonfields::setOptional(obj, "errorCode", errorCode);
        return AnyCodable(std::move(obj));
    }

    // Throws coding::EncodingError when a value cannot be written.
    std::string toJson() const { return toJsonValue().toJson(); }

    static ToolResultEnvelope fromJsonValue(const AnyCodable &value, coding::Path &path)
    {
        const auto &obj = jsonfields::object(value, path);
        ToolResultEnvelope r;
        r.success = jsonfields::requiredBool(obj, "success", path);
        r.data = jsonfields::optionalRecord<T>(obj, "data", path);
        r.error = jsonfields::optionalString(obj, "error", path);
        r.errorCode = jsonfields::optionalString(obj, "errorCode", path);
        return r;
    }

    static ToolResultEnvelope fromJson(std::string_view json)
    {
        coding::Path path;
        return fromJsonValue(jsonfields::parse(json), path);
    }

    bool operator==(const ToolResultEnvelope &) const = default;
};

} // namespace zelm

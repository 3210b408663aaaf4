#pragma once

#include "core/json/Codec.h"
#include "readers/RecordCoding.h"
#include "readers/ToolJson.h"

#include <optional>
#include <string>
#include <string_view>

namespace zelm {

// The JSON answer of every device tool of the readers: {"data":...,
// "error":...,"errorCode":...,"success":...} with keys sorted, compact, "/"
// written as "\/", and absent members left out (never null). Generic over
// the data, so written here rather than generated; it codes like the
// generated records of schema.json.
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

    // Throws coding::EncodingError when a value cannot be written.
    void encode(JsonWriter &writer, coding::Path &path) const
    {
        writer.beginObject();
        coding::encodeMember(writer, "data", data, path);
        coding::encodeMember(writer, "error", error, path);
        coding::encodeMember(writer, "errorCode", errorCode, path);
        coding::encodeMember(writer, "success", success, path);
        writer.endObject();
    }

    std::string toJson() const { return coding::encodeJson(*this); }

    static ToolResultEnvelope decode(const AnyCodable &value, coding::Path &path)
    {
        const auto &object = coding::expectObject(value, path, "Dictionary");
        ToolResultEnvelope r;
        r.success = readerCoding::decodeRequired<bool>(object, "success", path);
        r.data = coding::decodeOptional<T>(object, "data", path);
        r.error = coding::decodeOptional<std::string>(object, "error", path);
        r.errorCode = coding::decodeOptional<std::string>(object, "errorCode", path);
        return r;
    }

    static ToolResultEnvelope fromJson(std::string_view json) { return toolJson::decode<ToolResultEnvelope>(json); }

    bool operator==(const ToolResultEnvelope &) const = default;
};

} // namespace zelm

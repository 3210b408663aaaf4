#pragma once

#include "readers/JsonFields.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zelm {

// An attachment as listed with its message.
struct IMessageAttachmentMeta {
    std::string attachmentId;
    std::optional<std::string> fileName;
    std::optional<std::string> mimeType;
    std::int64_t totalBytes = 0; // as the Messages database records it
    std::optional<std::string> uti;

    AnyCodable toJsonValue() const;
    static IMessageAttachmentMeta fromJsonValue(const AnyCodable &value, coding::Path &path);
    bool operator==(const IMessageAttachmentMeta &) const = default;
};

} // namespace zelm

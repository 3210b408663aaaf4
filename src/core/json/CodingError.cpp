/*
 * Builds the exceptions for failed decoding and encoding. throwDecoding and throwEncoding turn the
 * live Path, whose keys are only views, into an owned CodingPath that can outlive the source tree.
 * The exception constructors then render that path into the what() text and keep the parts for
 * callers.
 */
#include "core/json/CodingError.h"

namespace zelm::coding {

CodingPath ownedPath(const Path &path)
{
    CodingPath out;
    out.reserve(path.size());
    for (const auto &e : path)
        out.push_back(CodingKey{std::string(e.key), e.index});
    return out;
}

std::string describePath(const CodingPath &path)
{
    std::string out;
    for (const auto &k : path) {
        if (k.isIndex()) {
            out += '[';
            out += std::to_string(k.index);
            out += ']';
        } else {
            // A leading key gets no dot, but a key after an index does: index 0 then key id gives
            // [0].id.
            if (!out.empty())
                out += '.';
            out += k.key;
        }
    }
    return out;
}

const char *DecodingError::kindName(Kind kind)
{
    switch (kind) {
    case Kind::KeyNotFound: return "keyNotFound";
    case Kind::ValueNotFound: return "valueNotFound";
    case Kind::TypeMismatch: return "typeMismatch";
    case Kind::DataCorrupted: return "dataCorrupted";
    }
    return "?";
}

static std::string decodingMessage(DecodingError::Kind kind, const CodingPath &path, const std::string &description)
{
    std::string msg = DecodingError::kindName(kind);
    // A failure at the root has an empty path, so the message is just kind and description.
    if (!path.empty())
        msg += " at " + describePath(path);
    msg += ": " + description;
    return msg;
}

// The base is initialised before the members, so the message is built while path and description
// still hold their values.
DecodingError::DecodingError(Kind kind, CodingPath path, std::string description)
    : std::runtime_error(decodingMessage(kind, path, description)), m_kind(kind), m_path(std::move(path)),
      m_description(std::move(description))
{
}

EncodingError::EncodingError(CodingPath path, std::string description)
    : std::runtime_error(path.empty() ? description : describePath(path) + ": " + description),
      m_path(std::move(path)), m_description(std::move(description))
{
}

void throwDecoding(DecodingError::Kind kind, const Path &path, std::string description)
{
    throw DecodingError(kind, ownedPath(path), std::move(description));
}

void throwEncoding(const Path &path, std::string description)
{
    throw EncodingError(ownedPath(path), std::move(description));
}

} // namespace zelm::coding

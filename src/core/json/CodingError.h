#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zelm::coding {

// One step of a coding path: a member name or an array index.
struct PathElement {
    std::string_view key;     // valid while decoding; copied into errors
    std::int64_t index = -1;  // >= 0 for an array element
};
using Path = std::vector<PathElement>;

struct CodingKey {
    std::string key;
    std::int64_t index = -1;
    bool isIndex() const { return index >= 0; }
    bool operator==(const CodingKey &) const = default;
};
using CodingPath = std::vector<CodingKey>;

CodingPath ownedPath(const Path &path);
// "a.b[2].c"
std::string describePath(const CodingPath &path);

class DecodingError : public std::runtime_error {
public:
    enum class Kind { KeyNotFound, ValueNotFound, TypeMismatch, DataCorrupted };

    DecodingError(Kind kind, CodingPath path, std::string description);

    Kind kind() const { return m_kind; }
    const CodingPath &codingPath() const { return m_path; }
    const std::string &description() const { return m_description; }

    static const char *kindName(Kind kind);

private:
    Kind m_kind;
    CodingPath m_path;
    std::string m_description;
};

// The value could not be written as JSON (unsupported kind, non-finite number).
class EncodingError : public std::runtime_error {
public:
    EncodingError(CodingPath path, std::string description);

    const CodingPath &codingPath() const { return m_path; }
    const std::string &description() const { return m_description; }

private:
    CodingPath m_path;
    std::string m_description;
};

[[noreturn]] void throwDecoding(DecodingError::Kind kind, const Path &path, std::string description);
[[noreturn]] void throwEncoding(const Path &path, std::string description);

} // namespace zelm::coding

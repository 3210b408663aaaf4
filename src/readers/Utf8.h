#pragma once

#include <string>
#include <string_view>

namespace zelm {

// Strict UTF-8 handling for bytes that come from databases and archives we
// do not control. Overlong forms, surrogates and values above U+10FFFF are
// invalid.
class Utf8 {
public:
    // Appends the scalars of `bytes` to `out` (when given); false at the
    // first invalid sequence.
    static bool decode(std::string_view bytes, std::u32string *out = nullptr);
    static bool isValid(std::string_view bytes) { return decode(bytes); }
    // Each maximal invalid subpart becomes U+FFFD, so the text can always be
    // written as JSON.
    static std::string repair(std::string_view bytes);
    static void appendScalar(std::string &out, char32_t scalar);
};

} // namespace zelm

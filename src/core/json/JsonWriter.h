#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelm {

// Compact JSON text writer. Members are written in the order the caller
// writes them; the caller decides about sorting.
class JsonWriter {
public:
    struct Options {
        // "/" as "\/", as the platform's default encoders write it.
        bool escapeSlashes = true;
        // Whole doubles keep a ".0" so a reader can tell them from integers.
        bool markWholeDoubles = false;
    };

    JsonWriter() = default;
    explicit JsonWriter(Options options) : m_options(options) {}

    void null();
    void boolean(bool value);
    void integer(std::int64_t value);
    // Returns false (writing nothing) for a non-finite value, which JSON
    // cannot hold.
    [[nodiscard]] bool number(double value);
    void string(std::string_view utf8);

    void beginObject();
    void key(std::string_view utf8);
    void endObject();
    void beginArray();
    void endArray();

    // Inserts already-encoded JSON text as one value.
    void raw(std::string_view json);

    const std::string &text() const { return m_out; }
    std::string take() { return std::move(m_out); }
    void reserve(std::size_t n) { m_out.reserve(n); }

    static void appendEscaped(std::string &out, std::string_view utf8, bool escapeSlashes = true);
    static void appendNumber(std::string &out, double value, bool markWhole = false);

private:
    void separate();

    Options m_options;
    std::string m_out;
    // One entry per open container: whether it already holds a value.
    std::vector<bool> m_hasValue;
    bool m_afterKey = false;
};

} // namespace zelm

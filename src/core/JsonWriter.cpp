/*
 * Builds JSON text by appending to one string in a single pass. The m_hasValue stack keeps a flag
 * for each open container, telling whether the next entry needs a comma, and m_afterKey marks that
 * a value completes a member. Callers must balance begin and end calls and call key() only inside
 * an object; neither is checked.
 */
#include "core/JsonWriter.h"

#include <charconv>
#include <cmath>

namespace zelm {

void JsonWriter::separate()
{
    // key() has already written any comma, so the value after it adds none: in {"a":1,"b":2} the
    // comma comes from key("b").
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_hasValue.empty()) {
        if (m_hasValue.back())
            m_out.push_back(',');
        m_hasValue.back() = true;
    }
}

void JsonWriter::null()
{
    separate();
    m_out.append("null");
}

void JsonWriter::boolean(bool value)
{
    separate();
    m_out.append(value ? "true" : "false");
}

void JsonWriter::integer(std::int64_t value)
{
    separate();
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    m_out.append(buf, res.ptr);
}

bool JsonWriter::number(double value)
{
    // Rejected before separate(), so neither the text nor the comma state changes; after a key,
    // the caller still owes a value.
    if (!std::isfinite(value))
        return false;
    separate();
    appendNumber(m_out, value, m_options.markWholeDoubles);
    return true;
}

void JsonWriter::appendNumber(std::string &out, double value, bool markWhole)
{
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    out.append(text);
    // With markWhole, 3 becomes 3.0, while 0.5 and 1e+30 already read as floating point and stay
    // as they are.
    if (markWhole && text.find_first_of(".eE") == std::string_view::npos)
        out.append(".0");
}

void JsonWriter::string(std::string_view utf8)
{
    separate();
    appendEscaped(m_out, utf8, m_options.escapeSlashes);
}

void JsonWriter::appendEscaped(std::string &out, std::string_view s, bool escapeSlashes)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    // Plain bytes are copied in runs: for a"b the quote flushes a, writes its escape and starts a
    // new run at b.
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const char *esc = nullptr;
        switch (c) {
        case '"': esc = "\\\""; break;
        case '\\': esc = "\\\\"; break;
        case '\n': esc = "\\n"; break;
        case '\r': esc = "\\r"; break;
        case '\t': esc = "\\t"; break;
        case '\b': esc = "\\b"; break;
        case '\f': esc = "\\f"; break;
        case '/':
            if (escapeSlashes)
                esc = "\\/";
            break;
        default: break;
        }
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 sequences whole.
        if (!esc && c >= 0x20)
            continue;
        out.append(s.data() + runStart, i - runStart);
        runStart = i + 1;
        if (esc) {
            out.append(esc);
        } else {
            const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(u, 6);
        }
    }
    out.append(s.data() + runStart, s.size() - runStart);
    out.push_back('"');
}

void JsonWriter::beginObject()
{
    separate();
    m_out.push_back('{');
    m_hasValue.push_back(false);
}

void JsonWriter::key(std::string_view utf8)
{
    if (m_hasValue.back())
        m_out.push_back(',');
    m_hasValue.back() = true;
    appendEscaped(m_out, utf8, m_options.escapeSlashes);
    m_out.push_back(':');
    m_afterKey = true;
}

void JsonWriter::endObject()
{
    m_hasValue.pop_back();
    m_out.push_back('}');
}

void JsonWriter::beginArray()
{
    separate();
    m_out.push_back('[');
    m_hasValue.push_back(false);
}

void JsonWriter::endArray()
{
    m_hasValue.pop_back();
    m_out.push_back(']');
}

void JsonWriter::raw(std::string_view json)
{
    // The text is not checked; it must be one complete JSON value.
    separate();
    m_out.append(json);
}

} // namespace zelm

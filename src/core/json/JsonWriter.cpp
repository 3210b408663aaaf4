/*
 * Appends JSON text to one string, placing commas itself. Value methods call separate() before
 * writing; it uses m_hasValue for the innermost container and m_afterKey for a value whose key has
 * just been written. Begin and end calls must pair up, and inside an object each value must follow
 * key().
 */
#include "core/json/JsonWriter.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace zelm {

void JsonWriter::separate()
{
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
    // Tested before separate(), so a refused value adds no comma and leaves the state as it was.
    if (!std::isfinite(value))
        return false;
    separate();
    appendNumber(m_out, value, m_options.markWholeDoubles);
    return true;
}

// Shortest round-trip digits laid out as JavaScript prints numbers: plain
// decimals from 1e-7 up to 1e21 (so millisecond timestamps stay readable),
// exponent form outside that range.
void JsonWriter::appendNumber(std::string &out, double value, bool markWhole)
{
    // Negative zero also compares equal to 0, so its sign is dropped.
    if (value == 0) {
        out.append(markWhole ? "0.0" : "0");
        return;
    }
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::size_t pos = 0;
    if (sci[0] == '-') {
        out.push_back('-');
        pos = 1;
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (std::size_t i = pos; i < e; ++i) {
        if (sci[i] != '.')
            digits.push_back(sci[i]);
    }
    int exp10 = 0;
    // from_chars rejects a leading plus, so it is skipped; a minus is kept.
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
    const int k = static_cast<int>(digits.size());
    // n is where the decimal point falls, counted from the first digit. 1234.5 is 1.2345e+03:
    // digits 12345, k = 5, n = 4, so the second branch splits it into 1234 and 5. 1500 gives
    // digits 15 and n = 4, so the first branch pads two zeros. 0.00025 gives digits 25 and n = -3,
    // so three zeros follow the point.
    const int n = exp10 + 1;
    bool whole = false;
    if (k <= n && n <= 21) {
        out.append(digits);
        out.append(static_cast<std::size_t>(n - k), '0');
        whole = true;
    } else if (0 < n && n <= 21) {
        out.append(digits, 0, static_cast<std::size_t>(n));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-n), '0');
        out.append(digits);
    } else {
        out.push_back(digits[0]);
        if (k > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(n - 1 < 0 ? '-' : '+');
        out.append(std::to_string(std::abs(n - 1)));
    }
    // The other layouts already hold a point or an exponent, which sets them apart from an
    // integer: 1e21 prints as 1e+21.
    if (markWhole && whole)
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
        // Bytes from 0x20 up, UTF-8 sequences included, stay in the current run, which is copied
        // in one piece when an escape or the end is reached.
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
    // The comma, if due, belongs to the enclosing container, so this runs before the new entry is
    // pushed.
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
    separate();
    m_out.append(json);
}

} // namespace zelm

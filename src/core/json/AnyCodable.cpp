/*
 * Turns JSON text into a tree of AnyCodable values and writes such a tree back. fromJson() parses
 * with a simdjson parser kept per thread, retries with widened integer literals only when a number
 * was rejected, and lets AnyCodableParser copy everything out, so the result does not depend on
 * the parser. Encoding walks the tree through JsonWriter and carries a path that tells an error
 * where it happened.
 */
#include "core/json/AnyCodable.h"

#include "core/json/JsonWriter.h"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cxxabi.h>
#include <limits>
#include <optional>
#include <vector>

namespace zelm {

const AnyCodable AnyCodable::null{};

std::optional<std::int64_t> AnyCodable::integer() const
{
    if (auto *v = std::get_if<std::int64_t>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<double> AnyCodable::doubleValue() const
{
    if (auto *v = std::get_if<double>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<double> AnyCodable::number() const
{
    if (auto *v = std::get_if<double>(&m_value))
        return *v;
    // Integers beyond 2^53 may be rounded here: 9007199254740993 comes back as 9007199254740992.
    if (auto *v = std::get_if<std::int64_t>(&m_value))
        return static_cast<double>(*v);
    return std::nullopt;
}

std::optional<bool> AnyCodable::boolean() const
{
    if (auto *v = std::get_if<bool>(&m_value))
        return *v;
    return std::nullopt;
}

// Null means that this is no object or has no such member; a member holding JSON null still gives
// a pointer. The pointer leads into this value's own tree and must not outlive it.
const AnyCodable *AnyCodable::find(std::string_view key) const
{
    const Object *obj = object();
    if (!obj)
        return nullptr;
    auto it = obj->find(key);
    return it == obj->end() ? nullptr : &it->second;
}

std::string AnyCodable::unsupportedTypeName() const
{
    auto *u = std::get_if<Unsupported>(&m_value);
    if (!u)
        return {};
    int status = 0;
    // The demangled name is allocated with malloc, hence the free() below, which also accepts the
    // null left by a failure. In that case the raw type name is returned.
    char *demangled = abi::__cxa_demangle(u->typeName.c_str(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : u->typeName;
    std::free(demangled);
    return name;
}

const char *AnyCodable::jsonTypeName() const
{
    switch (kind()) {
    case Kind::Null: return "null";
    case Kind::Integer:
    case Kind::Double: return "number";
    case Kind::String: return "string";
    case Kind::Bool: return "bool";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
    case Kind::Unsupported: return "unsupported value";
    }
    return "?";
}

namespace {

// Keeps one parser per thread, but not the buffers of a rare huge message:
// past this size they go back to the allocator once the value is built.
constexpr std::size_t keptParserCapacity = 1024 * 1024;

// Parsed elements point into this parser's buffers, so the next parse on the same thread
// invalidates them.
simdjson::dom::parser &threadParser()
{
    thread_local simdjson::dom::parser parser;
    return parser;
}

// simdjson refuses an integer literal outside the 64-bit range, yet it is
// JSON: a float64 printed without a fraction, as JavaScript writes -2^63
// ("-9223372036854776000"). Such literals get a ".0" so that simdjson reads
// them as doubles; `wide` receives their positions among the text's numbers
// (in document order), so they stay doubles. Empty when there is none.
std::optional<std::string> widenIntegerLiterals(std::string_view json, std::vector<std::size_t> &wide)
{
    std::string out;
    // `copied` marks how far the input has already gone into `out`; `ordinal` counts numbers and
    // has to stay in step with the count in AnyCodableParser::build().
    std::size_t copied = 0;
    std::size_t ordinal = 0;
    std::size_t i = 0;
    while (i < json.size()) {
        const char c = json[i];
        if (c == '"') {
            // Strings are skipped so that digits inside them are not counted. A backslash takes
            // the next character with it, so an escaped quote does not end the string.
            for (++i; i < json.size() && json[i] != '"'; ++i) {
                if (json[i] == '\\')
                    ++i;
            }
            ++i;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        bool integral = true;
        // strchr() also finds the terminating zero of its list, so a zero byte in the input has to
        // be ruled out first.
        while (i < json.size() && json[i] != '\0' && std::strchr("0123456789+-.eE", json[i])) {
            if (json[i] == '.' || json[i] == 'e' || json[i] == 'E')
                integral = false;
            ++i;
        }
        const std::string_view token = json.substr(start, i - start);
        const bool negative = token.front() == '-';
        const std::string_view digits = token.substr(negative ? 1 : 0);
        // The largest magnitudes a 64-bit integer holds, signed below zero
        // and unsigned above.
        const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
        // With equal lengths, comparing the digits as text gives the numeric order, since JSON
        // allows no leading zeros. 18446744073709551616 has as many digits as the limit and is one
        // larger, so it is outside.
        const bool outside = digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
        if (integral && !digits.empty() && outside) {
            out.append(json.substr(copied, i - copied));
            out.append(".0");
            copied = i;
            wide.push_back(ordinal);
        }
        // Every number counts, widened or not: in [1, 99999999999999999999] the second is recorded
        // as position 1.
        ++ordinal;
    }
    if (wide.empty())
        return std::nullopt;
    out.append(json.substr(copied));
    return out;
}

} // namespace

// Builds values straight from the parser's tape.
class AnyCodableParser {
public:
    // `wide`: positions among the numbers of integer literals that were out
    // of range (see widenIntegerLiterals), which stay doubles.
    AnyCodableParser(AnyCodable::Numbers numbers, const std::vector<std::size_t> *wide)
        : m_numbersRead(numbers), m_wide(wide)
    {
    }

    AnyCodable build(simdjson::dom::element e)
    {
        using T = simdjson::dom::element_type;
        AnyCodable out;
        switch (e.type()) {
        case T::NULL_VALUE: break;
        case T::BOOL: out.m_value.emplace<bool>(bool(e.get_bool().value_unsafe())); break;
        case T::INT64:
            ++m_numbers;
            out.m_value.emplace<std::int64_t>(e.get_int64().value_unsafe());
            break;
        case T::UINT64:
            ++m_numbers;
            // Above the 64-bit signed range: only a double can hold it.
            out.m_value.emplace<double>(static_cast<double>(e.get_uint64().value_unsafe()));
            break;
        case T::DOUBLE: {
            // isWide() must stay first in the condition below, so that the counter moves on
            // whatever the mode. The upper bound is exclusive because 2^63 does not fit a signed
            // 64-bit integer and casting it would be undefined.
            const double d = e.get_double().value_unsafe();
            // Platform: a number that reads as a 64-bit integer is one,
            // whatever its spelling ("3.0", "1e2"); everything else stays a
            // double.
            if (!isWide(m_numbers++) && m_numbersRead == AnyCodable::Numbers::Platform && std::trunc(d) == d &&
                d >= -9223372036854775808.0 && d < 9223372036854775808.0)
                out.m_value.emplace<std::int64_t>(static_cast<std::int64_t>(d));
            else
                out.m_value.emplace<double>(d);
            break;
        }
        case T::STRING: {
            std::string_view s = e.get_string().value_unsafe();
            out.m_value.emplace<std::string>(s);
            break;
        }
        case T::ARRAY: {
            simdjson::dom::array arr = e.get_array().value_unsafe();
            auto &vec = out.m_value.emplace<AnyCodable::Array>();
            vec.reserve(arr.size());
            // The recursion is bounded by simdjson's own nesting limit, which makes parse() fail
            // on deeper input.
            for (simdjson::dom::element child : arr)
                vec.push_back(build(child));
            break;
        }
        case T::OBJECT: {
            auto &obj = out.m_value.emplace<AnyCodable::Object>();
            auto hint = obj.end();
            simdjson::dom::object members = e.get_object().value_unsafe();
            for (simdjson::dom::key_value_pair field : members) {
                // Duplicate members: the last one wins.
                hint = obj.insert_or_assign(hint, std::string(field.key), build(field.value));
                // Pointing just past the last insertion makes members that arrive in key order
                // cheap to add; any other order works too, only slower.
                ++hint;
            }
            break;
        }
        }
        return out;
    }

private:
    // Needed for literals like -9223372036854776000, which rounds to exactly -2^63 and would pass
    // the range test in build() as an integer. The binary search relies on the positions having
    // been recorded in ascending order.
    bool isWide(std::size_t ordinal) const
    {
        return m_wide && std::binary_search(m_wide->begin(), m_wide->end(), ordinal);
    }

    AnyCodable::Numbers m_numbersRead;
    const std::vector<std::size_t> *m_wide;
    // Runs on through the whole document, so each document needs a fresh AnyCodableParser.
    std::size_t m_numbers = 0;
};

std::size_t jsonParserCapacity() noexcept { return threadParser().capacity(); }

AnyCodable AnyCodable::fromJson(std::string_view json, Numbers numbers)
{
    simdjson::dom::parser &parser = threadParser();
    // Runs on every way out, also when an error is thrown, and only after the returned value has
    // been built, as dropping the parser earlier would leave `root` dangling.
    struct Release {
        simdjson::dom::parser &parser;
        ~Release()
        {
            if (parser.capacity() > keptParserCapacity)
                parser = simdjson::dom::parser();
        }
    } release{parser};

    simdjson::dom::element root;
    // The last argument lets simdjson copy the input when needed: it reads some bytes past the
    // end, and a string_view does not promise that they exist.
    auto error = parser.parse(json.data(), json.size(), true).get(root);
    std::vector<std::size_t> wide;
    if (error == simdjson::NUMBER_ERROR) {
        if (const auto widened = widenIntegerLiterals(json, wide)) {
            // `root` refers to the parser's buffers, not to `widened`, which may therefore go out
            // of scope. If this second parse fails as well, the first error is the one reported.
            if (!parser.parse(widened->data(), widened->size(), true).get(root))
                error = simdjson::SUCCESS;
        }
    }
    if (error) {
        throw coding::DecodingError(coding::DecodingError::Kind::DataCorrupted, {},
                                    std::string("The given data was not valid JSON: ") +
                                        simdjson::error_message(error));
    }
    return AnyCodableParser(numbers, wide.empty() ? nullptr : &wide).build(root);
}

void AnyCodable::encode(JsonWriter &writer, coding::Path &path) const
{
    switch (kind()) {
    case Kind::Null: writer.null(); return;
    case Kind::Integer: writer.integer(std::get<std::int64_t>(m_value)); return;
    case Kind::Double:
        if (!writer.number(std::get<double>(m_value)))
            coding::throwEncoding(path, "Unable to encode a non-finite Double in JSON");
        return;
    case Kind::String: writer.string(std::get<std::string>(m_value)); return;
    case Kind::Bool: writer.boolean(std::get<bool>(m_value)); return;
    case Kind::Array: {
        writer.beginArray();
        std::int64_t i = 0;
        for (const auto &e : std::get<Array>(m_value)) {
            // An array step in the path has an empty key and its index; an object step below has
            // its key and -1.
            path.push_back({{}, i++});
            e.encode(writer, path);
            path.pop_back();
        }
        writer.endArray();
        return;
    }
    case Kind::Object: {
        writer.beginObject();
        for (const auto &[k, v] : std::get<Object>(m_value)) {
            writer.key(k);
            path.push_back({k, -1});
            v.encode(writer, path);
            path.pop_back();
        }
        writer.endObject();
        return;
    }
    // fromJson() does not produce this kind, so a tree that came from JSON text cannot end here.
    case Kind::Unsupported: coding::throwEncoding(path, "Unsupported type in AnyCodable");
    }
}

// Throws if the tree holds a non-finite double or an unsupported value; no partial text is
// returned.
std::string AnyCodable::toJson() const
{
    JsonWriter writer;
    coding::Path path;
    encode(writer, path);
    return writer.take();
}

} // namespace zelm

/*
 * Works out what each typed call should send and get back, by reading schema.json rather than the
 * generated call table. The schema is parsed once, on first use, and the function list and enum
 * values are built from it and kept for the rest of the run, so references and pointers to them
 * stay valid and calls need no set order. Argument expectations are built type by type from that
 * list, and answers from the result type in the same way. Records are the exception: their samples
 * and encoding come from the generated types.
 */
#include "ProbeExpectations.h"

#include "backend/api/ApiTypes.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zelm::api::testing {

namespace {

AnyCodable readSchema()
{
    std::ifstream in(ZELM_API_SCHEMA);
    std::stringstream text;
    text << in.rdbuf();
    return AnyCodable::fromJson(text.str());
}

const AnyCodable &schema()
{
    static const AnyCodable s = readSchema();
    return s;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// Turns "String?" or " String ? " into "String". The second trim removes spaces that stood before
// the question mark.
std::string stripOptional(std::string_view t)
{
    t = trim(t);
    if (!t.empty() && t.back() == '?')
        t.remove_suffix(1);
    return std::string(trim(t));
}

// Returns null when the name isn't an enum, and callers use that as their test for one. The
// pointer leads into a static map and stays valid.
const std::vector<std::string> *enumRawValues(const std::string &name)
{
    static const std::map<std::string, std::vector<std::string>> enums = [] {
        std::map<std::string, std::vector<std::string>> out;
        for (const auto &e : *schema().find("enums")->array()) {
            std::vector<std::string> raws;
            // The raw value is the second element of each case. List order is kept, because probes
            // and answers pick the first or last one.
            for (const auto &c : *e.find("cases")->array())
                raws.push_back(*(*c.array())[1].string());
            out.emplace(*e.find("name")->string(), std::move(raws));
        }
        return out;
    }();
    auto it = enums.find(name);
    return it == enums.end() ? nullptr : &it->second;
}

// A record's own encoding of its example with every field, or with the
// required ones only.
AnyCodable recordSample(const std::string &name, bool full)
{
    const GeneratedTypeInfo *info = findGeneratedType(name);
    // Catches type names that no branch of probeValue recognised; without the throw they would go
    // on as a null pointer.
    if (!info || info->isEnum)
        throw std::logic_error("not a record: " + name);
    const auto sample = AnyCodable::fromJson(full ? info->fullSample : info->requiredSample);
    // Decoding and encoding the sample puts the expectation in the form that the record's own
    // encoder produces.
    return AnyCodable::fromJson(info->roundTrip(sample));
}

bool isMap(std::string_view t)
{
    return t.front() == '[' && t.find(':') != std::string_view::npos;
}

// Rich values carry the argument's name or position, so that two swapped arguments of the same
// type show up: the Double at index 2 is 1.5 + 2 = 3.5. Edge values are empty collections, 0,
// false, null, the first enum value or a record with only its required fields.
AnyCodable probeValue(const std::string &type, const std::string &name, std::size_t index, bool rich)
{
    if (type.front() == '[') {
        // Drops the brackets, "[String: AnyCodable]" giving "String: AnyCodable". The type must
        // come without its "?", or the closing bracket would be left in the body.
        const std::string body(trim(std::string_view(type).substr(1, type.size() - 2)));
        if (isMap(type)) {
            if (!rich)
                return AnyCodable(AnyCodable::Object{});
            // Only the part after the colon matters: a map of AnyCodable is given mixed values,
            // any other map strings.
            const bool ofAny = stripOptional(body.substr(body.find(':') + 1)) == "AnyCodable";
            return AnyCodable::fromJson(ofAny ? R"({"a":null,"b":[1]})" : R"({"a":"1","b":"2"})");
        }
        if (!rich)
            return AnyCodable(AnyCodable::Array{});
        if (body == "String")
            return AnyCodable(AnyCodable::Array{AnyCodable(name + "-a"), AnyCodable(name + "-b")});
        if (body == "AnyCodable")
            return AnyCodable::fromJson(R"([1,"x",null,{"k":false}])");
        return AnyCodable(AnyCodable::Array{recordSample(body, true), recordSample(body, false)});
    }
    if (type == "String")
        return AnyCodable(rich ? name + "-v" : name);
    if (type == "Double")
        return AnyCodable(rich ? 1.5 + double(index) : 0.0);
    if (type == "Bool")
        return AnyCodable(rich);
    if (type == "AnyCodable")
        return rich ? AnyCodable::fromJson("{\"" + name + "\":[1,2.5,\"x\",true,null]}") : AnyCodable::null;
    // Has to stand before the record fallback, since recordSample throws for enums.
    if (const auto *raws = enumRawValues(type))
        return AnyCodable(rich ? raws->back() : raws->front());
    return recordSample(type, rich);
}

} // namespace

const std::vector<ListedFunction> &listedFunctions()
{
    static const std::vector<ListedFunction> functions = [] {
        std::vector<ListedFunction> out;
        for (const auto &f : *schema().find("functions")->array()) {
            ListedFunction lf;
            lf.path = *f.find("path")->string();
            lf.kind = *f.find("kind")->string();
            for (const auto &a : *f.find("arguments")->array()) {
                const auto &parts = *a.array();
                const std::string text = *parts[1].string();
                // "[String]?" is stored as type "[String]" with optional set. The third element is
                // there only for some arguments, hence the size check before it is read.
                lf.arguments.push_back({*parts[0].string(), stripOptional(text), text.back() == '?',
                                        parts.size() > 2 && *parts[2].string() == "secret"});
            }
            // A result that isn't a string leaves lf.result empty, meaning that the function has
            // none.
            if (const std::string *r = f.find("result")->string())
                lf.result = *r;
            out.push_back(std::move(lf));
        }
        return out;
    }();
    return functions;
}

// Throws instead of returning a fallback, so a test that names a path no longer listed fails at
// once.
const ListedFunction &listedFunction(std::string_view path)
{
    for (const auto &f : listedFunctions()) {
        if (f.path == path)
            return f;
    }
    throw std::logic_error("not listed: " + std::string(path));
}

std::string methodNameFor(std::string_view path)
{
    const auto colon = path.find(':');
    const std::string_view module = path.substr(0, colon);
    const std::string_view function = path.substr(colon + 1);
    std::string out;
    std::string piece;
    bool first = true;
    // Ends the current piece. Empty pieces are skipped, which also keeps piece[0] valid.
    // "sessions_v2/actions" gives sessions, V2 and Actions, with only the first left without a
    // capital.
    auto flush = [&] {
        if (piece.empty())
            return;
        for (auto &c : piece)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (!first)
            piece[0] = char(std::toupper(static_cast<unsigned char>(piece[0])));
        out += piece;
        piece.clear();
        first = false;
    };
    for (char c : module) {
        if (c == '/' || c == '_')
            flush();
        else
            piece.push_back(c);
    }
    // No separator follows the last piece, so it has to be added here.
    flush();
    std::string fn(function);
    // Only the first letter changes; the function name keeps its other capitals, unlike the module
    // pieces.
    fn[0] = char(std::toupper(static_cast<unsigned char>(fn[0])));
    return out + fn;
}

std::optional<AnyCodable::Object> expectedArguments(const ListedFunction &f, ProbeMode mode)
{
    if (f.arguments.empty()) {
        // A query without arguments and a mutation or action without them differ: the latter two
        // still send an empty object.
        if (f.kind == "query")
            return std::nullopt;
        return AnyCodable::Object{};
    }
    AnyCodable::Object out;
    for (std::size_t i = 0; i < f.arguments.size(); ++i) {
        const auto &a = f.arguments[i];
        if (mode == ProbeMode::RequiredRich && a.optional)
            continue;
        // The index is the position in the full list, so an argument keeps the same rich value
        // whether or not optional ones before it were skipped.
        out.emplace(a.name, probeValue(a.type, a.name, i, mode != ProbeMode::AllEdge));
    }
    return out;
}

// The "?" is dropped first, so an optional result is answered with a value and not with null.
// Arrays get one element, made by the same function: "[Bool]" gives [true].
AnyCodable answerFor(const std::string &resultType)
{
    const std::string t = stripOptional(resultType);
    if (t.front() == '[')
        return AnyCodable(AnyCodable::Array{answerFor(t.substr(1, t.size() - 2))});
    if (t == "AnyCodable")
        return AnyCodable::fromJson(R"({"answer":[1,"x",{"n":null}]})");
    if (t == "String")
        return AnyCodable("answer");
    if (t == "Bool")
        return AnyCodable(true);
    if (t == "Double")
        return AnyCodable(2.5);
    if (const auto *raws = enumRawValues(t))
        return AnyCodable(raws->back());
    return AnyCodable::fromJson(findGeneratedType(t)->fullSample);
}

// Records go through their own decoding and encoding, as the client's result would; for other
// types the answer itself is what should come back.
std::string expectedResultJson(const std::string &resultType)
{
    const std::string t = stripOptional(resultType);
    if (t.front() == '[')
        return "[" + expectedResultJson(t.substr(1, t.size() - 2)) + "]";
    if (findGeneratedType(t) && !findGeneratedType(t)->isEnum)
        return canonicalJson(recordSample(t, true));
    return canonicalJson(answerFor(t));
}

// Each wrong answer misses by kind, a number for String or an array for a record, except for
// enums: there the JSON kind is right and only the raw value is unknown.
std::optional<AnyCodable> wrongAnswerFor(const std::string &resultType)
{
    const std::string t = stripOptional(resultType);
    if (t == "AnyCodable")
        return std::nullopt;
    if (t == "String")
        return AnyCodable(7.0);
    if (t.front() == '[' || t == "Bool" || t == "Double")
        return AnyCodable("not this kind");
    if (enumRawValues(t))
        return AnyCodable("no such raw value");
    return AnyCodable(AnyCodable::Array{});
}

std::string canonicalJson(const AnyCodable &value)
{
    // The extra parse gives a value built in code the same form as one read from text, so the two
    // can be compared as strings.
    return AnyCodable::fromJson(value.toJson()).toJson();
}

std::string canonicalJsonText(std::string_view json)
{
    return canonicalJson(AnyCodable::fromJson(json));
}

} // namespace zelm::api::testing

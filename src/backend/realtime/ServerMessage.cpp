/*
 * Turns the server's JSON text into a typed ServerMessage, checking each field it reads on the
 * way. decodeServerMessage parses the text and decodeServerMessageValue picks a decoder by the
 * type field; the small helpers below fetch and check single fields. A field that fails its check
 * ends the whole decode with a ProtocolError, so a caller never gets a half-filled message. The
 * functions keep no state between calls; joining the parts of a TransitionChunk is left to the
 * caller.
 */
#include "backend/realtime/ServerMessage.h"

#include "backend/realtime/ProtocolError.h"
#include "backend/realtime/WireValue.h"

#include <limits>

namespace zelm::realtime {

namespace {

// Error texts name the message type and the field, never a value.
[[noreturn]] void fail(std::string_view where, std::string_view what)
{
    throw ProtocolError(std::string(where) + ": " + std::string(what));
}

const AnyCodable::Object &asObject(const AnyCodable &v, std::string_view where)
{
    const auto *obj = v.object();
    if (!obj)
        fail(where, "expected an object");
    return *obj;
}

// Returns null only when the key is absent. A key that holds JSON null gives a pointer to a null
// value, so callers that treat both alike also test isNull(). The pointer refers into obj and must
// not outlive it.
const AnyCodable *member(const AnyCodable::Object &obj, std::string_view key)
{
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &it->second;
}

// Checks presence only: a field holding JSON null passes here and is left to the type check of the
// caller.
const AnyCodable &required(const AnyCodable::Object &obj, std::string_view key, std::string_view where)
{
    const AnyCodable *v = member(obj, key);
    if (!v)
        fail(where, "missing field " + std::string(key));
    return *v;
}

std::uint32_t u32(const AnyCodable &v, std::string_view where, std::string_view key)
{
    const auto i = v.integer();
    // The range is checked before the cast, which would otherwise wrap: 4294967295 passes, while
    // 4294967296 would become 0 and -1 would become 4294967295.
    if (!i || *i < 0 || *i > std::numeric_limits<std::uint32_t>::max())
        fail(where, std::string(key) + " must be an unsigned 32-bit integer");
    return static_cast<std::uint32_t>(*i);
}

std::uint32_t requiredU32(const AnyCodable::Object &obj, std::string_view key, std::string_view where)
{
    return u32(required(obj, key, where), where, key);
}

std::string requiredString(const AnyCodable::Object &obj, std::string_view key, std::string_view where)
{
    const std::string *s = required(obj, key, where).string();
    if (!s)
        fail(where, std::string(key) + " must be a string");
    return *s;
}

// Timestamps travel as encoded strings, so a plain JSON number is refused. A decoding failure is
// rethrown as ProtocolError, which leaves callers one error type to handle for a malformed
// message.
std::uint64_t timestamp(const AnyCodable &v, std::string_view where, std::string_view key)
{
    const std::string *s = v.string();
    if (!s)
        fail(where, std::string(key) + " must be an encoded timestamp");
    try {
        return decodeU64(*s);
    } catch (const WireFormatError &) {
        fail(where, std::string(key) + " is not a valid encoded timestamp");
    }
}

// Converts a value from its wire form, again turning WireFormatError into ProtocolError, here with
// the converter's own text after the field name.
AnyCodable wireValue(const AnyCodable &v, std::string_view where, std::string_view key)
{
    try {
        return fromWireValue(v);
    } catch (const WireFormatError &e) {
        fail(where, std::string(key) + ": " + e.what());
    }
}

std::vector<std::string> logLines(const AnyCodable::Object &obj, std::string_view where)
{
    std::vector<std::string> out;
    const AnyCodable *v = member(obj, "logLines");
    // Absent and null both mean no lines. Any other non-array, or a single entry that is not a
    // string, fails the message.
    if (!v || v->isNull())
        return out;
    const auto *arr = v->array();
    if (!arr)
        fail(where, "logLines must be an array");
    out.reserve(arr->size());
    for (const auto &line : *arr) {
        const std::string *s = line.string();
        if (!s)
            fail(where, "logLines must hold strings");
        out.push_back(*s);
    }
    return out;
}

// An absent or null journal gives nullopt, while an empty string is kept as a present journal.
std::optional<std::string> journal(const AnyCodable::Object &obj, std::string_view where)
{
    const AnyCodable *v = member(obj, "journal");
    if (!v || v->isNull())
        return std::nullopt;
    const std::string *s = v->string();
    if (!s)
        fail(where, "journal must be a string or null");
    return *s;
}

std::optional<AnyCodable> errorData(const AnyCodable::Object &obj, std::string_view where)
{
    const AnyCodable *v = member(obj, "errorData");
    // The null test looks at the raw field before wire decoding, so an explicit null is reported
    // as no data rather than as a null value.
    if (!v || v->isNull())
        return std::nullopt;
    return wireValue(*v, where, "errorData");
}

StateVersion stateVersion(const AnyCodable &v, std::string_view where)
{
    const auto &obj = asObject(v, where);
    StateVersion out;
    out.querySet = requiredU32(obj, "querySet", where);
    out.identity = requiredU32(obj, "identity", where);
    out.ts = timestamp(required(obj, "ts", where), where, "ts");
    return out;
}

// Decodes one entry of a Transition. Until the type is known, errors name the list; after that
// they name the specific modification.
StateModification modification(const AnyCodable &v)
{
    constexpr std::string_view where = "Transition.modifications";
    const auto &obj = asObject(v, where);
    const std::string type = requiredString(obj, "type", where);
    if (type == "QueryUpdated") {
        QueryUpdated m;
        m.queryId = requiredU32(obj, "queryId", "QueryUpdated");
        m.value = wireValue(required(obj, "value", "QueryUpdated"), "QueryUpdated", "value");
        m.logLines = logLines(obj, "QueryUpdated");
        m.journal = journal(obj, "QueryUpdated");
        return m;
    }
    if (type == "QueryFailed") {
        QueryFailed m;
        m.queryId = requiredU32(obj, "queryId", "QueryFailed");
        m.errorMessage = requiredString(obj, "errorMessage", "QueryFailed");
        m.errorData = errorData(obj, "QueryFailed");
        m.logLines = logLines(obj, "QueryFailed");
        m.journal = journal(obj, "QueryFailed");
        return m;
    }
    if (type == "QueryRemoved")
        return QueryRemoved{requiredU32(obj, "queryId", "QueryRemoved")};
    // An unknown modification fails the whole Transition, unlike an unknown message type, which
    // decodes to UnknownMessage. Skipping it would hand on an end version whose changes are
    // incomplete.
    fail(where, "unknown modification type");
}

Transition transition(const AnyCodable::Object &obj)
{
    constexpr std::string_view where = "Transition";
    Transition t;
    t.startVersion = stateVersion(required(obj, "startVersion", where), "Transition.startVersion");
    t.endVersion = stateVersion(required(obj, "endVersion", where), "Transition.endVersion");
    const auto *mods = required(obj, "modifications", where).array();
    if (!mods)
        fail(where, "modifications must be an array");
    t.modifications.reserve(mods->size());
    // The server's order is kept, and one bad entry discards the entire list.
    for (const auto &m : *mods)
        t.modifications.push_back(modification(m));
    return t;
}

// Shared decoder for both response types. isMutation is an ordinary runtime argument, so the ts
// assignment is compiled for each Response, and both types need a ts member even though actions
// never have it set here.
template <class Response>
Response functionResponse(const AnyCodable::Object &obj, std::string_view where, bool isMutation)
{
    Response r;
    r.requestId = requiredU32(obj, "requestId", where);
    const auto success = required(obj, "success", where).boolean();
    if (!success)
        fail(where, "success must be a boolean");
    r.success = *success;
    r.logLines = logLines(obj, where);
    const AnyCodable *result = member(obj, "result");
    if (r.success) {
        // A success may omit result; r.result then keeps its default.
        if (result)
            r.result = wireValue(*result, where, "result");
        // A successful mutation must carry its commit timestamp. For a failed one ts is neither
        // required nor read.
        if (isMutation)
            r.ts = timestamp(required(obj, "ts", where), where, "ts");
    } else {
        // On failure the same result field holds the error message as a plain string, so it is not
        // wire-decoded. Absent and non-string results are refused alike.
        const std::string *message = result ? result->string() : nullptr;
        if (!message)
            fail(where, "a failure must carry its message in result");
        r.errorMessage = *message;
        r.errorData = errorData(obj, where);
    }
    return r;
}

} // namespace

// Dispatches on the type field, which must be a string. Fields that a decoder does not ask for are
// ignored.
ServerMessage decodeServerMessageValue(const AnyCodable &message)
{
    const auto &obj = asObject(message, "message");
    const AnyCodable *typeValue = member(obj, "type");
    const std::string *type = typeValue ? typeValue->string() : nullptr;
    if (!type)
        fail("message", "missing type");
    if (*type == "Transition")
        return transition(obj);
    if (*type == "MutationResponse")
        return functionResponse<MutationResponse>(obj, "MutationResponse", true);
    if (*type == "ActionResponse")
        return functionResponse<ActionResponse>(obj, "ActionResponse", false);
    if (*type == "Ping")
        return Ping{};
    if (*type == "AuthError") {
        AuthError e;
        e.error = requiredString(obj, "error", "AuthError");
        // Both optional fields may be absent or null, which leaves the defaults of AuthError in
        // place; a present value of the wrong type still fails.
        if (const AnyCodable *v = member(obj, "baseVersion"); v && !v->isNull())
            e.baseVersion = u32(*v, "AuthError", "baseVersion");
        if (const AnyCodable *v = member(obj, "authUpdateAttempted"); v && !v->isNull()) {
            const auto b = v->boolean();
            if (!b)
                fail("AuthError", "authUpdateAttempted must be a boolean");
            e.authUpdateAttempted = *b;
        }
        return e;
    }
    if (*type == "FatalError")
        return FatalError{requiredString(obj, "error", "FatalError")};
    if (*type == "TransitionChunk") {
        TransitionChunk c;
        c.chunk = requiredString(obj, "chunk", "TransitionChunk");
        c.partNumber = requiredU32(obj, "partNumber", "TransitionChunk");
        c.totalParts = requiredU32(obj, "totalParts", "TransitionChunk");
        c.transitionId = requiredString(obj, "transitionId", "TransitionChunk");
        // Parts count from zero: with totalParts 3, part numbers 0, 1 and 2 pass and 3 fails.
        if (c.totalParts == 0 || c.partNumber >= c.totalParts)
            fail("TransitionChunk", "partNumber out of range");
        return c;
    }
    // An unrecognised type is not an error here: its name is passed on and the caller decides what
    // to do.
    return UnknownMessage{*type};
}

ServerMessage decodeServerMessage(std::string_view text)
{
    AnyCodable parsed;
    try {
        parsed = AnyCodable::fromJson(text);
    } catch (const coding::DecodingError &) {
        // The parser's own message is dropped, so no piece of the received text reaches the error.
        throw ProtocolError("message: not valid JSON");
    }
    return decodeServerMessageValue(parsed);
}

const char *messageTypeName(const ServerMessage &message)
{
    // Indexed by the variant's active alternative, so the names must stand in the order in which
    // ServerMessage lists its types. Adding or moving an alternative means changing this table
    // too.
    static constexpr const char *names[] = {"Transition", "TransitionChunk", "MutationResponse", "ActionResponse",
                                            "AuthError",  "FatalError",      "Ping",             "Unknown"};
    return names[message.index()];
}

} // namespace zelm::realtime

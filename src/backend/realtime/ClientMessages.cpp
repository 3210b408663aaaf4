/*
 * Renders the messages the client sends as JSON text. Each encoder fills a fresh writer with one
 * object, its "type" first, and takes the text out, so nothing is shared between calls. Mutations
 * and actions have one shape, built by request(), and query additions reuse its path and argument
 * helpers. Versions and ids are written as given, so keeping them consistent is up to the caller.
 */
#include "backend/realtime/ClientMessages.h"

#include "backend/realtime/WireValue.h"
#include "core/json/JsonWriter.h"

namespace zelm::realtime {

namespace {

JsonWriter writer()
{
    JsonWriter w({.escapeSlashes = false});
    w.reserve(128);
    return w;
}

void stringMember(JsonWriter &w, std::string_view key, const QString &value)
{
    w.key(key);
    w.string(value.toStdString());
}

void argsMember(JsonWriter &w, const std::string &argsJson)
{
    w.key("args");
    w.beginArray();
    // Inserted as it stands, so {"a":1} becomes "args":[{"a":1}]; string() would send the object
    // as quoted text instead. The caller must pass valid JSON.
    w.raw(argsJson);
    w.endArray();
}

std::string request(const char *type, RequestId requestId, const QString &udfPath, const std::string &argsJson)
{
    auto w = writer();
    w.beginObject();
    w.key("type");
    w.string(type);
    w.key("requestId");
    w.integer(requestId);
    stringMember(w, "udfPath", udfPath);
    argsMember(w, argsJson);
    w.endObject();
    return w.take();
}

} // namespace

std::string encodeConnect(const ConnectFields &fields)
{
    auto w = writer();
    w.beginObject();
    w.key("type");
    w.string("Connect");
    stringMember(w, "sessionId", fields.sessionId);
    w.key("connectionCount");
    w.integer(fields.connectionCount);
    // This key is present even without a reason, then as null, whereas a missing
    // maxObservedTimestamp drops its key altogether.
    w.key("lastCloseReason");
    if (fields.lastCloseReason)
        w.string(fields.lastCloseReason->toStdString());
    else
        w.null();
    if (fields.maxObservedTimestamp) {
        w.key("maxObservedTimestamp");
        // Sent as text, so that values above 2^53 survive readers that hold JSON numbers as
        // doubles.
        w.string(encodeU64(*fields.maxObservedTimestamp));
    }
    w.key("clientTs");
    w.integer(fields.clientTs);
    w.endObject();
    return w.take();
}

std::string encodeModifyQuerySet(const QuerySetChange &change)
{
    auto w = writer();
    w.beginObject();
    w.key("type");
    w.string("ModifyQuerySet");
    w.key("baseVersion");
    w.integer(change.baseVersion);
    w.key("newVersion");
    w.integer(change.newVersion);
    w.key("modifications");
    w.beginArray();
    for (const auto &m : change.modifications) {
        w.beginObject();
        // The else branch takes whatever is not a QueryAdd for a QueryRemove; a third alternative
        // in the variant would make std::get throw there.
        if (const auto *add = std::get_if<QueryAdd>(&m)) {
            w.key("type");
            w.string("Add");
            w.key("queryId");
            w.integer(add->queryId);
            stringMember(w, "udfPath", add->udfPath);
            argsMember(w, add->argsJson);
            // Without a journal the key is left out, not sent as null.
            if (add->journal) {
                w.key("journal");
                w.string(*add->journal);
            }
        } else {
            w.key("type");
            w.string("Remove");
            w.key("queryId");
            w.integer(std::get<QueryRemove>(m).queryId);
        }
        w.endObject();
    }
    w.endArray();
    w.endObject();
    return w.take();
}

std::string encodeMutation(RequestId requestId, const QString &udfPath, const std::string &argsJson)
{
    return request("Mutation", requestId, udfPath, argsJson);
}

std::string encodeAction(RequestId requestId, const QString &udfPath, const std::string &argsJson)
{
    return request("Action", requestId, udfPath, argsJson);
}

std::string encodeAuthenticate(std::uint32_t baseVersion, const std::optional<QString> &token)
{
    auto w = writer();
    w.beginObject();
    w.key("type");
    w.string("Authenticate");
    w.key("tokenType");
    // Presence decides, not content: a token that is present but empty still goes out as "User"
    // with an empty "value".
    w.string(token ? "User" : "None");
    if (token)
        stringMember(w, "value", *token);
    w.key("baseVersion");
    w.integer(baseVersion);
    w.endObject();
    return w.take();
}

} // namespace zelm::realtime

/*
 * Runs a backend function with one HTTP POST and reads its outcome from the reply. send() writes
 * the request, awaits the HTTP client, parses the body and lets readOutcome() fill in the outcome
 * fields; call() wraps it and turns the result into a value or a ClientError. The members are set
 * at construction and only read afterwards. The HTTP client is held by pointer and must outlive
 * this object.
 */
#include "backend/realtime/ConvexHttpClient.h"

#include "backend/realtime/ClientError.h"
#include "backend/realtime/HttpTransportError.h"
#include "backend/realtime/RealtimeClient.h"
#include "backend/realtime/WireValue.h"
#include "core/json/JsonWriter.h"
#include "core/Logger.h"
#include "platform/HttpClient.h"

#include <utility>

namespace zelm::realtime {

namespace {

const zelm::Logger logger("ConvexHttpClient");

QString endpointFor(ConvexHttpClient::FunctionKind kind)
{
    switch (kind) {
    case ConvexHttpClient::FunctionKind::Query: return QStringLiteral("api/query");
    case ConvexHttpClient::FunctionKind::Mutation: return QStringLiteral("api/mutation");
    case ConvexHttpClient::FunctionKind::Action: return QStringLiteral("api/action");
    }
    return {};
}

// Leaves the response untouched unless the body is an object whose "status" is exactly "success"
// or "error". A body such as {"code": ..., "message": ...} thus keeps hasOutcome false, which
// call() treats as a refused request.
void readOutcome(ConvexHttpClient::Response &response)
{
    const AnyCodable::Object *obj = response.body ? response.body->object() : nullptr;
    if (!obj)
        return;
    auto member = [obj](std::string_view key) -> const AnyCodable * {
        auto it = obj->find(key);
        return it == obj->end() ? nullptr : &it->second;
    };
    const AnyCodable *status = member("status");
    const std::string *statusText = status ? status->string() : nullptr;
    if (!statusText || (*statusText != "success" && *statusText != "error"))
        return;
    response.hasOutcome = true;
    response.success = *statusText == "success";
    if (const AnyCodable *lines = member("logLines"); lines && lines->array()) {
        for (const auto &line : *lines->array()) {
            if (const std::string *s = line.string())
                response.logLines.push_back(*s);
        }
    }
    if (response.success) {
        // A success without "value" is still a success; the value then stays default-constructed.
        if (const AnyCodable *value = member("value"))
            response.value = *value;
        return;
    }
    if (const AnyCodable *message = member("errorMessage"); message && message->string())
        response.errorMessage = *message->string();
    // Null data counts as no data, so call() reports such a failure as a ServerError rather than a
    // ConvexError.
    if (const AnyCodable *data = member("errorData"); data && !data->isNull())
        response.errorData = *data;
}

} // namespace

ConvexHttpClient::ConvexHttpClient(const QUrl &deploymentUrl, platform::HttpClient &http, QString clientId)
    : m_url(deploymentUrl), m_http(&http), m_clientId(std::move(clientId))
{
}

QString ConvexHttpClient::defaultClientId() { return RealtimeClient::defaultClientId(); }

QCoro::Task<ConvexHttpClient::Response> ConvexHttpClient::send(Call call)
{
    // A call cancelled beforehand ends here, before anything is sent.
    call.cancel.throwIfCancelled();

    JsonWriter w({.escapeSlashes = false});
    w.beginObject();
    w.key("path");
    w.string(call.path.toStdString());
    w.key("format");
    w.string(call.format == Format::ConvexEncodedJson ? "convex_encoded_json" : "json");
    w.key("args");
    w.beginArray();
    // Arguments use the wire encoding for both formats; the format changes only the "format"
    // member and how the reply is parsed. Arguments that cannot be encoded throw here, before the
    // request exists.
    writeWireValue(w, AnyCodable(std::move(call.args)));
    w.endArray();
    w.endObject();
    const QByteArray body = QByteArray::fromStdString(w.take());

    platform::HttpRequest request;
    request.method = "POST";
    request.url = m_url.httpEndpoint(endpointFor(call.kind));
    request.headers = {{"Content-Type", "application/json"}, {"Convex-Client", m_clientId.toUtf8()}};
    if (call.bearerToken)
        request.headers.append({"Authorization", "Bearer " + call.bearerToken->toUtf8()});
    request.body = body;
    request.timeout = call.timeout;

    const QString endpoint = endpointFor(call.kind);
    const QString path = call.path;
    auto sent = m_http->send(std::move(request), call.cancel);
    platform::HttpResponse reply;
    // A timeout is passed on without a log line; other transport errors are logged by code first.
    // Both reach the caller as the same exception.
    try {
        reply = co_await sent;
    } catch (const HttpTransportError &e) {
        // Qt's error text may quote the address; the error code is enough.
        if (!e.isTimeout())
            logger.warning(QStringLiteral("%1 %2: no response (network error %3)").arg(endpoint, path).arg(e.code()));
        throw;
    }

    Response response;
    response.httpStatus = reply.status;
    const QByteArray &data = reply.body;
    // A body that does not parse is not an error at this level: the caller still gets the status,
    // with an empty body and no outcome. An HTML page with status 502 ends in call() as "HTTP
    // 502".
    try {
        response.body = call.format == Format::ConvexEncodedJson ? parseWireJson(data.toStdString())
                                                                 : AnyCodable::fromJson(data.toStdString());
    } catch (const std::exception &) {
        response.body.reset();
    }
    readOutcome(response);
    co_return response;
}

// Format, timeout and cancellation keep the defaults of Call: wire encoding, 15 seconds and a
// default token. Callers that need others use send().
QCoro::Task<AnyCodable> ConvexHttpClient::call(FunctionKind kind, QString path, AnyCodable::Object args,
                                              std::optional<QString> bearerToken)
{
    Call c;
    c.kind = kind;
    c.path = std::move(path);
    c.args = std::move(args);
    c.bearerToken = std::move(bearerToken);
    const Response r = co_await send(std::move(c));
    // Status and body must both fit. A 200 whose body has no outcome falls through to the refusal
    // below and fails as "HTTP 200", while a function's own failure is recognised under either
    // status.
    if ((r.httpStatus == 200 || r.httpStatus == 560) && r.hasOutcome) {
        if (r.success)
            co_return r.value;
        if (r.errorData)
            throw ClientError::convex(r.errorMessage, *r.errorData, r.logLines);
        throw ClientError::server(r.errorMessage, r.logLines);
    }
    // A refused request: {"code": ..., "message": ...}.
    std::string message = "HTTP " + std::to_string(r.httpStatus);
    // The server's text is added only when it is a string: a 404 with the message "Not found"
    // gives "HTTP 404: Not found", otherwise "HTTP 404" stands alone.
    if (const AnyCodable *m = r.body ? r.body->find("message") : nullptr; m && m->string())
        message += ": " + *m->string();
    throw ClientError::server(std::move(message));
}

} // namespace zelm::realtime

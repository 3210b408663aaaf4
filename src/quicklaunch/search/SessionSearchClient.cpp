/*
 * Runs one session search over HTTP: checks the query and configuration, obtains a token, builds
 * the request, sends it and hands a 2xx body to the hit decoder. Timeouts and bad statuses become
 * SessionSearchClientError, while other transport errors pass through unchanged. The caller's
 * cancellation and this client's lifetime are linked into one token, which is checked again after
 * both waits.
 */
#include "quicklaunch/search/SessionSearchClient.h"

#include "core/HttpTransportError.h"

#include <QUrlQuery>

#include <algorithm>

namespace zelm::quicklaunch {

// The message is built from the same text as describe(), so what() and the launcher's text agree.
SessionSearchClientError::SessionSearchClientError(Kind kind, int status)
    : std::runtime_error(describe(kind, status).toStdString()), m_kind(kind), m_status(status)
{
}

QString SessionSearchClientError::describe(Kind kind, int status)
{
    switch (kind) {
    case Kind::HttpStatus:
        return QStringLiteral("session search failed (%1)").arg(status);
    case Kind::MissingConfiguration:
        return QStringLiteral("session search is not configured");
    case Kind::InvalidUrl:
        return QStringLiteral("session search URL is invalid");
    case Kind::Unauthenticated:
        return QStringLiteral("session search is not authenticated");
    case Kind::InvalidResponse:
        return QStringLiteral("session search returned an invalid response");
    case Kind::TimedOut:
        return QStringLiteral("session search timed out");
    }
    // Reached only by a value outside the enum, since each listed kind returns above.
    return {};
}

// Throws InvalidUrl before any header is built when the origin is unusable or may not receive
// credentials. Query "a&b" with limit 50 gives "q=a%26b&limit=20".
platform::HttpRequest SessionSearchClient::authorizedRequest(const QString &baseUrl, const QString &query, int limit,
                                                             const QString &token)
{
    using Kind = SessionSearchClientError::Kind;
    const QUrl origin(baseUrl, QUrl::StrictMode);
    // A bare "example.com" parses as a valid relative URL with no scheme or host, so isValid()
    // alone would let it through.
    if (!origin.isValid() || origin.scheme().isEmpty() || origin.host().isEmpty())
        throw SessionSearchClientError(Kind::InvalidUrl);
    // The token goes only over https, or to the loopback stand-in.
    if (!platform::HttpClient::maySendCredentials(origin))
        throw SessionSearchClientError(Kind::InvalidUrl);
    QUrl url = platform::HttpClient::withPath(origin, QStringLiteral("/client/sessions/search"));
    // Each value fully encoded, so "&", "#", "+" and "=" stay inside q.
    const QByteArray q = QUrl::toPercentEncoding(query);
    // The limit sent stays within 1 to 20: 0 becomes 1 and 50 becomes 20.
    const int clamped = std::clamp(limit, 1, 20);
    // Concatenated, not arg()ed: the encoded query holds '%' sequences.
    url.setQuery(QStringLiteral("q=") + QString::fromLatin1(q) + QStringLiteral("&limit=") + QString::number(clamped),
                 QUrl::StrictMode);
    if (!url.isValid())
        throw SessionSearchClientError(Kind::InvalidUrl);
    platform::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers.append({"Authorization", "Bearer " + token.toUtf8()});
    request.timeout = requestTimeout;
    request.maxBodyBytes = maxAnswerBytes;
    return request;
}

QCoro::Task<std::vector<SessionSearchHit>> SessionSearchClient::search(QString query, int limit,
                                                                        CancellationToken cancel)
{
    using Kind = SessionSearchClientError::Kind;
    const TaskLife life = m_guard.life();
    // Ends with the caller's cancel or with this client, whichever comes first.
    const LinkedCancellation linked(cancel, life.token());
    const CancellationToken &ended = linked.token();
    const QString trimmed = query.trimmed();
    // Comes before the configuration check, so a blank query gives an empty list even when no
    // origin is set.
    if (trimmed.isEmpty())
        co_return std::vector<SessionSearchHit>{};
    // An unset function counts as an empty origin and ends as MissingConfiguration instead of a
    // bad_function_call.
    const QString base = m_deps.baseUrl ? m_deps.baseUrl().trimmed() : QString();
    if (base.isEmpty())
        throw SessionSearchClientError(Kind::MissingConfiguration);
    std::optional<QString> token;
    if (m_deps.token) {
        // The task is kept in a local, so it lives in this coroutine's frame for the whole wait.
        auto pending = m_deps.token();
        token = co_await pending;
    }
    // Checked before the token, so a search cancelled during the wait ends as cancelled and not as
    // unauthenticated.
    ended.throwIfCancelled();
    if (!token)
        throw SessionSearchClientError(Kind::Unauthenticated);
    platform::HttpRequest request = authorizedRequest(base, trimmed, limit, *token);
    platform::HttpResponse response;
    try {
        auto sending = m_deps.http->send(std::move(request), ended);
        response = co_await sending;
        // Drops an answer that arrived although the search had been cancelled meanwhile.
        ended.throwIfCancelled();
    } catch (const HttpTransportError &error) {
        if (error.isTimeout())
            throw SessionSearchClientError(Kind::TimedOut);
        throw;
    }
    // Must precede the range check, which would otherwise report this as HTTP status 0.
    if (response.status == 0)
        throw SessionSearchClientError(Kind::InvalidResponse);
    // Anything outside 200 to 299 fails, redirects included: a 304 gives "session search failed
    // (304)".
    if (response.status < 200 || response.status > 299)
        throw SessionSearchClientError(Kind::HttpStatus, response.status);
    co_return SessionSearchHit::decodeResponse(response.body);
}

} // namespace zelm::quicklaunch

#pragma once

#include "quicklaunch/search/SessionSearchHit.h"
#include "core/MissingDependencies.h"

#include "core/Coro.h"
#include "core/TaskGuard.h"
#include "platform/HttpClient.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace zelm::quicklaunch {

// A failure of the search request itself; decoding errors of the answer and
// cancellations are passed on as they are.
class SessionSearchClientError : public std::runtime_error {
public:
    enum class Kind { HttpStatus, MissingConfiguration, InvalidUrl, Unauthenticated, InvalidResponse, TimedOut };

    explicit SessionSearchClientError(Kind kind, int status = 0);

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    // The text the launcher shows.
    static QString describe(Kind kind, int status);
    bool operator==(const SessionSearchClientError &other) const
    {
        return m_kind == other.m_kind && (m_kind != Kind::HttpStatus || m_status == other.m_status);
    }

private:
    Kind m_kind;
    int m_status;
};

// GET <origin>/client/sessions/search?q=...&limit=... with the signed-in
// user's bearer token, through the app's one HTTP path. Main thread.
class SessionSearchClient {
public:
    static constexpr auto requestTimeout = std::chrono::seconds(8);
    // Answers are small; a bigger one is refused rather than read whole.
    static constexpr qint64 maxAnswerBytes = 2 * 1024 * 1024;

    struct Dependencies {
        // The service's origin (scheme and host, no path).
        std::function<QString()> baseUrl;
        // The bearer token of the signed-in user; none when signed out.
        std::function<QCoro::Task<std::optional<QString>>()> token;
        platform::HttpClient *http = nullptr;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("SessionSearchClient"))
                .require("baseUrl", baseUrl)
                .require("token", token)
                .require("http", http)
                .names();
        }
    };

    explicit SessionSearchClient(Dependencies dependencies) : m_deps(std::move(dependencies)) {}

    // The hits in the server's order. A blank query answers an empty list
    // without any request.
    QCoro::Task<std::vector<SessionSearchHit>> search(QString query, int limit, CancellationToken cancel = {});

    // The request `search` sends: origin and query trimmed by the caller.
    static platform::HttpRequest authorizedRequest(const QString &baseUrl, const QString &query, int limit,
                                                   const QString &token);

private:
    Dependencies m_deps;
    TaskGuard m_guard;
};

} // namespace zelm::quicklaunch

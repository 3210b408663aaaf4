#pragma once

#include "core/Clock.h"
#include "core/Coro.h"
#include "core/TaskGuard.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace zelm::platform {
class HttpClient;
}

namespace zelm::auth {

// Why a handoff token could not be had.
class HandoffTokenError : public std::exception {
public:
    enum class Kind { HttpStatus, Unauthenticated, InvalidURL, InvalidResponse };

    static HandoffTokenError httpStatus(int status) { return HandoffTokenError(Kind::HttpStatus, status); }
    static HandoffTokenError unauthenticated() { return HandoffTokenError(Kind::Unauthenticated); }
    static HandoffTokenError invalidURL() { return HandoffTokenError(Kind::InvalidURL); }
    static HandoffTokenError invalidResponse() { return HandoffTokenError(Kind::InvalidResponse); }

    Kind kind() const { return m_kind; }
    // The HTTP status of `httpStatus`; 0 otherwise.
    int status() const { return m_status; }
    QString description() const;
    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const HandoffTokenError &other) const
    {
        return m_kind == other.m_kind && m_status == other.m_status;
    }

private:
    explicit HandoffTokenError(Kind kind, int status = 0);

    Kind m_kind;
    int m_status;
    std::string m_what;
};

// Asks the backend's action endpoint ("/api/action" on the deployment) for a
// one-time token that signs a web view in. A "not authenticated" answer
// discards the provider's cached backend token so the next request
// exchanges a fresh one. Main thread.
class HandoffTokenClient {
public:
    using TokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;
    using InvalidateToken = std::function<QCoro::Task<void>()>;

    static constexpr Duration requestTimeout = std::chrono::seconds(15);
    static constexpr const char *actionPath = "auth/sessionHandoff:requestHandoffToken";

    HandoffTokenClient(QString deploymentURL, TokenProvider tokenProvider, InvalidateToken invalidateToken,
                       platform::HttpClient &http);
    HandoffTokenClient(const QUrl &deploymentURL, TokenProvider tokenProvider, InvalidateToken invalidateToken,
                       platform::HttpClient &http);

    // The handoff token. Throws HandoffTokenError, zelm::Cancelled (also
    // when the client goes away), or the transport's HttpTransportError.
    QCoro::Task<QString> requestToken(QString sourceApp, CancellationToken cancel = {});

private:
    QString m_deploymentURL;
    TokenProvider m_tokenProvider;
    InvalidateToken m_invalidateToken;
    platform::HttpClient &m_http;
    TaskGuard m_guard;
};

} // namespace zelm::auth

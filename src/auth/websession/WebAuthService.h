#pragma once

#include "auth/websession/WebSessionGeneration.h"
#include "core/Clock.h"
#include "core/MissingDependencies.h"
#include "core/Coro.h"
#include "core/TaskGuard.h"

#include <QList>
#include <QNetworkCookie>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zelm::platform {
class HttpClient;
}
namespace zelm::telemetry {
class Analytics;
class CrashReporter;
}

namespace zelm::auth {

class HandoffTokenClient;

// Signs the web views in as the native session's user: a one-time
// hand-over token is exchanged at the web application's hand-over endpoint
// for its session cookies, which go into the web views' shared cookie
// store; the answer's redirect is the address to load. Every wait is
// followed by a check of the web-session generation, so a hand-over started
// before the web views were reset neither writes into the new session nor
// delivers its address; cookies it wrote for the old session are removed
// again. Each user makes its own instance. Main thread.
class WebAuthService {
public:
    // What the hand-over request answered: the cookies its Set-Cookie
    // headers set, as parsed (normalized by the service against the
    // hand-over address), and its Location resolved against that address.
    struct HandoffAnswer {
        QList<QNetworkCookie> cookies;
        QUrl redirect;
    };

    using RequestToken = std::function<QCoro::Task<QString>(QString sourceApp)>;
    using Handoff = std::function<QCoro::Task<HandoffAnswer>(QUrl handoffUrl)>;
    using CookieChange = std::function<QCoro::Task<void>(QNetworkCookie cookie)>;

    struct Dependencies {
        // The one-time hand-over token for a source application.
        RequestToken requestToken;
        // Optional: performs the hand-over request; empty: the service's own
        // request.
        Handoff handoff;
        // Writes one cookie into the web views' store and completes when the
        // store has taken it; throws when it did not.
        CookieChange setCookie;
        // Removes a cookie that `setCookie` wrote, unless the store now holds
        // another value for it. Empty: such cookies stay in the store (the
        // running app fills it: missing()).
        CookieChange removeCookie;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("WebAuthService"))
                .require("requestToken", requestToken)
                .require("setCookie", setCookie)
                .require("removeCookie", removeCookie)
                .names();
        }

        // The app's: HandoffTokenClient's live instance over the provider's
        // backend token, and the shared web profile's cookie store with its
        // time-outs on the system scheduler.
        static Dependencies live();
    };

    static constexpr const char *handoffPath = "/api/auth/zelm/handoff";
    static constexpr Duration handoffTimeout = std::chrono::seconds(60);
    static constexpr const char *sourceApp = "desktop";

    // `baseURL`: the web application's origin, e.g. "https://app.zelm.ai".
    // `http` carries the service's own hand-over request.
    WebAuthService(QString baseURL, Dependencies dependencies, platform::HttpClient &http);
    WebAuthService(const WebAuthService &) = delete;
    WebAuthService &operator=(const WebAuthService &) = delete;

    // Over the build's web origin, the live dependencies and the shared HTTP
    // client.
    static std::unique_ptr<WebAuthService> live();
    // The process-wide HandoffTokenClient the live dependencies use
    // (ServiceRoot instance): the build's deployment, the root provider's
    // backend token.
    static HandoffTokenClient &liveTokenClient();

    // The absolute address to load once the web views are signed in, for the
    // web application's `path` (sent unchanged as the hand-over's
    // "redirect"). `expectedGeneration`: the web session the caller's work
    // belongs to; none takes the current one. Throws Cancelled (task
    // cancelled, service gone, or web session reset), WebAuthError, the
    // token request's or the hand-over request's failure unchanged, or the
    // cookie store's failure.
    QCoro::Task<QUrl> getAuthenticatedURL(QString path,
                                          std::optional<WebSessionGeneration::Value> expectedGeneration = std::nullopt,
                                          CancellationToken cancel = {});

    // The hand-over token for "desktop", with logs.
    QCoro::Task<QString> requestHandoffToken();

    const QString &baseURL() const { return m_baseURL; }

private:
    QCoro::Task<HandoffAnswer> performHandoff(QUrl url, CancellationToken cancel);
    // True when every cookie was written within `expected`; false when the
    // task was cancelled or the web session was reset first (cookies then
    // written for the old session are removed again). A failure of the
    // cookie store itself is thrown.
    QCoro::Task<bool> injectCookies(QList<QNetworkCookie> cookies, WebSessionGeneration::Value expected,
                                    CancellationToken cancel);
    void rejectHandoff(int cookieCount, const QString &redirectPath);

    QString m_baseURL;
    Dependencies m_deps;
    platform::HttpClient &m_http;
    WebSessionGeneration &m_generation;
    telemetry::Analytics &m_analytics;
    telemetry::CrashReporter &m_crashReporter;
    TaskGuard m_guard;
};

} // namespace zelm::auth

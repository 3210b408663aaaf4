#pragma once

// The service's web application as the desktop app meets it, on a
// StandInBackend's port: the session-token exchange and revocation, the
// browser sign-in pages, the telemetry and device-presence endpoints, and
// the handoff-token action. Everything it is asked is recorded for
// assertions; every route can be scripted.

#include "HttpRequest.h"
#include "StandInBackend.h"
#include "StandInWebPages.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace zelm::standin {

class StandInWebApp {
public:
    static constexpr const char *tokenPath = "/api/auth/zelm/token";
    static constexpr const char *logoutPath = "/api/auth/zelm/logout";
    static constexpr const char *googleLoginPath = "/api/auth/zelm/login";
    static constexpr const char *microsoftLoginPath = "/api/auth/zelm/microsoft-login";
    static constexpr const char *phoneLoginPath = "/api/auth/zelm/phone-login";
    static constexpr const char *authTelemetryPath = "/ios/telemetry";
    static constexpr const char *analyticsPath = "/native/analytics";
    static constexpr const char *heartbeatPath = "/client/native-devices/heartbeat";
    static constexpr const char *deregisterPath = "/client/native-devices/deregister";
    static constexpr const char *handoffAction = "auth/sessionHandoff:requestHandoffToken";
    // Served once serveWebApplication() was called.
    static constexpr const char *handoffPath = "/api/auth/zelm/handoff";
    static constexpr const char *webSessionCookie = "zelm_web_session";
    // Where the signed-in pages live: the classic interface opens the root
    // path, the desktop shell "/messages".
    static constexpr const char *classicPagePath = "/";
    static constexpr const char *desktopPagePath = "/messages";
    // The live voice call's page.
    static constexpr const char *voicePagePath = "/desktop-voice";

    // Installs the routes and the handoff action on `backend`, which must be
    // listening before origin() is used. Destroy it before the backend: the
    // routes go with this object, while the action stays registered (and
    // keeps working) on the backend.
    explicit StandInWebApp(StandInBackend &backend);
    ~StandInWebApp();
    StandInWebApp(const StandInWebApp &) = delete;
    StandInWebApp &operator=(const StandInWebApp &) = delete;

    StandInBackend &backend() const { return m_backend; }
    // "http://127.0.0.1:<port>": the web origin, the deployment, the
    // analytics host and the device-presence host at once.
    QUrl origin() const;

    // Replies queued for a path, consumed oldest first before the route's
    // own behaviour (any installed path).
    void scriptReply(const QByteArray &path, StandInHttpReply reply);
    int scriptedRepliesLeft(const QByteArray &path) const;

    // --- Token exchange: POST tokenPath with "Authorization: Bearer <session>".
    // A known, unrevoked session gets 200 {"token": <JWT-shaped token for its
    // subject, issued now, expiring after the lifetime>} on the backend's
    // token clock; anything else 401 {"code":"session_unusable"}.
    void addSession(const QString &sessionToken, const QString &subject);
    void setTokenLifetime(qint64 seconds); // default 3600
    qint64 tokenLifetime() const;
    // The last backend token handed out, if any.
    std::optional<QString> lastIssuedToken() const;
    std::vector<HttpRequest> tokenRequests() const;

    // --- Revocation: POST logoutPath with the session as bearer. Default:
    // 200, and the session is revoked (its exchanges answer 401
    // session_unusable from then on); without a bearer, 401.
    bool isRevoked(const QString &sessionToken) const;
    QStringList revokedSessions() const;
    std::vector<HttpRequest> logoutRequests() const;

    // --- Browser sign-in: GET on the three login paths with "platform" and
    // "native_state" answers 302 with Location
    // "zelm-assistant://auth/callback?state=<native_state>&session=..&email=..&name=.."
    // (form-encoded: percent escapes, "+" for spaces). Without "native_state": 400.
    struct SignIn {
        QString session;
        QString email;
        QString name;
        // The session is registered for the token exchange under this
        // subject when it is issued; empty leaves it unknown there.
        QString subject = QStringLiteral("user-1");
    };
    // What the next sign-in issues (once). Without one, each sign-in issues
    // a fresh "standin-session-<n>" for "user<n>@example.com", name
    // "Test User", subject "user-<n>".
    void setNextSignIn(SignIn signIn);
    void setNextSignIn(const QString &session, const QString &email, const QString &name)
    {
        setNextSignIn(SignIn{session, email, name});
    }
    QList<SignIn> issuedSignIns() const;
    // Requests on any of the three login paths, in order.
    std::vector<HttpRequest> loginRequests() const;

    // --- Recording endpoints: authTelemetryPath, analyticsPath,
    // heartbeatPath, deregisterPath. A JSON object body is recorded and
    // answered with the path's status (default 200, body {"ok":true}); any
    // other body gets 400 and is not recorded.
    void setStatus(const QByteArray &path, int status);
    std::vector<QJsonObject> authTelemetryDocuments() const;
    // The events of every document, in arrival order.
    QJsonArray authTelemetryEvents() const;
    std::vector<QJsonObject> analyticsBatches() const;
    // The records of every batch, in arrival order.
    QJsonArray analyticsRecords() const;
    std::vector<QJsonObject> heartbeats() const;
    std::vector<QJsonObject> deregistrations() const;

    // --- Handoff action: {"token": "handoff-<n>"} for an authenticated
    // caller; an anonymous one gets the error with errorData "Not authenticated".
    struct HandoffCall {
        std::optional<QString> subject;
        QString sourceApp;
        std::optional<QString> token;
    };
    std::vector<HandoffCall> handoffCalls() const;
    int handoffTokensIssued() const;

    // --- The signed-in web application on the same origin (opt-in):
    // GET handoffPath?token=<a handoff token issued and not yet used>&redirect=<path>
    // answers 302 with Set-Cookie webSessionCookie=web-session-<n> (Path=/,
    // HttpOnly) and Location <path> (a path on this origin, else "/"); any
    // other token answers 302 to "/sign-in" without a cookie (what the app
    // reads as a refused hand-over). The pages (StandInWebPages) answer classicPagePath with the plain
    // page and desktopPagePath with the desktop-shell page; a document request
    // carrying a cookie the hand-over set counts as signed in.
    StandInWebPages &serveWebApplication();
    // Null until serveWebApplication().
    StandInWebPages *webPages() const { return m_pages.get(); }
    struct Handoff {
        QString token;
        QString redirect;
        // The web session cookie's value; empty when refused.
        QString webSession;
    };
    std::vector<Handoff> handoffs() const;

    // Requests that reached any route of this app, for other paths.
    std::vector<HttpRequest> requests(QByteArrayView path) const { return m_backend.routedRequests(path); }

    // The bearer token of a request ("Authorization: Bearer <t>"), if any.
    static std::optional<QString> bearerOf(const HttpRequest &request);
    // The request's body as a JSON object, if it is one.
    static std::optional<QJsonObject> jsonBody(const HttpRequest &request);

private:
    struct State;
    void install(const QByteArray &method, const QByteArray &path);

    StandInBackend &m_backend;
    std::shared_ptr<State> m_state;
    std::vector<std::pair<QByteArray, QByteArray>> m_installed;
    std::unique_ptr<StandInWebPages> m_pages;
};

} // namespace zelm::standin

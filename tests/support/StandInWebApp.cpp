/*
 * Answers the HTTP routes and the handoff action of a web application on a StandInBackend and
 * keeps what it was asked for later inspection. The constructor installs one handler per route;
 * each handler first plays a scripted reply if one is queued, and otherwise follows the branch for
 * its path. Handlers and accessors meet in one shared State: a sign-in registers a session there,
 * the token exchange looks it up, and a logout revokes it. The handoff action issues tokens that
 * the handoff route accepts once and turns into a web session, which the signed-in pages then
 * recognise by cookie.
 */
#include "StandInWebApp.h"

#include "core/json/AnyCodable.h"

#include <QJsonDocument>
#include <QUrlQuery>

#include <deque>
#include <map>
#include <set>

namespace zelm::standin {

// Shared by the accessors and the route handlers through shared_ptr, and by the handoff action and
// the cookie check through weak_ptr. No lock guards it here, so handlers and accessors must not
// run at the same time on different threads.
struct StandInWebApp::State {
    // Keyed by path alone, without the method.
    std::map<QByteArray, std::deque<StandInHttpReply>> scripted;
    std::map<QByteArray, int> status;

    std::map<QString, QString> sessions; // session token → subject
    std::set<QString> revoked;
    // The set above answers lookups; this list keeps the order in which sessions were first
    // revoked.
    QStringList revokedOrder;
    qint64 tokenLifetime = 3600;
    std::optional<QString> lastToken;

    // Used up by the next successful sign-in request, then empty again.
    std::optional<SignIn> nextSignIn;
    int generatedSignIns = 0;
    QList<SignIn> issued;

    std::vector<QJsonObject> authTelemetry;
    std::vector<QJsonObject> analytics;
    std::vector<QJsonObject> heartbeats;
    std::vector<QJsonObject> deregistrations;

    std::vector<HandoffCall> handoffCalls;
    int handoffTokens = 0;

    // Redeemed tokens. The size of this set also numbers the web sessions, so entries must not be
    // removed.
    std::set<QString> usedHandoffTokens;
    std::vector<Handoff> handoffs;
    std::set<QString> webSessions;
};

namespace {

QByteArray jsonText(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

StandInHttpReply sessionUnusable()
{
    return StandInHttpReply::json(401, jsonText(QJsonObject{{QStringLiteral("code"), QStringLiteral("session_unusable")}}));
}

// application/x-www-form-urlencoded, as a web form (URLSearchParams) writes it.
QByteArray formEncoded(const QString &value)
{
    // Spaces are left out of the percent encoding and become "+" afterwards. A real plus sign is
    // already "%2B" by then, so the two stay apart: "a b+c" becomes "a+b%2Bc".
    QByteArray out = QUrl::toPercentEncoding(value, " ");
    out.replace(' ', '+');
    return out;
}

bool isRecordingPath(const QByteArray &path)
{
    return path == StandInWebApp::authTelemetryPath || path == StandInWebApp::analyticsPath ||
           path == StandInWebApp::heartbeatPath || path == StandInWebApp::deregisterPath;
}

} // namespace

std::optional<QString> StandInWebApp::bearerOf(const HttpRequest &request)
{
    const QByteArray authorization = request.header("authorization");
    if (!authorization.startsWith("Bearer "))
        return std::nullopt;
    // Skips the seven characters of "Bearer ". A header with nothing but blanks after the scheme
    // counts as having no bearer.
    const QByteArray token = authorization.mid(7).trimmed();
    if (token.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(token);
}

std::optional<QJsonObject> StandInWebApp::jsonBody(const HttpRequest &request)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// m_state must exist before the first install call, because each handler takes its own copy of the
// pointer.
StandInWebApp::StandInWebApp(StandInBackend &backend) : m_backend(backend), m_state(std::make_shared<State>())
{
    install("POST", tokenPath);
    install("POST", logoutPath);
    install("GET", googleLoginPath);
    install("GET", microsoftLoginPath);
    install("GET", phoneLoginPath);
    install("POST", authTelemetryPath);
    install("POST", analyticsPath);
    install("POST", heartbeatPath);
    install("POST", deregisterPath);

    // The state outlives this object through the action, which the backend
    // cannot unregister.
    std::weak_ptr<State> weak = m_state;
    backend.addAction(QString::fromLatin1(handoffAction), [weak](const Call &call) -> AnyCodable {
        const auto state = weak.lock();
        HandoffCall record;
        // An empty subject is treated like a missing one, so such a caller is refused as anonymous
        // below.
        if (call.subject && !call.subject->isEmpty())
            record.subject = call.subject;
        if (const AnyCodable *source = call.args.find("sourceApp"); source && source->string())
            record.sourceApp = QString::fromStdString(*source->string());
        // The refused call is recorded before the throw, without a token, so handoffCalls also
        // shows anonymous attempts.
        if (!record.subject) {
            if (state)
                state->handoffCalls.push_back(record);
            throw FunctionError{"Not authenticated", AnyCodable("Not authenticated")};
        }
        // Once the state is gone the action still answers, but it records nothing and the number
        // stays at 1.
        const int n = state ? ++state->handoffTokens : 1;
        record.token = QStringLiteral("handoff-%1").arg(n);
        // Recorded after the token is set, because the handoff route finds issued tokens by
        // searching these records.
        if (state)
            state->handoffCalls.push_back(record);
        return AnyCodable(AnyCodable::Object{{"token", record.token->toStdString()}});
    });
}

StandInWebApp::~StandInWebApp()
{
    // The pages remove their own routes when destroyed; the loop below covers the routes added
    // through install, including the handoff route.
    m_pages.reset();
    for (const auto &[method, path] : m_installed)
        m_backend.removeRoute(method, path);
}

QUrl StandInWebApp::origin() const { return m_backend.deploymentUrl(); }

void StandInWebApp::install(const QByteArray &method, const QByteArray &path)
{
    // Remembered for the destructor, which removes exactly these routes.
    m_installed.emplace_back(method, path);
    std::shared_ptr<State> state = m_state;
    StandInBackend *backend = &m_backend;
    // Captures the state, the backend pointer and a copy of the path, but not this object. The
    // backend pointer is used while serving, so it has to stay valid as long as the route does.
    m_backend.addRoute(method, path, [state, backend, path](const HttpRequest &request) -> StandInHttpReply {
        State &s = *state;
        // A scripted reply replaces the whole behaviour of the route: a scripted logout revokes
        // nothing, and a scripted telemetry reply records no document.
        if (auto &queue = s.scripted[path]; !queue.empty()) {
            StandInHttpReply reply = std::move(queue.front());
            queue.pop_front();
            return reply;
        }

        if (path == tokenPath) {
            const auto session = bearerOf(request);
            // Revocation is checked before the lookup and wins over it: a revoked session stays
            // refused even if addSession registers it again.
            if (!session || s.revoked.count(*session))
                return sessionUnusable();
            const auto known = s.sessions.find(*session);
            if (known == s.sessions.end())
                return sessionUnusable();
            // The lifetime is read at each exchange, so a change affects later tokens only. With
            // the clock at 1000 and a lifetime of 3600, the token expires at 4600.
            const qint64 now = backend->tokenNow();
            const QString token = StandInBackend::makeToken(known->second, now, now + s.tokenLifetime);
            s.lastToken = token;
            return StandInHttpReply::json(200, jsonText(QJsonObject{{QStringLiteral("token"), token}}));
        }

        if (path == logoutPath) {
            const auto session = bearerOf(request);
            if (!session)
                return sessionUnusable();
            // insert reports true only for a session not yet revoked, so a repeated logout still
            // gets 200 but is listed once. Sessions never registered can be revoked too.
            if (s.revoked.insert(*session).second)
                s.revokedOrder << *session;
            return StandInHttpReply::json(200, "{}");
        }

        if (path == googleLoginPath || path == microsoftLoginPath || path == phoneLoginPath) {
            const QUrlQuery query(QUrl::fromEncoded(request.target).query());
            const QString nativeState = query.queryItemValue(QStringLiteral("native_state"), QUrl::FullyDecoded);
            // A missing parameter and an empty one look the same here. Returning now leaves a
            // prepared sign-in in place for the next request.
            if (nativeState.isEmpty())
                return StandInHttpReply::json(
                    400, jsonText(QJsonObject{{QStringLiteral("code"), QStringLiteral("missing_native_state")}}));
            SignIn signIn;
            if (s.nextSignIn) {
                // Takes the prepared sign-in and clears the slot in one step. The counter for
                // generated sign-ins does not advance.
                signIn = *std::exchange(s.nextSignIn, std::nullopt);
            } else {
                const int n = ++s.generatedSignIns;
                signIn = SignIn{QStringLiteral("standin-session-%1").arg(n), QStringLiteral("user%1@example.com").arg(n),
                                QStringLiteral("Test User"), QStringLiteral("user-%1").arg(n)};
            }
            // Without a subject the session is still handed to the browser, but the token exchange
            // will answer it with 401.
            if (!signIn.subject.isEmpty())
                s.sessions[signIn.session] = signIn.subject;
            s.issued << signIn;
            const QByteArray location = "zelm-assistant://auth/callback?state=" + formEncoded(nativeState) +
                                        "&session=" + formEncoded(signIn.session) + "&email=" +
                                        formEncoded(signIn.email) + "&name=" + formEncoded(signIn.name);
            return StandInHttpReply{302, {{"Location", location}}, {}, false};
        }

        if (path == handoffPath) {
            const QUrlQuery query(QUrl::fromEncoded(request.target).query());
            Handoff handoff;
            handoff.token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
            handoff.redirect = query.queryItemValue(QStringLiteral("redirect"), QUrl::FullyDecoded);
            bool issued = false;
            for (const HandoffCall &call : s.handoffCalls)
                issued = issued || (call.token && *call.token == handoff.token);
            // The order matters: an unknown token stops at the first test and never enters the
            // used set. For an issued token, insert fails on the second use, so a replay is
            // refused. Refusals are recorded too, with an empty webSession.
            if (!issued || !s.usedHandoffTokens.insert(handoff.token).second) {
                s.handoffs.push_back(handoff);
                return StandInHttpReply{302, {{"Location", "/sign-in"}}, {}, false};
            }
            // Counted after the insertion above, so the first redeemed token gives
            // "web-session-1".
            handoff.webSession = QStringLiteral("web-session-%1").arg(s.usedHandoffTokens.size());
            s.webSessions.insert(handoff.webSession);
            s.handoffs.push_back(handoff);
            // Only a path on this origin ("//host" would leave it).
            const bool onOrigin = handoff.redirect.startsWith(QLatin1Char('/')) && !handoff.redirect.startsWith(QLatin1String("//"));
            const QByteArray location = onOrigin ? handoff.redirect.toUtf8() : QByteArray("/");
            const QByteArray cookie = QByteArray(webSessionCookie) + '=' + handoff.webSession.toUtf8() + "; Path=/; HttpOnly; SameSite=Lax";
            return StandInHttpReply{302, {{"Set-Cookie", cookie}, {"Location", location}}, {}, false};
        }

        if (isRecordingPath(path)) {
            const auto body = jsonBody(request);
            // A bad body is answered before the configured status is looked up, so setStatus has
            // no effect on this 400.
            if (!body)
                return StandInHttpReply::json(
                    400, jsonText(QJsonObject{{QStringLiteral("code"), QStringLiteral("bad_json")}}));
            if (path == authTelemetryPath)
                s.authTelemetry.push_back(*body);
            else if (path == analyticsPath)
                s.analytics.push_back(*body);
            else if (path == heartbeatPath)
                s.heartbeats.push_back(*body);
            else
                s.deregistrations.push_back(*body);
            // The body is already recorded, so a path set to answer 500 still shows what was sent
            // to it. The reply text stays the same whatever the status.
            const auto status = s.status.find(path);
            return StandInHttpReply::json(status == s.status.end() ? 200 : status->second, R"({"ok":true})");
        }
        // Reached by an installed path that has no branch above; a new route needs both an install
        // call and a branch.
        return StandInHttpReply::json(404, "{}");
    });
}

void StandInWebApp::scriptReply(const QByteArray &path, StandInHttpReply reply)
{
    // Replies for a path that is not installed simply stay in the queue.
    m_state->scripted[path].push_back(std::move(reply));
}

int StandInWebApp::scriptedRepliesLeft(const QByteArray &path) const
{
    const auto it = m_state->scripted.find(path);
    return it == m_state->scripted.end() ? 0 : int(it->second.size());
}

void StandInWebApp::addSession(const QString &sessionToken, const QString &subject)
{
    // Replaces the subject of a session that is already known. Tokens issued earlier keep the old
    // one.
    m_state->sessions[sessionToken] = subject;
}

void StandInWebApp::setTokenLifetime(qint64 seconds) { m_state->tokenLifetime = seconds; }

qint64 StandInWebApp::tokenLifetime() const { return m_state->tokenLifetime; }

std::optional<QString> StandInWebApp::lastIssuedToken() const { return m_state->lastToken; }

std::vector<HttpRequest> StandInWebApp::tokenRequests() const { return m_backend.routedRequests(tokenPath); }

bool StandInWebApp::isRevoked(const QString &sessionToken) const { return m_state->revoked.count(sessionToken) > 0; }

QStringList StandInWebApp::revokedSessions() const { return m_state->revokedOrder; }

std::vector<HttpRequest> StandInWebApp::logoutRequests() const { return m_backend.routedRequests(logoutPath); }

// Replaces a prepared sign-in that has not been used yet; there is one slot, not a queue.
void StandInWebApp::setNextSignIn(SignIn signIn) { m_state->nextSignIn = std::move(signIn); }

QList<StandInWebApp::SignIn> StandInWebApp::issuedSignIns() const { return m_state->issued; }

std::vector<HttpRequest> StandInWebApp::loginRequests() const
{
    std::vector<HttpRequest> out;
    // Filters the whole request list instead of asking once per path, which keeps requests to
    // different login paths in their common order.
    for (const HttpRequest &request : m_backend.routedRequests()) {
        const QByteArray path = request.path();
        if (path == googleLoginPath || path == microsoftLoginPath || path == phoneLoginPath)
            out.push_back(request);
    }
    return out;
}

// Only the recording endpoints read this status; for other paths, scriptReply is the way to change
// an answer.
void StandInWebApp::setStatus(const QByteArray &path, int status) { m_state->status[path] = status; }

std::vector<QJsonObject> StandInWebApp::authTelemetryDocuments() const { return m_state->authTelemetry; }

QJsonArray StandInWebApp::authTelemetryEvents() const
{
    QJsonArray out;
    for (const QJsonObject &document : m_state->authTelemetry) {
        // A document whose "events" is missing or not an array adds nothing, since toArray then
        // gives an empty array.
        for (const QJsonValue &event : document.value(QStringLiteral("events")).toArray())
            out.append(event);
    }
    return out;
}

std::vector<QJsonObject> StandInWebApp::analyticsBatches() const { return m_state->analytics; }

QJsonArray StandInWebApp::analyticsRecords() const
{
    QJsonArray out;
    for (const QJsonObject &batch : m_state->analytics) {
        // As for telemetry, batches without an "events" array are passed over; analyticsBatches
        // still shows them.
        for (const QJsonValue &record : batch.value(QStringLiteral("events")).toArray())
            out.append(record);
    }
    return out;
}

std::vector<QJsonObject> StandInWebApp::heartbeats() const { return m_state->heartbeats; }

std::vector<QJsonObject> StandInWebApp::deregistrations() const { return m_state->deregistrations; }

std::vector<StandInWebApp::HandoffCall> StandInWebApp::handoffCalls() const { return m_state->handoffCalls; }

// Counts granted tokens only, so it falls behind the size of handoffCalls once an anonymous call
// was refused.
int StandInWebApp::handoffTokensIssued() const { return m_state->handoffTokens; }

std::vector<StandInWebApp::Handoff> StandInWebApp::handoffs() const { return m_state->handoffs; }

StandInWebPages &StandInWebApp::serveWebApplication()
{
    // Later calls return the same pages, so routes are installed once and settings made on the
    // pages survive.
    if (m_pages)
        return *m_pages;
    install("GET", handoffPath);
    m_pages = std::make_unique<StandInWebPages>(m_backend);
    m_pages->addPage(classicPagePath, "plain");
    m_pages->addPage(desktopPagePath, "desktop");
    m_pages->addPage(voicePagePath, "voice");
    std::weak_ptr<State> weak = m_state;
    // Asked on page requests, so a cookie works as soon as its handoff was redeemed. Web sessions
    // are not tied to the session tokens: a logout leaves them valid.
    m_pages->setSignedInCookie(QByteArray(webSessionCookie), [weak](const QString &value) {
        const auto state = weak.lock();
        return state && state->webSessions.count(value) > 0;
    });
    return *m_pages;
}

} // namespace zelm::standin

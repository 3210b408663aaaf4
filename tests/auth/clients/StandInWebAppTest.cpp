// The stand-in web app's routes behave as the clients expect of the real one.
#include "FollowingBrowser.h"
#include "RealtimeTestSupport.h"
#include "StandInBackend.h"
#include "StandInToken.h"
#include "StandInWebApp.h"

#include "LogAudit.h"
#include "VirtualScheduler.h"
#include "auth/HandoffTokenClient.h"
#include "platform/HttpClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace zelm::test {
namespace {

using standin::StandInHttpReply;
using standin::StandInWebApp;

// Two kinds of time are kept apart: now is the time in seconds that tokens are issued and checked
// against, while the virtual clock drives the HTTP client.
class StandInWebAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen());
        // The lambda reads now on each call, so a change to the member would take effect at once.
        // The member is declared before the backend and so outlives it.
        backend.setTokenClock([this] { return now; });
        watchSecret(QStringLiteral("session-abc"));
    }

    // Sends one request and waits for the answer. The path is appended as text, so a query keeps
    // the encoding the test wrote. Without an authorization argument the header is left out, not
    // sent empty.
    platform::HttpResponse send(QByteArray method, const QString &path, QByteArray authorization = {},
                                QByteArray body = {})
    {
        platform::HttpRequest request;
        request.method = std::move(method);
        request.url = QUrl(web.origin().toString() + path);
        if (!authorization.isEmpty())
            request.headers.append({"Authorization", authorization});
        request.body = std::move(body);
        return realtime::testing::await(clock, http.send(std::move(request)));
    }

    // Trades a session for a token at the token endpoint; the session itself is the bearer here.
    platform::HttpResponse exchange(const QString &session)
    {
        return send("POST", QString::fromLatin1(StandInWebApp::tokenPath), "Bearer " + session.toUtf8());
    }

    // A body that is not a JSON object gives an empty object, so a wrong answer fails in the
    // comparison that follows.
    static QJsonObject json(const platform::HttpResponse &response)
    {
        return QJsonDocument::fromJson(response.body).object();
    }

    qint64 now = 1'800'000'000;
    VirtualScheduler clock;
    platform::HttpClient http{clock};
    standin::StandInBackend backend;
    StandInWebApp web{backend};
};

// Follows one session through its life: exchanged, held up once by a scripted answer, exchanged
// again, then revoked by the logout and refused.
TEST_F(StandInWebAppTest, TokenExchangeKnowsSessionsAndHonoursScriptsAndRevocation)
{
    web.addSession(QStringLiteral("session-abc"), QStringLiteral("user-7"));
    web.setTokenLifetime(600);

    const auto issued = exchange(QStringLiteral("session-abc"));
    ASSERT_EQ(issued.status, 200);
    const auto claims = standin::StandInToken::decode(json(issued)[QStringLiteral("token")].toString());
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->subject, QStringLiteral("user-7"));
    EXPECT_EQ(claims->issuedAt, now);
    // With a lifetime of 600 the token must expire at 1,800,000,600, counted from the backend's
    // token clock and not from the real time.
    EXPECT_EQ(claims->expiresAt, now + 600);
    EXPECT_EQ(web.lastIssuedToken(), json(issued)[QStringLiteral("token")].toString());

    const auto unknown = exchange(QStringLiteral("session-unknown"));
    EXPECT_EQ(unknown.status, 401);
    EXPECT_EQ(json(unknown), (QJsonObject{{QStringLiteral("code"), QStringLiteral("session_unusable")}}));

    // The script takes precedence over the known session for a single request; the next exchange
    // is answered normally again.
    web.scriptReply(StandInWebApp::tokenPath, {429, {{"Retry-After", "30"}}, "{}", false});
    const auto limited = exchange(QStringLiteral("session-abc"));
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.header("retry-after"), "30");
    EXPECT_EQ(exchange(QStringLiteral("session-abc")).status, 200) << "a script is used once";

    const auto logout = send("POST", QString::fromLatin1(StandInWebApp::logoutPath), "Bearer session-abc");
    EXPECT_EQ(logout.status, 200);
    EXPECT_TRUE(web.isRevoked(QStringLiteral("session-abc")));
    EXPECT_EQ(exchange(QStringLiteral("session-abc")).status, 401);

    const auto requests = web.tokenRequests();
    // Refused and scripted exchanges are recorded too: issued, unknown, limited, issued again and
    // revoked make five. The logout goes into a list of its own.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer session-abc");
    EXPECT_EQ(web.logoutRequests().size(), 1u);
}

TEST_F(StandInWebAppTest, SignInPagesRedirectToTheCallbackWithTheState)
{
    // Sets what the next login page hands out, in place of a generated session.
    web.setNextSignIn(QStringLiteral("session-abc"), QStringLiteral("first+tag@example.com"),
                      QStringLiteral("Ada Lovelace"));
    const auto page = send("GET", QStringLiteral("/api/auth/zelm/phone-login?platform=desktop&native_state=ABC-123"));
    ASSERT_EQ(page.status, 302);
    const QByteArray location = page.header("location").value_or(QByteArray());
    // The values are form-encoded: a space becomes "+", so the plus sign in the address has to be
    // written as %2B to stay a plus. Decoding it below must give the original address back.
    EXPECT_EQ(location, "zelm-assistant://auth/callback?state=ABC-123&session=session-abc"
                        "&email=first%2Btag%40example.com&name=Ada+Lovelace");
    const QUrlQuery query(QUrl::fromEncoded(location));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded), QStringLiteral("first+tag@example.com"));

    // Issued sessions can be exchanged; without a scripted sign-in a fresh one is made.
    EXPECT_EQ(exchange(QStringLiteral("session-abc")).status, 200);
    // The scripted sign-in was used up by the first page, so this one gets a generated session
    // with a numbered name.
    const auto second = send("GET", QStringLiteral("/api/auth/zelm/login?platform=desktop&native_state=S2"));
    const QUrlQuery secondQuery(QUrl::fromEncoded(second.header("location").value_or(QByteArray())));
    EXPECT_EQ(secondQuery.queryItemValue(QStringLiteral("state")), QStringLiteral("S2"));
    EXPECT_EQ(secondQuery.queryItemValue(QStringLiteral("session")), QStringLiteral("standin-session-1"));
    EXPECT_EQ(web.issuedSignIns().size(), 2);

    // The state is missing, so the page answers 400 and does not redirect. The request is still
    // recorded, which makes three login requests for two sign-ins.
    EXPECT_EQ(send("GET", QStringLiteral("/api/auth/zelm/microsoft-login?platform=desktop")).status, 400);
    ASSERT_EQ(web.loginRequests().size(), 3u);
    EXPECT_EQ(web.loginRequests()[0].target, "/api/auth/zelm/phone-login?platform=desktop&native_state=ABC-123");
}

namespace {
// Owns its copy of the token in the coroutine frame, so the lambda that calls it does not have to
// live until the task is done.
QCoro::Task<std::optional<QString>> bearerOf(QString token) { co_return token; }
QCoro::Task<void> nothingToInvalidate() { co_return; }
} // namespace

// Goes the whole way: a bearer buys a hand-off token, the token buys a web session cookie, and the
// cookie decides what the pages show.
TEST_F(StandInWebAppTest, TheHandOverSetsAWebSessionForAnIssuedTokenOnceAndServesTheSignedInPages)
{
    standin::StandInWebPages &pages = web.serveWebApplication();
    EXPECT_EQ(&web.serveWebApplication(), &pages) << "served once";
    // The token's times come from the fixture's now, which is also the backend's token clock, so
    // the bearer is accepted.
    const QString bearer = standin::StandInBackend::makeToken(QStringLiteral("user-1"), now, now + 600);
    watchSecret(bearer);
    auth::HandoffTokenClient tokens(web.origin().toString(), [bearer] { return bearerOf(bearer); },
                                    [] { return nothingToInvalidate(); }, http);
    const QString token = realtime::testing::await(clock, tokens.requestToken(QStringLiteral("desktop")));
    ASSERT_EQ(token, QStringLiteral("handoff-1"));
    // The query is given already encoded, because the redirect is itself an address with its own
    // "?" and "=".
    const auto handoff = [this](const QString &query) {
        return send("GET", QString::fromLatin1(StandInWebApp::handoffPath) + QLatin1Char('?') + query);
    };

    struct Case {
        const char *what;
        QString query;
        QByteArray location;
        bool cookie;
    };
    // The order matters: the second case spends the token, and only then can the third show that
    // it works once. %2Fmessages%3Fa%3D1 must come back decoded as /messages?a=1. A refused token
    // leads to the sign-in page and sets no cookie.
    const Case cases[] = {
        {"a token never issued", QStringLiteral("token=handoff-9&redirect=%2F"), "/sign-in", false},
        {"the issued token", QStringLiteral("token=") + token + QStringLiteral("&redirect=%2Fmessages%3Fa%3D1"),
         "/messages?a=1", true},
        {"the same token again", QStringLiteral("token=") + token + QStringLiteral("&redirect=%2F"), "/sign-in", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = handoff(c.query);
        EXPECT_EQ(answer.status, 302);
        EXPECT_EQ(answer.header("location").value_or(QByteArray()), c.location);
        EXPECT_EQ(answer.header("set-cookie").has_value(), c.cookie);
        if (c.cookie) {
            EXPECT_TRUE(answer.header("set-cookie")->startsWith("zelm_web_session=web-session-1; Path=/; HttpOnly"))
                << answer.header("set-cookie")->toStdString();
        }
    }
    // A redirect off this origin lands on the root.
    const QString second = realtime::testing::await(clock, tokens.requestToken(QStringLiteral("desktop")));
    // The redirect decodes to //evil.example/, which starts with a slash like a path but which a
    // browser reads as another host. The token is new and valid, so only the target is replaced.
    EXPECT_EQ(handoff(QStringLiteral("token=") + second + QStringLiteral("&redirect=%2F%2Fevil.example%2F"))
                  .header("location")
                  .value_or(QByteArray()),
              "/");
    // The three cases and the redirect off the origin make four. Entry 1 is the token that was
    // accepted and entry 2 its second use, which got no web session.
    ASSERT_EQ(web.handoffs().size(), 4u);
    EXPECT_EQ(web.handoffs()[1].webSession, QStringLiteral("web-session-1"));
    EXPECT_TRUE(web.handoffs()[2].webSession.isEmpty());

    // The pages: the desktop shell's at /messages, the plain one at the
    // root; signed in only with a cookie the hand-over set.
    const auto page = [this](const QString &path, QByteArray cookie) {
        // Builds its own request because send() has no way to pass a cookie.
        platform::HttpRequest request;
        request.method = "GET";
        request.url = QUrl(web.origin().toString() + path);
        if (!cookie.isEmpty())
            request.headers.append({"Cookie", cookie});
        return realtime::testing::await(clock, http.send(std::move(request)));
    };
    // The session cookie has to be found behind another one in the same header.
    const auto desktop = page(QStringLiteral("/messages"), "other=1; zelm_web_session=web-session-1");
    EXPECT_EQ(desktop.status, 200);
    EXPECT_TRUE(desktop.body.contains("Stand-in desktop"));
    EXPECT_TRUE(desktop.body.contains("\"signedIn\":true"));
    // This session was never given out. The page is still served, but as signed out.
    const auto stranger = page(QStringLiteral("/"), "zelm_web_session=web-session-7");
    EXPECT_TRUE(stranger.body.contains("Stand-in messages"));
    EXPECT_TRUE(stranger.body.contains("\"signedIn\":false"));
}

TEST_F(StandInWebAppTest, RoutesComeBeforeTheFunctionApiAndAnswerOnlyTheirMethod)
{
    // The path is known but the method is wrong, so the answer is 405 and not a fall-through to
    // the function API.
    EXPECT_EQ(send("GET", QString::fromLatin1(StandInWebApp::tokenPath)).status, 405);
    // A body that is not JSON is refused and leaves no batch behind.
    EXPECT_EQ(send("POST", QStringLiteral("/native/analytics"), {}, "not json").status, 400);
    EXPECT_TRUE(web.analyticsBatches().empty());

    // Without a route, "/api/action" is the backend's function API.
    const QByteArray action = R"({"path":"auth/sessionHandoff:requestHandoffToken","format":"json","args":{}})";
    const auto anonymous = send("POST", QStringLiteral("/api/action"), {}, action);
    // A failed action is reported inside a 200 answer, so a client has to read the status field in
    // the body and cannot rely on the HTTP status.
    EXPECT_EQ(anonymous.status, 200);
    EXPECT_EQ(json(anonymous)[QStringLiteral("status")], QStringLiteral("error"));
    EXPECT_EQ(json(anonymous)[QStringLiteral("errorData")], QStringLiteral("Not authenticated"));

    // The same request is sent before, during and after the route: 200, then 503, then 200 again.
    // Removing the route therefore brings the function API back.
    backend.addRoute("POST", "/api/action", [](const standin::HttpRequest &) {
        return StandInHttpReply::json(503, R"({"down":true})");
    });
    EXPECT_EQ(send("POST", QStringLiteral("/api/action"), {}, action).status, 503);
    backend.removeRoute("POST", "/api/action");
    EXPECT_EQ(send("POST", QStringLiteral("/api/action"), {}, action).status, 200);
}

TEST_F(StandInWebAppTest, TheFollowingBrowserDeliversTheCallbackAddress)
{
    QList<QUrl> callbacks;
    // The callback writes to the list by reference, so the list is declared first and outlives the
    // browser.
    FollowingBrowser browser([&](const QUrl &url) { callbacks << url; });
    web.setNextSignIn(QStringLiteral("session-abc"), QStringLiteral("a@example.com"), QStringLiteral("A B"));
    const QUrl page(web.origin().toString() + QStringLiteral("/api/auth/zelm/login?platform=desktop&native_state=XYZ"));
    // open() only reports that the page was accepted. The request and the redirect happen while
    // the clock is pumped, so the callback is waited for.
    EXPECT_TRUE(browser.open(page));
    ASSERT_TRUE(realtime::testing::pumpUntil(clock, [&] { return !callbacks.isEmpty(); }));
    ASSERT_EQ(callbacks.size(), 1);
    EXPECT_EQ(callbacks[0].scheme(), QStringLiteral("zelm-assistant"));
    EXPECT_EQ(QUrlQuery(callbacks[0]).queryItemValue(QStringLiteral("state")), QStringLiteral("XYZ"));
    EXPECT_EQ(browser.deliveredUrls(), callbacks);

    // A page that does not redirect is a failure, not a delivery.
    EXPECT_TRUE(browser.open(QUrl(web.origin().toString() + QStringLiteral("/api/auth/zelm/login?platform=desktop"))));
    // Without native_state the login page answers 400. That arrives later as a failure, although
    // open() returned true, and the number of callbacks stays at one.
    ASSERT_TRUE(realtime::testing::pumpUntil(clock, [&] { return !browser.failures().isEmpty(); }));
    EXPECT_EQ(callbacks.size(), 1);

    // With following off, open() still accepts the page but requests nothing, so there is no login
    // request and nothing in flight.
    browser.setFollowing(false);
    EXPECT_TRUE(browser.open(page));
    browser.setRefusing(true);
    EXPECT_FALSE(browser.open(page));
    browser.setRefusing(false);
    // Refusing is off again at this point, so it is the file scheme that makes open() return
    // false.
    EXPECT_FALSE(browser.open(QUrl(QStringLiteral("file:///etc/passwd"))));
    EXPECT_EQ(browser.inFlight(), 0);
    // Refused addresses are recorded as well: two pages that were fetched, one not followed, one
    // refused and the file address make five. Only the first two reached the server.
    EXPECT_EQ(browser.openedUrls().size(), 5);
    EXPECT_EQ(web.loginRequests().size(), 2u);
}

} // namespace
} // namespace zelm::test

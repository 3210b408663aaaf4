// The web-session hand-over against the stand-in web application, with the
// cookies landing in the real shared WebEngine profile: which answers are
// accepted, what the request carries, the logs, and the web-session
// generation's checks around every wait.
#include "WebSessionTestSupport.h"

#include "auth/websession/WebAuthError.h"
#include "auth/websession/WebCookieStoreError.h"
#include "core/HttpTransportError.h"

#include <QUrlQuery>

using namespace std::chrono_literals;

namespace zelm::websessiontest {
namespace {

using auth::HandoffTokenError;
using auth::WebAuthError;

// Runs WebAuthService through its whole sequence: check the generation, request a token, exchange
// it at the hand-off address, judge the answer, write the cookies, return the address to open. The
// tests script one step to fail, hang or be interrupted, then check that the later steps left no
// trace in requests, cookies or logs. Time moves only on the fixture's virtual clock, and a
// cookie-write count of zero afterwards shows that the write bracket was closed.
class WebAuthServiceTest : public WebSessionFixture {};

// A free coroutine taking its arguments by value, so they live in its own frame. The lambda that
// calls it can stay an ordinary function, and no suspended body depends on the lambda's captures.
QCoro::Task<WebAuthService::HandoffAnswer> answer(QList<QNetworkCookie> cookies, QUrl redirect)
{
    WebAuthService::HandoffAnswer out{std::move(cookies), std::move(redirect)};
    co_return out;
}

TEST_F(WebAuthServiceTest, HandoffAnswersAreAcceptedOnlyForTheWebAppsOwnSession)
{
    // One scripted answer and what must come of it. An empty redirect means the answer is
    // rejected, in which case storedNames is empty too.
    struct Case {
        const char *name;
        int status;
        std::vector<QByteArray> setCookies;
        // "{origin}" stands for the stand-in's origin.
        std::optional<QByteArray> location;
        // The address returned; none: WebAuthError::handoffFailed.
        std::optional<QString> redirect;
        std::vector<QByteArray> storedNames;
        // Rejections after an answer with a usable Location are reported.
        bool reported = false;
        // Path of the rejected Location without its query: "/sign-in?next=%2Fchat" is reported as
        // "/sign-in".
        QString reportedPath = {};
        // Counts the cookies left after foreign domains are dropped, so an answer with only the
        // tracker cookie reports 0.
        int reportedCount = 0;
    };
    const QByteArray foreignCookie = "tracker=pref-dark42; Domain=evil.example; Path=/";
    const Case cases[] = {
        {"302, two cookies, /chat", 302, {sessionCookie, uiCookie}, "/chat", "{origin}/chat", {"zelm_session", "zelm_ui"}},
        {"200 counts as accepted", 200, {sessionCookie}, "/chat", "{origin}/chat", {"zelm_session"}},
        {"absolute Location on the web origin", 302, {sessionCookie}, "{origin}/chat?tab=2", "{origin}/chat?tab=2",
         {"zelm_session"}},
        {"Domain attribute naming the host", 302, {"zelm_session=sess-7f3a91; Domain=127.0.0.1; Path=/"}, "/chat",
         "{origin}/chat", {"zelm_session"}},
        {"foreign-domain cookie dropped, own kept", 302, {foreignCookie, sessionCookie}, "/chat", "{origin}/chat",
         {"zelm_session"}},
        {"/sign-in with a query", 302, {sessionCookie, uiCookie}, "/sign-in?next=%2Fchat", {}, {}, true, "/sign-in", 2},
        {"path beginning with /sign-in", 302, {sessionCookie}, "/sign-in/sso-callback", {}, {}, true,
         "/sign-in/sso-callback", 1},
        {"no cookie", 302, {}, "/chat", {}, {}, true, "/chat", 0},
        {"only a foreign-domain cookie", 302, {foreignCookie}, "/chat", {}, {}, true, "/chat", 0},
        {"no Location", 302, {sessionCookie}, std::nullopt, {}, {}},
        {"no Location, status 200", 200, {sessionCookie}, std::nullopt, {}, {}},
        {"empty Location", 302, {sessionCookie}, "", {}, {}},
        {"Location on another host", 302, {sessionCookie}, "https://evil.example/chat", {}, {}, true, "/chat", 1},
        {"Location on another port", 302, {sessionCookie}, "http://127.0.0.1:1/chat", {}, {}, true, "/chat", 1},
        {"Location on another scheme", 302, {sessionCookie}, "https://127.0.0.1/chat", {}, {}, true, "/chat", 1},
    };
    const QByteArray originText = origin().toString().toUtf8();
    // Cookies and crash messages outlive an iteration, so both are cleared first; otherwise a
    // rejected case could find the cookies or the report of the case before it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearCookies();
        crashes.clear();
        std::optional<QByteArray> location = c.location;
        if (location)
            location->replace("{origin}", originText);
        scriptHandoff(handoffReply(c.status, c.setCookies, location));
        service = makeService();

        auto out = authenticate();
        ASSERT_TRUE(out->done);
        if (c.redirect) {
            ASSERT_FALSE(out->error);
            // The returned address is absolute even where the Location was just "/chat", because
            // it is resolved against the web origin.
            EXPECT_EQ(*out->value, QUrl(QString(*c.redirect).replace(QStringLiteral("{origin}"), origin().toString())));
        } else {
            ASSERT_TRUE(out->error);
            EXPECT_EQ(errorOf<WebAuthError>(out->error), WebAuthError::handoffFailed());
        }
        // The exact count catches an extra cookie that the check by name below would miss.
        EXPECT_EQ(profile.storedCount(), int(c.storedNames.size()));
        for (const QByteArray &name : c.storedNames)
            EXPECT_TRUE(stored(name)) << name.toStdString();
        // Looked up under the foreign domain itself, because a lookup for the web origin's own
        // cookies would not show it there.
        EXPECT_FALSE(profile.storedValue("tracker", QStringLiteral(".evil.example"), QStringLiteral("/")));
        // Holds for accepted and rejected answers alike: a bracket left open would keep the count
        // above zero.
        EXPECT_EQ(generation.cookieWrites(), 0);

        const auto messages = crashes.messages();
        if (!c.reported) {
            EXPECT_TRUE(messages.empty());
            continue;
        }
        // Exactly one report for each rejection, with the path and count as extras and just the
        // subsystem as a tag.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, QStringLiteral("Web handoff rejected"));
        EXPECT_EQ(messages[0].tags, (telemetry::CrashReporter::Tags{{QStringLiteral("subsystem"), QStringLiteral("webauth")}}));
        EXPECT_EQ(messages[0].extras.value(QStringLiteral("redirect_path")).toString(), c.reportedPath);
        EXPECT_EQ(messages[0].extras.value(QStringLiteral("cookie_count")).toInt(), c.reportedCount);
        const auto rejected = appLogs();
        ASSERT_FALSE(rejected.empty());
        EXPECT_EQ(rejected.back().message, QStringLiteral("Handoff rejected"));
        EXPECT_EQ(rejected.back().level, QStringLiteral("error"));
        // App log metadata holds strings, so the count is compared as text here, while the crash
        // report's extra is read as an integer.
        EXPECT_EQ(rejected.back().metadata,
                  (Metadata{{QStringLiteral("cookie_count"), QString::number(c.reportedCount)},
                            {QStringLiteral("redirect_path"), c.reportedPath}}));
    }
}

TEST_F(WebAuthServiceTest, TheTokenTravelsOnlyInTheHandoffQuery)
{
    scriptHandoff(handoffReply(302, {sessionCookie, uiCookie}, "/chat"));
    // The ampersand and the plus sign test the encoding. Unescaped, "&y=a+b" would split off as a
    // third query item and the redirect would shrink to "/chat?x=1".
    const QString path = QStringLiteral("/chat?x=1&y=a+b");
    auto out = authenticate(path);
    ASSERT_FALSE(out->error);

    ASSERT_EQ(web.handoffCalls().size(), 1u);
    EXPECT_EQ(web.handoffCalls()[0].sourceApp, QStringLiteral("desktop"));
    const auto requests = handoffRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path(), handoffPath);
    const QUrlQuery query(QUrl(QString::fromUtf8(requests[0].target)));
    // The whole item list is compared, which fixes the order, token before redirect, and rules out
    // further items.
    const QList<QPair<QString, QString>> expectedItems{{QStringLiteral("token"), QStringLiteral("handoff-1")},
                                                       {QStringLiteral("redirect"), path}};
    EXPECT_EQ(query.queryItems(QUrl::FullyDecoded), expectedItems);
    // The token in the query is the request's only credential: neither an authorization header nor
    // a cookie goes along.
    EXPECT_FALSE(requests[0].hasHeader("authorization"));
    EXPECT_FALSE(requests[0].hasHeader("cookie"));

    // The log line has the path without "?x=1&y=a+b", and so does the app log's metadata below;
    // query values are kept out of both.
    EXPECT_TRUE(logs.contains("webauth: getAuthenticatedURL started (path: /chat)"));
    EXPECT_TRUE(logs.contains("webauth: Performing handoff request to /api/auth/zelm/handoff"));
    EXPECT_TRUE(logs.contains("webauth: Handoff HTTP response: 302"));
    EXPECT_TRUE(logs.contains("webauth: Handoff complete — 2 cookies, redirect: /chat"));
    EXPECT_TRUE(logs.contains("webauth: Injecting 2 cookies into WKHTTPCookieStore"));
    EXPECT_TRUE(logs.contains("webauth: Cookie injection complete"));

    const auto appLogged = appLogs();
    // Four app logs make up a successful run: one at the start, two around the token request, one
    // at the end. The hand-off request and the cookie writes show up only in the local log lines.
    ASSERT_EQ(appLogged.size(), 4u);
    EXPECT_EQ(appLogged[0].message, QStringLiteral("getAuthenticatedURL started"));
    EXPECT_EQ(appLogged[0].metadata, (Metadata{{QStringLiteral("path"), QStringLiteral("/chat")}}));
    EXPECT_EQ(appLogged[1].message, QStringLiteral("Handoff token request started"));
    EXPECT_EQ(appLogged[2].message, QStringLiteral("Handoff token received"));
    for (int i : {1, 2})
        EXPECT_EQ(appLogged[i].metadata, (Metadata{{QStringLiteral("transport"), QStringLiteral("http")}}));
    EXPECT_EQ(appLogged[3].message, QStringLiteral("getAuthenticatedURL complete"));
    EXPECT_EQ(appLogged[3].level, QStringLiteral("info"));
    EXPECT_EQ(appLogged[3].metadata, (Metadata{{QStringLiteral("redirect_path"), QStringLiteral("/chat")},
                                               {QStringLiteral("cookie_count"), QStringLiteral("2")}}));
}

TEST_F(WebAuthServiceTest, CookiesAreStoredAsTheAnswerSetThem)
{
    scriptHandoff(handoffReply(302, {sessionCookie, "zelm_scoped=pref-dark42"}, "/chat"));
    ASSERT_FALSE(authenticate()->error);
    EXPECT_EQ(stored("zelm_session"), QByteArray("sess-7f3a91"));
    // No Path attribute: the default path of the hand-over address.
    EXPECT_EQ(stored("zelm_scoped", QStringLiteral("/api/auth/zelm/")), QByteArray("pref-dark42"));
    // The log may tell how many cookies were written but must not contain their values.
    EXPECT_FALSE(logs.contains("sess-7f3a91"));
}

TEST_F(WebAuthServiceTest, AStaleGenerationOrACancelledTaskFailsBeforeAnyTokenIsRequested)
{
    scriptHandoff(handoffReply(302, {sessionCookie}, "/chat"));
    // Captured before the bump, so the service receives a value that was valid once but no longer
    // matches.
    const auto before = generation.current();
    generation.bump();
    auto stale = authenticate(QStringLiteral("/chat"), before);
    ASSERT_TRUE(stale->error);
    EXPECT_NO_THROW(errorOf<Cancelled>(stale->error));

    auto cancel = CancellationToken::create();
    cancel.cancel();
    // No generation is passed here, which leaves the cancelled token as the only reason to fail.
    auto cancelled = authenticate(QStringLiteral("/chat"), std::nullopt, cancel);
    ASSERT_TRUE(cancelled->error);
    EXPECT_NO_THROW(errorOf<Cancelled>(cancelled->error));

    // Covers both attempts above: the check comes before the start log, so neither of them leaves
    // a log or a request behind.
    EXPECT_TRUE(web.handoffCalls().empty());
    EXPECT_TRUE(handoffRequests().empty());
    EXPECT_FALSE(logs.contains("getAuthenticatedURL started"));
    EXPECT_TRUE(appLogs().empty());
}

TEST_F(WebAuthServiceTest, AResetWhileTheTokenIsRequestedStopsBeforeTheHandoffRequest)
{
    scriptHandoff(handoffReply(302, {sessionCookie}, "/chat"));
    // The reset happens while the service waits for this answer. The token itself is valid and its
    // arrival is logged, so it must be the check after the wait that stops the run before the
    // hand-off request.
    backend.addRoute("POST", "/api/action", [this](const standin::HttpRequest &) {
        generation.bump();
        return StandInHttpReply::json(200, R"({"status":"success","value":{"token":"handoff-1"}})");
    });
    auto out = authenticate();
    ASSERT_TRUE(out->error);
    EXPECT_NO_THROW(errorOf<Cancelled>(out->error));
    EXPECT_TRUE(logs.contains("webauth: Handoff token received"));
    EXPECT_FALSE(logs.contains("Performing handoff request"));
    EXPECT_TRUE(handoffRequests().empty());
    EXPECT_EQ(profile.storedCount(), 0);
}

// Interrupts the run between two cookie writes. After a reset the first cookie belongs to a
// session that is gone and must be removed again; after a mere cancellation the session is still
// current and the cookie may stay.
TEST_F(WebAuthServiceTest, InterruptedCookieWritesKeepOnlyTheCurrentSessionsCookies)
{
    struct Case {
        const char *name;
        bool resetSession; // else the task is cancelled
        bool firstCookieStays;
    };
    const Case cases[] = {
        {"the web session is reset", true, false},
        {"the task is cancelled", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearCookies();
        logs.lines.clear();
        scriptHandoff(handoffReply(302, {sessionCookie, uiCookie}, "/chat"));
        service = makeService();
        auto cancel = CancellationToken::create();
        // Between the first write and the second.
        const auto interrupt = QObject::connect(&profile.cookieStore(), &QWebEngineCookieStore::cookieAdded,
                                                [&](const QNetworkCookie &cookie) {
                                                    if (cookie.name() != "zelm_session")
                                                        return;
                                                    if (c.resetSession)
                                                        generation.bump();
                                                    else
                                                        cancel.cancel();
                                                });
        auto out = authenticate(QStringLiteral("/chat"), std::nullopt, cancel);
        // The slot refers to locals of this iteration, so it must be disconnected before they go
        // out of scope.
        QObject::disconnect(interrupt);

        ASSERT_TRUE(out->error);
        EXPECT_NO_THROW(errorOf<Cancelled>(out->error));
        EXPECT_TRUE(logs.contains("webauth: getAuthenticatedURL aborted — canceled or web session generation changed"));
        // The removal is logged for the reset only, and it names 1 cookie because the second was
        // never written.
        EXPECT_EQ(logs.contains("webauth: Removing 1 cookies written for a web session that was reset"), c.resetSession);
        EXPECT_EQ(bool(stored("zelm_session")), c.firstCookieStays);
        EXPECT_FALSE(stored("zelm_ui"));
        // The bracket must be closed on the failure path too, both after the removal and after a
        // cancellation.
        EXPECT_EQ(generation.cookieWrites(), 0);
        EXPECT_FALSE(logs.contains("Cookie injection complete"));
    }
}

TEST_F(WebAuthServiceTest, BaseURLsThatAreNoUsableOriginFailAfterTheToken)
{
    for (const char *base : {"not a url", "/relative/path", "ftp://127.0.0.1/", "http://example.com"}) {
        SCOPED_TRACE(base);
        // The calls add up over the loop, so each round compares with the count taken just before
        // it.
        const auto calls = web.handoffCalls().size();
        service = makeService(QString::fromLatin1(base));
        auto out = authenticate();
        ASSERT_TRUE(out->error);
        EXPECT_EQ(errorOf<WebAuthError>(out->error), WebAuthError::invalidURL());
        EXPECT_EQ(web.handoffCalls().size(), calls + 1) << "the token is requested first";
        EXPECT_TRUE(logs.contains(std::string("webauth: Invalid baseURL: ") + base));
    }
    EXPECT_TRUE(handoffRequests().empty());
    EXPECT_EQ(WebAuthError::invalidURL().description(), QStringLiteral("Invalid URL configuration"));
    EXPECT_STREQ(WebAuthError::handoffFailed().what(), "Failed to complete authentication handoff");
}

TEST_F(WebAuthServiceTest, ATokenFailureIsPassedOnAfterTheStartLogsOnly)
{
    // The token endpoint answers with status 500. The service must hand on the token client's
    // error unchanged instead of turning it into a WebAuthError.
    backend.addRoute("POST", "/api/action", [](const standin::HttpRequest &) {
        return StandInHttpReply::json(500, R"({"status":"error","errorData":"Quota"})");
    });
    auto out = authenticate();
    ASSERT_TRUE(out->error);
    EXPECT_EQ(errorOf<HandoffTokenError>(out->error), HandoffTokenError::httpStatus(500));
    // The list ends with the request's start: there is no received entry and no separate failure
    // entry.
    EXPECT_EQ(appLogMessages(),
              (QStringList{QStringLiteral("getAuthenticatedURL started"), QStringLiteral("Handoff token request started")}));
    EXPECT_FALSE(logs.contains("Handoff token received"));
    EXPECT_TRUE(handoffRequests().empty());
}

TEST_F(WebAuthServiceTest, AHungHandoffRequestTimesOutAfterSixtySeconds)
{
    scriptHandoff(StandInHttpReply::hang());
    service = makeService();
    auto out = launch(service->getAuthenticatedURL(QStringLiteral("/chat")));
    // The request has to be under way before the clock moves, or the 60 seconds would not be
    // measured from its start.
    ASSERT_TRUE(pumpUntil(clock, [&] { return !handoffRequests().empty(); }));
    deliverAnalytics(); // nothing else may be waiting on the clock
    clock.advance(59s);
    // Runs what is already queued, so a time-out that fired too early, at 59 s, would show up in
    // the next check.
    zelm::test::drainQueued(&clock);
    EXPECT_FALSE(out->done);
    clock.advance(1s);
    ASSERT_TRUE(pumpUntil(clock, [&] { return out->done; }));
    ASSERT_TRUE(out->error);
    EXPECT_TRUE(errorOf<HttpTransportError>(out->error).isTimeout());
    // A time-out is a transport failure and not a rejected answer, so no crash report is sent.
    EXPECT_TRUE(crashes.messages().empty());
}

TEST_F(WebAuthServiceTest, ACookieTheStoreDoesNotTakeFailsTheHandoverAfterFiveSeconds)
{
    // Valid for Qt's parser, refused by the browser: "__Host-" needs Secure.
    scriptHandoff(handoffReply(302, {"__Host-zelm=pref-dark42; Path=/"}, "/chat"));
    service = makeService();
    auto out = launch(service->getAuthenticatedURL(QStringLiteral("/chat")));
    // The injection log marks the point where the write is pending; the clock must not be advanced
    // before that.
    ASSERT_TRUE(pumpUntil(clock, [&] { return logs.contains("Injecting 1 cookies"); }));
    // The store takes writes in order: once a later cookie is stored, the
    // refused one has had every answer it will get.
    QNetworkCookie later("later", "v");
    later.setPath(QStringLiteral("/"));
    later.normalize(QUrl(QStringLiteral("http://127.0.0.1/")));
    auto barrier = launch(profile.writeCookie(later, clock));
    ASSERT_TRUE(pumpUntil(clock, [&] { return barrier->done; }));
    ASSERT_FALSE(barrier->error);
    // The later cookie is stored, yet the hand-over still waits: a refused cookie brings no
    // answer, and only the clock can end the wait.
    EXPECT_FALSE(out->done);
    clock.advance(5s);
    ASSERT_TRUE(pumpUntil(clock, [&] { return out->done; }));
    ASSERT_TRUE(out->error);
    // The failure keeps the cookie store's error type and does not become
    // WebAuthError::handoffFailed.
    EXPECT_NO_THROW(errorOf<auth::WebCookieStoreError>(out->error));
    EXPECT_EQ(generation.cookieWrites(), 0);
    EXPECT_FALSE(logs.contains("Cookie injection complete"));
}

TEST_F(WebAuthServiceTest, AHandoffDependencyReplacesTheBuiltInRequest)
{
    std::vector<QUrl> asked;
    WebAuthService::Dependencies deps;
    // The lambda is no coroutine itself: it notes the address and returns the task made by answer,
    // so its capture is used only during the call.
    deps.handoff = [&asked](QUrl url) -> QCoro::Task<WebAuthService::HandoffAnswer> {
        asked.push_back(url);
        return answer(QNetworkCookie::parseCookies(sessionCookie), QUrl(QStringLiteral("/chat")));
    };
    service = makeService({}, std::move(deps));
    auto out = authenticate(QStringLiteral("/voice"));
    ASSERT_FALSE(out->error);
    // The dependency returned the relative "/chat"; the service resolves it against the base
    // address, as it does with a real Location.
    EXPECT_EQ(*out->value, at(QStringLiteral("/chat")));
    ASSERT_EQ(asked.size(), 1u);
    // The replacement receives the complete hand-off address with its query, so building that
    // address stays the service's part.
    EXPECT_EQ(asked[0].path(), QString::fromLatin1(handoffPath));
    EXPECT_EQ(QUrlQuery(asked[0]).queryItemValue(QStringLiteral("redirect")), QStringLiteral("/voice"));
    EXPECT_TRUE(handoffRequests().empty());
    EXPECT_TRUE(stored("zelm_session"));
}

} // namespace
} // namespace zelm::websessiontest

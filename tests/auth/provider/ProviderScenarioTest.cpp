// The provider against the stand-in web application: sign-in, restore,
// token exchange, refresh, scoped tokens and server revocation.

#include "AuthFixture.h"

#include "auth/JwtClaims.h"
#include "auth/ZelmAuthError.h"
#include "platform/Keychain.h"

#include <QUrlQuery>

using namespace zelm;
using namespace zelm::auth;
using namespace zelm::auth::testing;
using namespace std::chrono_literals;

namespace {

// Gives the task's exception, or null when it succeeded, so a test can use the result directly as
// a yes or no. A task that does not finish in time also gives null, but has then already failed
// the EXPECT.
template <class T>
std::exception_ptr failureOf(VirtualScheduler &clock, QCoro::Task<T> task)
{
    auto out = launch(std::move(task));
    EXPECT_TRUE(pumpUntil(clock, [&] { return out->done; }));
    return out->error;
}

// Rethrowing is how the typed error is got out of the pointer, which must not be null. For another
// type the test is marked as failed and noSession is returned merely to have a value, so the
// caller's comparison may fail a second time.
ZelmAuthError authErrorOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ZelmAuthError &e) {
        return e;
    } catch (...) {
    }
    ADD_FAILURE() << "not a ZelmAuthError: " << errorDescription(error).toStdString();
    return ZelmAuthError::noSession();
}

class ProviderScenarioTest : public AuthFixture {
protected:
    // Message and category must both match; the same text under another category does not count.
    bool hasBreadcrumb(const QString &message) const
    {
        for (const auto &b : crashes.breadcrumbs()) {
            if (b.message == message && b.category == QStringLiteral("auth"))
                return true;
        }
        return false;
    }
};

// Follows one sign-in through the places it must reach: the returned credentials, the browser's
// URL, the keychain, the process-wide token cache, the exchange request and the scheduled refresh.
TEST_F(ProviderScenarioTest, BrowserSignInStoresTheSessionAndExchangesIt)
{
    web.setTokenLifetime(300);
    // The plus sign in the address must come back unchanged; form decoding of an unescaped one
    // would turn it into a space.
    web.setNextSignIn(standin::StandInWebApp::SignIn{QStringLiteral("sess-browser"), QStringLiteral("ada+work@example.com"),
                                                     QStringLiteral("Ada Lovelace"), QStringLiteral("user-ada")});
    watchSecret(QStringLiteral("sess-browser"));

    const ZelmCredentials credentials = await(clock, provider->login({}, {}));

    EXPECT_EQ(credentials.email, QStringLiteral("ada+work@example.com"));
    EXPECT_EQ(credentials.name, QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(JwtClaims::extractSubject(credentials.convexJWT), QStringLiteral("user-ada"));
    ASSERT_EQ(browser.openedUrls().size(), 1u);
    const QUrlQuery opened(browser.openedUrls().front());
    EXPECT_EQ(opened.queryItemValue(QStringLiteral("platform")), QStringLiteral("desktop"));
    EXPECT_EQ(opened.queryItemValue(QStringLiteral("native_state")).size(), 36);

    // Kept in the keychain, published to the process, refreshed ahead of expiry.
    EXPECT_EQ(ZelmAuthService(*context).loadCachedSession().sessionToken, QStringLiteral("sess-browser"));
    EXPECT_EQ(tokenCache.current(), QStringLiteral("sess-browser"));
    EXPECT_TRUE(hasBreadcrumb(QStringLiteral("Zelm auth login completed")));

    // The exchange: POST, seven headers, no body.
    const auto requests = web.tokenRequests();
    // Stops the test if the count is wrong, since front on an empty list is undefined.
    ASSERT_EQ(requests.size(), 1u);
    const auto &r = requests.front();
    EXPECT_EQ(r.method, QByteArray("POST"));
    EXPECT_TRUE(r.body.isEmpty());
    EXPECT_EQ(r.header("authorization"), QByteArray("Bearer sess-browser"));
    EXPECT_EQ(r.header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(r.header("user-agent"), QByteArray("ZelmAssistant-macOS/1.4.0 (build 212)"));
    EXPECT_EQ(r.header("x-zelm-platform"), QByteArray("desktop"));
    EXPECT_EQ(r.header("x-zelm-app-version"), QByteArray("1.4.0"));
    EXPECT_EQ(r.header("x-zelm-build-number"), QByteArray("212"));
    EXPECT_EQ(r.header("x-zelm-device-id"), QByteArray("device-1"));

    // Refreshed a minute ahead of expiry.
    advance(239s);
    EXPECT_EQ(web.tokenRequests().size(), 1u);
    advance(1s);
    EXPECT_TRUE(pumpUntil(clock, [&] { return web.tokenRequests().size() == 2; }));
}

// The second restore must answer from the token the first one cached. The event list is compared
// as a whole, so a second success event would fail the test just as a second request would.
TEST_F(ProviderScenarioTest, RestoreReusesAFreshTokenAndReportsTheExchange)
{
    storeSession(QStringLiteral("sess-1"));
    const ZelmCredentials first = await(clock, provider->loginFromCache({}, {}));
    EXPECT_EQ(first.name, QStringLiteral("Ada Lovelace"));
    ASSERT_EQ(web.tokenRequests().size(), 1u);

    // The client asks again for its connection: no network, no event.
    const ZelmCredentials again = await(clock, provider->loginFromCache({}, {}));
    EXPECT_EQ(again.convexJWT, first.convexJWT);
    EXPECT_EQ(web.tokenRequests().size(), 1u);

    EXPECT_EQ(eventNames(telemetryEvents()), QStringList{QStringLiteral("auth_bootstrap_jwt_succeeded")});
}

// Without a stored session the restore has to fail before it reaches the network. The exact event
// list also rules out a second report of the same failure.
TEST_F(ProviderScenarioTest, RestoreWithoutASessionReportsTheKeychainOnce)
{
    const auto error = failureOf(clock, provider->loginFromCache({}, {}));
    EXPECT_TRUE(ZelmAuthError::isKeychainItemMissing(error));
    EXPECT_TRUE(web.tokenRequests().empty());
    const QJsonArray events = telemetryEvents();
    ASSERT_EQ(eventNames(events), QStringList{QStringLiteral("auth_bootstrap_keychain_failed")});
    const QJsonObject properties = events.at(0).toObject().value(QStringLiteral("properties")).toObject();
    EXPECT_TRUE(properties.value(QStringLiteral("error")).toString().contains(QStringLiteral("errSecItemNotFound")));
    EXPECT_EQ(properties.value(QStringLiteral("error_case")).toString(), QStringLiteral("KeychainError(status: -25300)"));
}

TEST_F(ProviderScenarioTest, A401IsRetriedOnceAfterTwoSeconds)
{
    storeSession(QStringLiteral("sess-1"));
    web.scriptReply(standin::StandInWebApp::tokenPath, {401, {}, R"({"code":"session_unusable"})"});
    auto out = launch(provider->loginFromCache({}, {}));
    ASSERT_TRUE(pumpUntil(clock, [&] { return web.tokenRequests().size() == 1; }));
    // The request has been counted, but its answer may still be on the way. Draining the queue
    // lets the provider see the 401 and start its pause before the clock moves.
    settle();
    EXPECT_EQ(web.tokenRequests().size(), 1u) << "the retry waits";
    // The pause is 2000 ms: after 1999 ms the count is still 1, and one more millisecond releases
    // the retry.
    advance(1999ms);
    EXPECT_EQ(web.tokenRequests().size(), 1u);
    advance(1ms);
    ASSERT_TRUE(pumpUntil(clock, [&] { return out->done; }));
    EXPECT_FALSE(out->error);
    EXPECT_EQ(web.tokenRequests().size(), 2u);
    EXPECT_EQ(eventNames(telemetryEvents()),
              (QStringList{QStringLiteral("auth_token_401_retrying"), QStringLiteral("auth_bootstrap_jwt_succeeded")}));
}

// Each row scripts the replies to one restore and names the error it must end with. A failed
// restore caches no token, so the next row has to ask the server again and the rows do not
// influence each other.
TEST_F(ProviderScenarioTest, ExchangeOutcomes)
{
    struct Case {
        const char *name;
        std::vector<standin::StandInHttpReply> replies;
        ZelmAuthError expected;
        int requests;
    };
    // Retry-After is carried into the error when it is a number of seconds, as 30 or 7 here; a
    // date gives no hint. A 200 without a usable token is still a failed fetch. After two 401
    // answers the second one decides: its code picks sessionUnusable or a plain 401, and its
    // header supplies the hint.
    const std::vector<Case> cases = {
        {"429 with Retry-After", {{429, {{"Retry-After", "30"}}, ""}}, ZelmAuthError::tokenFetchFailed(429, 30), 1},
        {"503 with a date", {{503, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, ""}}, ZelmAuthError::tokenFetchFailed(503, std::nullopt), 1},
        {"204 is not 200", {{204, {}, ""}}, ZelmAuthError::tokenFetchFailed(204, std::nullopt), 1},
        {"token is a number", {{200, {}, R"({"token":42})"}}, ZelmAuthError::tokenFetchFailed(200, std::nullopt), 1},
        {"twice 401, unusable", {{401, {}, ""}, {401, {}, R"({"code":"session_unusable"})"}}, ZelmAuthError::sessionUnusable(), 2},
        {"twice 401, other", {{401, {}, ""}, {401, {{"Retry-After", "7"}}, R"({"code":"expired"})"}}, ZelmAuthError::tokenFetchFailed(401, 7), 2},
    };
    storeSession(QStringLiteral("sess-1"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = web.tokenRequests().size();
        for (const auto &reply : c.replies)
            web.scriptReply(standin::StandInWebApp::tokenPath, reply);
        auto out = launch(provider->loginFromCache({}, {}));
        // Moves in steps of 1 s because the rows with two 401 answers wait 2 s before the retry;
        // the others end without needing that time.
        while (!out->done)
            advance(1s);
        ASSERT_TRUE(out->error);
        EXPECT_EQ(authErrorOf(out->error), c.expected);
        EXPECT_EQ(web.tokenRequests().size() - before, std::size_t(c.requests));
    }
    // The failed restores are reported with their status.
    int failed = 0;
    // The rows with a retry also send a retry event, so the list is filtered by name before
    // counting. An event without a status would read as 0 and fail the check below.
    for (const auto &e : telemetryEvents()) {
        const QJsonObject event = e.toObject();
        if (event.value(QStringLiteral("eventName")).toString() != QStringLiteral("auth_bootstrap_jwt_failed"))
            continue;
        ++failed;
        const int status = event.value(QStringLiteral("properties")).toObject().value(QStringLiteral("status_code")).toInt();
        EXPECT_TRUE(status == 429 || status == 503 || status == 204 || status == 200 || status == 401) << status;
    }
    EXPECT_EQ(failed, int(cases.size()));
}

TEST_F(ProviderScenarioTest, RefreshesAMinuteBeforeExpiry)
{
    web.setTokenLifetime(300);
    storeSession(QStringLiteral("sess-1"));
    const ZelmCredentials first = await(clock, provider->loginFromCache({}, {}));
    const auto expiry = JwtClaims::extractExpiry(first.convexJWT);
    ASSERT_TRUE(expiry);

    advance(239s);
    EXPECT_EQ(web.tokenRequests().size(), 1u);
    advance(1s);
    // An empty cache would satisfy this condition too, which is why the token is asserted to be
    // present afterwards.
    ASSERT_TRUE(pumpUntil(clock, [&] { return provider->state().cachedJWT() != first.convexJWT; }));
    EXPECT_EQ(web.tokenRequests().size(), 2u);
    const auto refreshed = provider->state().cachedJWT();
    ASSERT_TRUE(refreshed);
    // A refreshed token without a readable expiry counts as 0 and fails the comparison.
    EXPECT_GT(JwtClaims::extractExpiry(*refreshed).value_or(0), *expiry);
    EXPECT_TRUE(eventNames(telemetryEvents()).contains(QStringLiteral("auth_token_refreshed")));

    // The bearer source hands out the refreshed token without asking again.
    const auto bearer = await(clock, provider->currentAuthToken());
    EXPECT_EQ(bearer, provider->state().cachedJWT());
    EXPECT_EQ(web.tokenRequests().size(), 2u);
}

// A refresh refused for good drops the cached token but keeps the session token in the state, and
// hands the matter on through the expiry report. The provider does not sign out by itself here.
TEST_F(ProviderScenarioTest, RefusedRefreshReportsTheSessionExpiredUnlessAnotherSignInStarted)
{
    web.setTokenLifetime(300);
    storeSession(QStringLiteral("sess-1"));
    await(clock, provider->loginFromCache({}, {}));
    // Read before the refresh, because the report must carry the generation whose token was
    // refused; that lets its receiver tell whether it still applies.
    const auto generation = provider->authGeneration();
    // Both attempts refused: the first 401 is retried once.
    web.scriptReply(standin::StandInWebApp::tokenPath, {401, {}, ""});
    web.scriptReply(standin::StandInWebApp::tokenPath, {401, {}, R"({"code":"session_unusable"})"});
    // At 240 s the refresh sends request 2 and gets the first 401. The 2 s pause then leads to
    // request 3, the second refusal, and only that one produces the report.
    advance(240s);
    EXPECT_EQ(web.tokenRequests().size(), 2u);
    advance(2s);
    ASSERT_TRUE(pumpUntil(clock, [&] { return !expiredReports.empty(); }));
    EXPECT_EQ(web.tokenRequests().size(), 3u);
    EXPECT_EQ(expiredReports.front(), std::make_pair(QStringLiteral("token_refresh_terminal"), generation));
    EXPECT_EQ(provider->state().cachedJWT(), std::nullopt);
    EXPECT_EQ(provider->state().sessionToken(), QStringLiteral("sess-1"));
    EXPECT_EQ(crashes.errors().size(), 1u);
    EXPECT_TRUE(eventNames(telemetryEvents()).contains(QStringLiteral("auth_token_refresh_failed")));
}

TEST_F(ProviderScenarioTest, TransientRefreshFailuresBackOffAndKeepTheToken)
{
    web.setTokenLifetime(300);
    storeSession(QStringLiteral("sess-1"));
    const ZelmCredentials first = await(clock, provider->loginFromCache({}, {}));
    web.scriptReply(standin::StandInWebApp::tokenPath, {503, {{"Retry-After", "20"}}, ""});
    advance(240s);
    EXPECT_EQ(web.tokenRequests().size(), 2u);
    // The old token has 300 - 240 = 60 s left at this point, so a failed refresh is no reason to
    // give it up.
    EXPECT_EQ(provider->state().cachedJWT(), first.convexJWT);
    EXPECT_TRUE(hasBreadcrumb(QStringLiteral("Zelm auth token refresh transient error — will retry")));
    // The hinted 20 s, then at least the 5 s floor before the next exchange.
    advance(24s);
    EXPECT_EQ(web.tokenRequests().size(), 2u);
    advance(1s);
    ASSERT_TRUE(pumpUntil(clock, [&] { return web.tokenRequests().size() == 3; }));
    EXPECT_TRUE(expiredReports.empty());
}

// The local part of a sign-out comes first and does not wait for the server: cache and keychain
// are already empty when the revocation starts. The ticket carries the session token across, since
// it can no longer be read from the keychain.
TEST_F(ProviderScenarioTest, SignOutRevokesOnTheServerAndRetriesLater)
{
    storeSession(QStringLiteral("sess-1"));
    await(clock, provider->loginFromCache({}, {}));
    // Three failures use up the attempts of one revocation; the token then moves to the pending
    // list. With the script empty, the later retry gets the normal answer and succeeds.
    for (int i = 0; i < 3; ++i)
        web.scriptReply(standin::StandInWebApp::logoutPath, {503, {}, ""});

    auto ticket = await(clock, provider->prepareForLogout());
    ASSERT_TRUE(ticket);
    EXPECT_EQ(tokenCache.current(), std::nullopt);
    EXPECT_THROW(ZelmAuthService(*context).loadCachedSession(), platform::KeychainError);
    auto revocation = launch(provider->revokeServerSession(*ticket));
    while (!revocation->done)
        advance(1s);
    EXPECT_EQ(web.logoutRequests().size(), 3u);
    EXPECT_EQ(ZelmAuthService(*context).pendingSessionRevocations(), QStringList{QStringLiteral("sess-1")});

    // The server is back: the next try revokes it and empties the list.
    await(clock, provider->retryPendingServerRevocations());
    EXPECT_TRUE(web.isRevoked(QStringLiteral("sess-1")));
    EXPECT_EQ(ZelmAuthService(*context).pendingSessionRevocations(), QStringList{});
    const auto r = web.logoutRequests().back();
    EXPECT_EQ(r.header("authorization"), QByteArray("Bearer sess-1"));
    EXPECT_EQ(r.header("user-agent"), QByteArray("ZelmAssistant-macOS/1.4.0 (build 212)"));
    EXPECT_TRUE(r.body.isEmpty());
}

// The pending list is worked through in order. A 404 removes its entry, while a token that keeps
// failing ends the pass, so the remaining ones wait for the next retry.
TEST_F(ProviderScenarioTest, RevocationStopsAtTheFirstTokenTheServerFails)
{
    ZelmAuthService service(*context);
    for (const char *t : {"gone-1", "broken-2", "fine-3"}) {
        watchSecret(QString::fromLatin1(t));
        ASSERT_TRUE(service.enqueuePendingSessionRevocation(QString::fromLatin1(t)));
    }
    // The first is unknown to the server (so nothing is left to revoke), the
    // second fails three times: the third is not tried and both stay listed.
    web.scriptReply(standin::StandInWebApp::logoutPath, {404, {}, ""});
    for (int i = 0; i < 3; ++i)
        web.scriptReply(standin::StandInWebApp::logoutPath, {500, {}, ""});
    auto retry = launch(provider->retryPendingServerRevocations());
    while (!retry->done)
        advance(1s);
    // One request for gone-1 and three for broken-2 make 4, with indexes 1 to 3 belonging to
    // broken-2. The next pass adds one each for broken-2 and fine-3, which makes 6.
    ASSERT_EQ(web.logoutRequests().size(), 4u);
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_EQ(web.logoutRequests()[i].header("authorization"), QByteArray("Bearer broken-2"));
    EXPECT_EQ(service.pendingSessionRevocations(), (QStringList{QStringLiteral("broken-2"), QStringLiteral("fine-3")}));
    EXPECT_FALSE(web.isRevoked(QStringLiteral("fine-3")));

    // The next retry (a launch, the network back) works through the rest.
    await(clock, provider->retryPendingServerRevocations());
    EXPECT_EQ(web.logoutRequests().size(), 6u);
    EXPECT_TRUE(web.isRevoked(QStringLiteral("broken-2")));
    EXPECT_TRUE(web.isRevoked(QStringLiteral("fine-3")));
    EXPECT_EQ(service.pendingSessionRevocations(), QStringList{});

    // An isolated client never revokes the user's sessions.
    ASSERT_TRUE(service.enqueuePendingSessionRevocation(QStringLiteral("gone-1")));
    await(clock, isolated->retryPendingServerRevocations());
    EXPECT_EQ(web.logoutRequests().size(), 6u);
}

// Preparing a logout still yields a ticket when nobody is signed in. Its session token is empty,
// and revokeServerSession has to accept that and send nothing.
TEST_F(ProviderScenarioTest, ASignOutWithoutAStoredSessionSendsNothing)
{
    auto ticket = await(clock, provider->prepareForLogout());
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->sessionToken, std::nullopt);
    await(clock, provider->revokeServerSession(*ticket));
    EXPECT_TRUE(web.logoutRequests().empty());
}

TEST_F(ProviderScenarioTest, BearerTokensFollowTheSession)
{
    // Signed out: no token and no traffic.
    EXPECT_EQ(await(clock, provider->currentAuthToken()), std::nullopt);
    EXPECT_TRUE(web.tokenRequests().empty());

    // A stored session not restored yet is borrowed by the app's provider,
    // never by an isolated one.
    storeSession(QStringLiteral("sess-1"));
    const auto borrowed = await(clock, provider->currentAuthToken());
    ASSERT_TRUE(borrowed);
    EXPECT_EQ(web.tokenRequests().size(), 1u);
    EXPECT_EQ(await(clock, isolated->currentAuthToken()), std::nullopt);
    // Even its own lifetime and generation, which do match, give the isolated provider no token:
    // it does not look at the app's stored session.
    EXPECT_EQ(await(clock, isolated->currentAuthToken(isolated->capturePublicationLifetime(), isolated->authGeneration())),
              std::nullopt);
    EXPECT_EQ(web.tokenRequests().size(), 1u);
    // Nothing was cached by it.
    EXPECT_EQ(provider->state().cachedJWT(), std::nullopt);
}

TEST_F(ProviderScenarioTest, ScopedTokensStayWithTheirSignIn)
{
    storeSession(QStringLiteral("sess-1"));
    const ZelmCredentials signedIn = await(clock, provider->loginFromCache({}, {}));
    // The two values together identify one sign-in. They are captured as a pair and passed back
    // with each request for a token, so the provider can tell whether that sign-in still stands.
    auto lifetime = provider->capturePublicationLifetime();
    auto generation = provider->authGeneration();

    // A cached token of this sign-in is handed out without a request.
    auto cached = await(clock, provider->currentAuthToken(lifetime, generation));
    EXPECT_EQ(cached, signedIn.convexJWT);
    EXPECT_EQ(web.tokenRequests().size(), 1u);

    // The user signs out while the exchange is in flight: the answer, valid
    // as it is, is dropped.
    provider->invalidateCachedToken();
    // The cache was emptied just before, so this call must go to the server. The local logout
    // follows before the loop is pumped again, hence before the answer can be handled.
    auto inFlight = launch(provider->currentAuthToken(lifetime, generation));
    provider->prepareForFailedLogin();
    ASSERT_TRUE(pumpUntil(clock, [&] { return inFlight->done; }));
    // A filled value means the call ended normally: a dropped token is reported as nullopt and not
    // as an exception. The request count of 2 shows that the exchange did take place.
    ASSERT_TRUE(inFlight->value);
    EXPECT_EQ(*inFlight->value, std::nullopt);
    EXPECT_EQ(web.tokenRequests().size(), 2u);

    // A sign-out during the pause after a first 401: the retry is never sent.
    storeSession(QStringLiteral("sess-2"), QStringLiteral("user-2"));
    await(clock, provider->loginFromCache({}, {}));
    provider->invalidateCachedToken();
    lifetime = provider->capturePublicationLifetime();
    generation = provider->authGeneration();
    const auto before = web.tokenRequests().size();
    web.scriptReply(standin::StandInWebApp::tokenPath, {401, {}, ""});
    auto paused = launch(provider->currentAuthToken(lifetime, generation));
    ASSERT_TRUE(pumpUntil(clock, [&] { return web.tokenRequests().size() == before + 1; }));
    // Lets the 401 be handled, so that the sign-out falls into the pause before the retry and not
    // into the first request.
    settle();
    provider->prepareForFailedLogin();
    // Covers the whole pause. Without the sign-out the retry would be sent now and the count would
    // reach before + 2.
    advance(2s);
    ASSERT_TRUE(pumpUntil(clock, [&] { return paused->done; }));
    EXPECT_EQ(*paused->value, std::nullopt);
    EXPECT_EQ(web.tokenRequests().size(), before + 1);

    // A cancelled caller gets nothing, at once, without waiting for the server.
    storeSession(QStringLiteral("sess-3"), QStringLiteral("user-3"));
    await(clock, provider->loginFromCache({}, {}));
    provider->invalidateCachedToken();
    auto cancel = CancellationToken::create();
    auto cancelled = launch(provider->currentAuthToken(provider->capturePublicationLifetime(), provider->authGeneration(), cancel));
    cancel.cancel();
    ASSERT_TRUE(pumpUntil(clock, [&] { return cancelled->done; }));
    EXPECT_EQ(*cancelled->value, std::nullopt);

    // A lifetime of another provider, or an old generation, never gets one.
    EXPECT_EQ(await(clock, provider->currentAuthToken(isolated->capturePublicationLifetime(), provider->authGeneration())),
              std::nullopt);
    // This pair was captured for sess-2, before the sign-out that interrupted its retry, and stays
    // refused although sess-3 is signed in by now.
    EXPECT_EQ(await(clock, provider->currentAuthToken(lifetime, generation)), std::nullopt);
}

// Both calls go to the provider directly, without a gate to put them in order, so the provider
// itself must make the older restore give way. It ends as a cancellation, and neither state nor
// cache may keep sess-old.
TEST_F(ProviderScenarioTest, AnInteractiveSignInDuringARestoreWins)
{
    storeSession(QStringLiteral("sess-old"));
    web.setNextSignIn(standin::StandInWebApp::SignIn{QStringLiteral("sess-new"), QStringLiteral("b@example.com"),
                                                     QStringLiteral("B"), QStringLiteral("user-b")});
    watchSecret(QStringLiteral("sess-new"));
    auto restore = launch(provider->loginFromCache({}, {}));
    auto signIn = launch(provider->login({}, {}));
    ASSERT_TRUE(pumpUntil(clock, [&] { return restore->done && signIn->done; }));
    ASSERT_TRUE(restore->error);
    EXPECT_TRUE(ZelmAuthError::isCancellation(restore->error, false));
    ASSERT_FALSE(signIn->error);
    EXPECT_EQ(provider->state().sessionToken(), QStringLiteral("sess-new"));
    EXPECT_EQ(tokenCache.current(), QStringLiteral("sess-new"));
}

TEST_F(ProviderScenarioTest, TheSdkLogoutNeedsAPreparedLogout)
{
    storeSession(QStringLiteral("sess-1"));
    await(clock, provider->loginFromCache({}, {}));
    // A non-null failure is the refusal; after prepareForLogout the same call returns null, which
    // means success.
    EXPECT_TRUE(failureOf(clock, provider->logout()));
    await(clock, provider->prepareForLogout());
    EXPECT_FALSE(failureOf(clock, provider->logout()));
    EXPECT_TRUE(hasBreadcrumb(QStringLiteral("Zelm auth logged out")));
}

// The stored session is found, since the failure is not a missing keychain item. The exchange
// itself is refused, with status 0 because no HTTP answer exists.
TEST_F(ProviderScenarioTest, SessionsGoOnlyToSecureOrigins)
{
    // A plain-http origin that is not loopback.
    auto context2 = std::make_unique<ZelmAuthServiceContext>(ZelmAuthServiceContext::Dependencies{
        appKeychain, std::make_shared<zelm::test::MemoryKeychain>(), &browser, defaults.get(), &crashes,
        QUrl(QStringLiteral("http://example.test"))});
    storeSession(QStringLiteral("sess-1"));
    ZelmAuthProvider::Dependencies d;
    d.scheduler = &clock;
    d.http = http.get();
    d.webOrigin = QUrl(QStringLiteral("http://example.test"));
    d.authContext = context2.get();
    d.tokenCache = &tokenCache;
    d.telemetry = telemetry.get();
    d.analytics = analytics;
    d.crashReporter = &crashes;
    d.clientMetadata = [] { return ClientMetadata{}; };
    // The provider gets plain pointers to context2 and the fixture's objects. It is declared after
    // context2 and therefore destroyed before it.
    ZelmAuthProvider p(ZelmAuthProviderSessionScope::RootSession, std::move(d));
    const auto error = failureOf(clock, p.loginFromCache({}, {}));
    EXPECT_EQ(authErrorOf(error), ZelmAuthError::tokenFetchFailed(0, std::nullopt));
}

} // namespace

#include "PrivateKeyring.h"
#include "platform/SecretServiceKeychain.h"

namespace {

// The same flow on the desktop's real Secret Service: what one run stores,
// the next run restores, and a sign-out leaves nothing behind.
TEST_F(ProviderScenarioTest, SignInAndRestoreThroughTheRealKeychain)
{
    auto &keyring = zelm::test::PrivateKeyring::shared();
    ASSERT_TRUE(keyring.isRunning()) << keyring.failure().toStdString();
    // A service name of this test's own keeps it apart from other tests' items.
    useKeychain(std::make_shared<platform::SecretServiceKeychain>(QStringLiteral("com.zelm.ZelmAssistant.provider-test"),
                                                                  QStringLiteral("com.zelm.ZelmAssistantMac")));
    web.setNextSignIn(standin::StandInWebApp::SignIn{QStringLiteral("sess-real"), QStringLiteral("ada@example.com"),
                                                     QStringLiteral("Ada Lovelace"), QStringLiteral("user-ada")});
    watchSecret(QStringLiteral("sess-real"));
    await(clock, provider->login({}, {}));

    // Next launch: a new provider and an empty process cache.
    tokenCache.set(std::nullopt);
    // The same keychain object is installed again, so the stored item remains while everything
    // built on top starts anew. The restore below can take the session from nowhere else.
    useKeychain(appKeychain);
    const ZelmCredentials restored = await(clock, provider->loginFromCache({}, {}));
    EXPECT_EQ(restored.email, QStringLiteral("ada@example.com"));
    EXPECT_EQ(restored.name, QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(web.tokenRequests().back().header("authorization"), QByteArray("Bearer sess-real"));

    auto ticket = await(clock, provider->prepareForLogout());
    ASSERT_TRUE(ticket);
    await(clock, provider->revokeServerSession(*ticket));
    EXPECT_TRUE(web.isRevoked(QStringLiteral("sess-real")));
    // After the sign-out the item must be gone from the real store too; a restore that found it
    // would sign the user in again.
    EXPECT_TRUE(ZelmAuthError::isKeychainItemMissing(failureOf(clock, provider->loginFromCache({}, {}))));
    EXPECT_EQ(ZelmAuthService(*context).pendingSessionRevocations(), QStringList{});
}

} // namespace

#include "auth/ZelmConvexAuthOperations.h"
#include "backend/realtime/ConvexClientWithAuth.h"

namespace {

// The app's own wiring: a restore holds the turn while its exchange hangs,
// three sign-in clicks queue up behind it, and only the newest reaches the
// browser.
TEST_F(ProviderScenarioTest, ThreeSignInsQueuedBehindARestoreOpenTheBrowserOnce)
{
    storeSession(QStringLiteral("sess-old"));
    realtime::ConvexClientWithAuth<ZelmCredentials> client(backend.deploymentUrl(), *provider, clock);
    ZelmConvexAuthOperations operations(client, *provider, std::make_shared<ZelmConvexAuthOperationGate>());

    // The exchange gets no answer at all, so the restore cannot finish by itself and keeps the
    // turn until a login cancels it.
    web.scriptReply(standin::StandInWebApp::tokenPath, standin::StandInHttpReply::hang());
    auto restore = launch(operations.loginFromCache());
    // The sign-ins must be called after the restore has taken the turn and sent its request;
    // otherwise there would be nothing running for them to cancel.
    ASSERT_TRUE(pumpUntil(clock, [&] { return web.tokenRequests().size() == 1; }));

    web.setNextSignIn(standin::StandInWebApp::SignIn{QStringLiteral("sess-new"), QStringLiteral("b@example.com"),
                                                     QStringLiteral("Bea"), QStringLiteral("user-b")});
    watchSecret(QStringLiteral("sess-new"));
    std::vector<std::shared_ptr<zelm::realtime::testing::Outcome<realtime::Result<ZelmCredentials>>>> logins;
    for (int i = 0; i < 3; ++i)
        logins.push_back(launch(operations.login(false)));

    ASSERT_TRUE(pumpUntil(clock, [&] { return restore->done && logins[2]->done; }));
    EXPECT_FALSE(restore->value->hasValue());
    EXPECT_TRUE(ZelmAuthError::isCancellation(restore->value->error(), false));
    // Logins 0 and 1 are replaced while still queued and end as cancellations, so the single
    // opened URL belongs to login 2.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(logins[i]->done);
        EXPECT_TRUE(ZelmAuthError::isCancellation(logins[i]->value->error(), false)) << i;
    }
    ASSERT_TRUE(logins[2]->value->hasValue()) << errorDescription(logins[2]->value->error()).toStdString();
    EXPECT_EQ(logins[2]->value->value().name, QStringLiteral("Bea"));
    EXPECT_EQ(browser.openedUrls().size(), 1);
    EXPECT_EQ(provider->state().sessionToken(), QStringLiteral("sess-new"));
    EXPECT_EQ(ZelmAuthService(*context).loadCachedSession().sessionToken, QStringLiteral("sess-new"));
}

} // namespace

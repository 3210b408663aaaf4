// The browser sign-in: the page it opens, the callback it waits for.
#include "SessionTestSupport.h"

#include "auth/KeyringUnavailableError.h"
#include "auth/ZelmAuthError.h"
#include "core/Safely.h"
#include "telemetry/Analytics.h"
#include "telemetry/AnalyticsAxiomForwarder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

namespace sessiontest {
namespace {

using zelm::Logger;
using zelm::auth::BrowserLaunchError;
using zelm::auth::ZelmAuthError;
using zelm::auth::ZelmAuthMethod;
using zelm::auth::ZelmAuthService;
using zelm::auth::ZelmSession;
using zelm::platform::KeychainError;

const Logger logger("BrowserSignInTest");
// The text logged for a rejected callback. Where a search for it comes back empty, the callback
// was ignored because nothing waited, not rejected for its state.
const QString rejected = QStringLiteral("OAuth callback rejected — state mismatch");

// The result of one sign-in, shared by the detached coroutine and the test. Once done is true,
// either session or error is set, not both.
struct LoginRun {
    bool done = false;
    std::optional<ZelmSession> session;
    std::exception_ptr error;
};

// Both parameters are taken by value, so the coroutine frame keeps them alive while it is
// suspended. References to the arguments of startLogin() could dangle after it returned.
QCoro::Task<void> runLogin(ZelmAuthService service, std::shared_ptr<LoginRun> run)
{
    try {
        run->session = co_await service.login();
    } catch (...) {
        // Keeps the failure for the test to look at instead of letting it leave the detached
        // coroutine.
        run->error = std::current_exception();
    }
    // Set last on both paths, because finishes() waits for this flag and the tests read session
    // and error right after it.
    run->done = true;
}

// The pointer must not be null, since rethrowing a null exception_ptr is undefined. An exception
// of another type gives nullopt, which then fails the comparison with the expected kind.
std::optional<ZelmAuthError::Kind> authErrorKind(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ZelmAuthError &e) {
        return e.kind();
    } catch (...) {
    }
    return std::nullopt;
}

class BrowserSignIn : public SessionFixture {
protected:
    // Returns once the sign-in opened its page (after the keyring check on
    // a worker) or ended.
    std::shared_ptr<LoginRun> startLogin()
    {
        auto run = std::make_shared<LoginRun>();
        // Taken before the launch: pages of earlier sign-ins in the same test are still in the
        // list, so a non-empty list alone would prove nothing.
        const std::size_t before = browser.opened.size();
        zelm::detach(runLogin(service(), run), logger, "a test sign-in");
        // A sign-in that fails before it opens a page, as with a keyring that refuses writes, sets
        // done instead. Waiting for the page alone would be in vain there.
        EXPECT_TRUE(pumpUntil([&] { return browser.opened.size() > before || run->done; }));
        return run;
    }
    // The state value of the page opened last.
    QString lastState() const
    {
        // The check for an empty list is needed because back() on an empty vector is undefined.
        return browser.opened.empty() ? QString()
                                      : QUrlQuery(browser.opened.back()).queryItemValue(QStringLiteral("native_state"));
    }
    // The query is passed on as raw text, so percent escapes and plus signs reach the parser just
    // as the test wrote them.
    static QUrl callback(const QString &query)
    {
        return QUrl(QStringLiteral("zelm-assistant://auth/callback?") + query);
    }
    // True means that a waiting sign-in took the callback, not that it succeeded: a matching state
    // without a session also gives true.
    bool deliver(const QString &query) { return service().handleOAuthCallback(callback(query)); }
    bool finishes(const std::shared_ptr<LoginRun> &run) { return pumpUntil([&] { return run->done; }); }
};

TEST_F(BrowserSignIn, OpensTheSignInPageWithAFreshState)
{
    // The service's first-launch records come before the sign-in's.
    service();
    // Lets queued records arrive before the count is taken, so that the + 1 further down stands
    // for the sign-in's record alone.
    drainEvents();
    const int recordsBefore = analytics->forwarder().pendingCount();
    auto first = startLogin();
    ASSERT_EQ(browser.opened.size(), 1u);
    const QUrl page = browser.opened[0];
    EXPECT_EQ(page.scheme(), QStringLiteral("https"));
    EXPECT_EQ(page.host(), QStringLiteral("app.zelm.test"));
    EXPECT_EQ(page.path(), QStringLiteral("/api/auth/zelm/login"));
    const auto items = QUrlQuery(page).queryItems();
    // An assertion that stops the test, because the next lines index both items.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0], qMakePair(QStringLiteral("platform"), QStringLiteral("desktop")));
    EXPECT_EQ(items[1].first, QStringLiteral("native_state"));
    // A version 4 UUID in upper case: the third group starts with 4 and the fourth with 8, 9, A or
    // B. The anchors also refuse the braces that QUuid::toString() adds by default.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
    EXPECT_TRUE(uuid.match(items[1].second).hasMatch()) << items[1].second.toStdString();

    const auto crumbs = crashes.breadcrumbs();
    ASSERT_EQ(crumbs.size(), 1u);
    EXPECT_EQ(crumbs[0].level, zelm::telemetry::Breadcrumb::Level::Info);
    EXPECT_EQ(crumbs[0].category, QStringLiteral("auth"));
    EXPECT_EQ(crumbs[0].message, QStringLiteral("Opened OAuth login in default browser"));
    EXPECT_EQ(analytics->forwarder().pendingCount(), recordsBefore + 1); // "auth_browser_login"

    const QString firstState = lastState();
    service().cancelPendingBrowserLogin();
    ASSERT_TRUE(finishes(first));
    auto second = startLogin();
    EXPECT_NE(lastState(), firstState);
    service().cancelPendingBrowserLogin();
    ASSERT_TRUE(finishes(second));
}

TEST_F(BrowserSignIn, TheMatchingCallbackCompletesAndStoresTheSession)
{
    auto run = startLogin();
    // arg() fills the lowest-numbered marker, so it replaces %1 and leaves the escape %40 alone.
    // The plus is read by field: name=First+Last becomes "First Last", while a+b%40zelm.test keeps
    // its plus. The unknown item x=1 has no effect.
    const QString query = QStringLiteral("state=%1&session=sess-s3cr3t-9&email=a+b%40zelm.test&name=First+Last&x=1")
                              .arg(lastState());
    EXPECT_TRUE(deliver(query));
    ASSERT_TRUE(finishes(run));
    ASSERT_FALSE(run->error);
    const ZelmSession expected{"sess-s3cr3t-9", "a+b@zelm.test", "First Last"};
    EXPECT_EQ(run->session, expected);
    EXPECT_EQ(service().loadCachedSession(), expected);
    // Looks at the stored bytes without going through the service, so the state member is checked
    // as it was written.
    EXPECT_EQ(QJsonDocument::fromJson(*keychain->item(QStringLiteral("zelm_session"))).object().value("state"),
              QStringLiteral("active"));

    // The state value is used once.
    logs.clear();
    EXPECT_FALSE(deliver(query));
    // With the sign-in over there is no state to compare with, so the repeated callback is refused
    // without the warning a mismatch would log.
    EXPECT_TRUE(logs.appLogs(rejected).empty());
}

TEST_F(BrowserSignIn, TheMethodHoldsForOneSignIn)
{
    const std::pair<ZelmAuthMethod, const char *> cases[] = {
        {ZelmAuthMethod::Phone, "/api/auth/zelm/phone-login"},
        {ZelmAuthMethod::Microsoft, "/api/auth/zelm/microsoft-login"},
        {ZelmAuthMethod::Google, "/api/auth/zelm/login"},
    };
    for (const auto &[method, path] : cases) {
        SCOPED_TRACE(path);
        // The choice is used up by the next sign-in: chosen opens the path of the row, and next is
        // back at the default /api/auth/zelm/login, which is also the path for Google.
        service().setPreferredAuthMethodOnce(method);
        auto chosen = startLogin();
        EXPECT_EQ(browser.opened.back().path(), QString::fromUtf8(path));
        auto next = startLogin();
        EXPECT_EQ(browser.opened.back().path(), QStringLiteral("/api/auth/zelm/login"));
        // Starting next already ended chosen, so this cancel has just one sign-in left to end, and
        // both must then finish.
        service().cancelPendingBrowserLogin();
        ASSERT_TRUE(finishes(chosen) && finishes(next));
    }
}

TEST_F(BrowserSignIn, RejectedCallbacksLeaveTheSignInWaiting)
{
    auto run = startLogin();
    const QString state = lastState();
    // The second value is the has_state expected in the log. It tells whether a state item with a
    // value was present, not whether it matched: "state=" carries an empty value and gives true, a
    // bare "state" has none and gives false. The lower-case copy is refused because the comparison
    // is case-sensitive.
    const std::pair<QString, const char *> cases[] = {
        {QStringLiteral("session=sess-s3cr3t-9"), "false"},
        {QStringLiteral("state=%1X&session=sess-s3cr3t-9").arg(state), "true"},
        {QStringLiteral("state=%1").arg(state.toLower()), "true"},
        {QStringLiteral("state&session=sess-s3cr3t-9"), "false"},
        {QStringLiteral("state=&session=sess-s3cr3t-9"), "true"},
        {QStringLiteral("session=sess-s3cr3t-9&state=other&state=%1").arg(state), "true"}, // the first one counts
    };
    for (const auto &[query, hasState] : cases) {
        SCOPED_TRACE(query.toStdString());
        logs.clear();
        // Opening the page left a breadcrumb of its own. Without this the first case would count
        // two and the later ones would add up.
        crashes.clear();
        EXPECT_FALSE(deliver(query));
        const auto logged = logs.appLogs(rejected);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].level, Logger::Level::Warning);
        EXPECT_EQ(logged[0].metadata, (Metadata{{"has_state", QString::fromUtf8(hasState)}}));
        const auto crumbs = crashes.breadcrumbs();
        ASSERT_EQ(crumbs.size(), 1u);
        EXPECT_EQ(crumbs[0].level, zelm::telemetry::Breadcrumb::Level::Warning);
        EXPECT_EQ(crumbs[0].category, QStringLiteral("auth"));
        EXPECT_EQ(crumbs[0].message, QStringLiteral("OAuth callback rejected: attempt-state mismatch"));
    }
    logs.clear();
    EXPECT_FALSE(service().handleOAuthCallback(QUrl(QStringLiteral("zelm-assistant://auth"))));
    EXPECT_EQ(logs.appLogs(rejected).at(0).metadata.value("has_state"), QStringLiteral("false"));

    // Gives a sign-in that a rejection had ended by mistake the chance to finish, so that done
    // still being false means something.
    drainEvents();
    EXPECT_FALSE(run->done);
    // Any host and path: only the state value counts.
    EXPECT_TRUE(service().handleOAuthCallback(
        QUrl(QStringLiteral("zelm-assistant://elsewhere/x/y?state=%1&session=sess-s3cr3t-9").arg(state))));
    ASSERT_TRUE(finishes(run));
    // Missing email and name items become empty text; unlike a missing session they do not fail
    // the sign-in.
    EXPECT_EQ(run->session, (ZelmSession{"sess-s3cr3t-9", "", ""}));
}

// The counterpart to the rejected callbacks: the query has a state and a session, but with no
// sign-in waiting it leaves neither a warning nor a breadcrumb.
TEST_F(BrowserSignIn, ACallbackWhileNothingWaitsIsIgnoredSilently)
{
    EXPECT_FALSE(deliver(QStringLiteral("state=ABC&session=sess-s3cr3t-9")));
    EXPECT_TRUE(logs.appLogs(rejected).empty());
    EXPECT_TRUE(crashes.breadcrumbs().empty());
}

TEST_F(BrowserSignIn, ANewSignInEndsTheWaitingOne)
{
    auto first = startLogin();
    const QString firstState = lastState();
    auto second = startLogin();
    ASSERT_TRUE(finishes(first));
    // Being replaced looks the same to the caller as being cancelled: both end with NoCallback.
    EXPECT_EQ(authErrorKind(first->error), ZelmAuthError::Kind::NoCallback);
    EXPECT_FALSE(second->done);

    // A late answer from the first page must not touch the second sign-in, which is then completed
    // by its own state on the next line.
    EXPECT_FALSE(deliver(QStringLiteral("state=%1&session=sess-s3cr3t-1").arg(firstState)));
    EXPECT_TRUE(deliver(QStringLiteral("state=%1&session=sess-s3cr3t-2").arg(lastState())));
    ASSERT_TRUE(finishes(second));
    EXPECT_EQ(second->session->sessionToken, QStringLiteral("sess-s3cr3t-2"));
}

TEST_F(BrowserSignIn, AMatchingCallbackWithoutASessionFails)
{
    // The endings are no session item, an empty one, one without a value, and other items only.
    // The state is right in each, so the callback is taken and the error goes to the waiting
    // sign-in instead of to the caller of deliver().
    for (const char *rest : {"", "&session=", "&session", "&email=a%40zelm.test&name=A"}) {
        SCOPED_TRACE(rest);
        auto run = startLogin();
        const QString query = QStringLiteral("state=%1").arg(lastState()) + QString::fromUtf8(rest);
        EXPECT_TRUE(deliver(query));
        ASSERT_TRUE(finishes(run));
        EXPECT_EQ(authErrorKind(run->error), ZelmAuthError::Kind::InvalidCallback);
        // The failed callback used up the state as well, so the same query finds nothing waiting.
        EXPECT_FALSE(deliver(query));
    }
    EXPECT_FALSE(keychain->item(QStringLiteral("zelm_session")));
}

TEST_F(BrowserSignIn, AFailedBrowserLaunchFailsTheSignIn)
{
    // No failure listener is set here, so a failed launch ends the sign-in. With a listener it
    // would go on waiting.
    browser.succeeds = false;
    auto run = startLogin();
    ASSERT_TRUE(finishes(run));
    try {
        std::rethrow_exception(run->error);
    } catch (const BrowserLaunchError &e) {
        EXPECT_STREQ(e.what(), "Could not open the sign-in page in your default browser.");
        EXPECT_STREQ(BrowserLaunchError::domain, "com.zelm.auth");
        EXPECT_EQ(BrowserLaunchError::code, -1);
    } catch (...) {
        ADD_FAILURE() << "not a BrowserLaunchError";
    }
    EXPECT_EQ(crashes.breadcrumbs().size(), 1u);
    // The browser fake lists the page even when the launch fails, so lastState() still returns the
    // state that was sent.
    EXPECT_FALSE(deliver(QStringLiteral("state=%1&session=sess-s3cr3t-9").arg(lastState())));
    EXPECT_TRUE(logs.appLogs(rejected).empty()); // nothing was waiting any more
}

TEST_F(BrowserSignIn, CancellingEndsTheWaitWithNoCallback)
{
    service().cancelPendingBrowserLogin(); // nothing waits: nothing happens
    auto run = startLogin();
    service().cancelPendingBrowserLogin();
    ASSERT_TRUE(finishes(run));
    EXPECT_EQ(authErrorKind(run->error), ZelmAuthError::Kind::NoCallback);
    EXPECT_FALSE(deliver(QStringLiteral("state=%1&session=sess-s3cr3t-9").arg(lastState())));
}

TEST_F(BrowserSignIn, ACallbackDuringTheLaunchIsKept)
{
    // The hook answers while the page is still being opened, before startLogin() returns. If the
    // callback were dropped for coming too early, the sign-in would wait for good.
    browser.onOpen = [this](const QUrl &page) {
        const QString state = QUrlQuery(page).queryItemValue(QStringLiteral("native_state"));
        EXPECT_TRUE(deliver(QStringLiteral("state=%1&session=sess-s3cr3t-9").arg(state)));
    };
    auto run = startLogin();
    ASSERT_TRUE(finishes(run));
    EXPECT_EQ(run->session->sessionToken, QStringLiteral("sess-s3cr3t-9"));
}

TEST_F(BrowserSignIn, AKeychainFailureFailsTheSignIn)
{
    // Only writes to zelm_session fail, so the keyring check before the browser still passes and
    // the failure comes when the finished session is stored.
    keychain->failWrites(QStringLiteral("zelm_session"), KeychainError(KeychainError::Kind::Refused, 7, "locked"));
    auto run = startLogin();
    EXPECT_TRUE(deliver(QStringLiteral("state=%1&session=sess-s3cr3t-9").arg(lastState())));
    ASSERT_TRUE(finishes(run));
    try {
        std::rethrow_exception(run->error);
    } catch (const KeychainError &e) {
        EXPECT_EQ(e.status(), 7);
    } catch (...) {
        ADD_FAILURE() << "not the keychain's failure";
    }
    EXPECT_EQ(logs.keychainFailures(QStringLiteral("save")).size(), 1u);
}

TEST_F(BrowserSignIn, TheContextGoingEndsTheWait)
{
    // Declared outside the block so that the result outlives the context that the block destroys.
    std::shared_ptr<LoginRun> run;
    {
        // The sign-in is started within this context. Leaving the block destroys it while the
        // sign-in still waits, which must end the wait with an error instead of leaving it
        // suspended.
        zelm::ServiceRoot launch;
        run = startLogin();
        drainEvents();
        EXPECT_FALSE(run->done);
    }
    ASSERT_TRUE(finishes(run));
    EXPECT_TRUE(run->error);
}

// A session the keyring cannot keep would be lost after the user signed in
// in the browser: the sign-in stops first, says what to do, and opens no
// browser.
TEST_F(BrowserSignIn, AKeyringThatCannotKeepTheSessionStopsTheSignInBeforeTheBrowser)
{
    using Reason = zelm::auth::KeyringUnavailableError::Reason;
    struct Case {
        const char *name;
        KeychainError failure;
        Reason reason;
        const char *advice;
    };
    const Case cases[] = {
        {"no Secret Service on the bus",
         KeychainError(KeychainError::Kind::Unavailable, 2,
                       "The Secret Service could not store the item: The name org.freedesktop.secrets was not "
                       "provided by any .service files"),
         Reason::NoKeyring, "Install or start one (GNOME Keyring, or KeePassXC"},
        {"locked, and the unlock refused",
         KeychainError(KeychainError::Kind::Refused, 2, "The Secret Service could not unlock: Dismissed"),
         Reason::Locked, "Unlock it"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // anyKey makes the check before the browser fail whichever key it writes to.
        keychain->failWrites(zelm::test::MemoryKeychain::anyKey, c.failure);
        browser.opened.clear();
        crashes.clear();
        // No page will open here, so startLogin() returns because done is set.
        auto run = startLogin();
        ASSERT_TRUE(finishes(run));
        EXPECT_TRUE(browser.opened.empty()) << "no trip to the browser";
        EXPECT_TRUE(crashes.breadcrumbs().empty());
        try {
            std::rethrow_exception(run->error);
        } catch (const zelm::auth::KeyringUnavailableError &e) {
            EXPECT_EQ(e.reason(), c.reason);
        } catch (...) {
            ADD_FAILURE() << "not a KeyringUnavailableError";
        }
        // The sign-in screen shows the error's description.
        const QString shown = zelm::auth::errorDescription(run->error);
        EXPECT_TRUE(shown.contains(QString::fromUtf8(c.advice))) << shown.toStdString();
        // The raw failure text of the first row names org.freedesktop.secrets. The user is to read
        // the advice, not this text, so the description must not pass it on.
        EXPECT_FALSE(shown.contains(QStringLiteral("freedesktop"))) << "no D-Bus text";
        EXPECT_FALSE(shown.contains(QStringLiteral("Secret Service could not")));
        // Also needed after the last row, since the sign-in after the loop expects a keyring that
        // works.
        keychain->clearFailures();
    }
    // A keyring that works again: the browser opens.
    auto run = startLogin();
    EXPECT_EQ(browser.opened.size(), 1u);
    service().cancelPendingBrowserLogin();
    ASSERT_TRUE(finishes(run));
}

// Reported by the browser after it started, or at once: with someone to
// show the page, the sign-in goes on waiting and completes from the page
// opened by hand.
TEST_F(BrowserSignIn, ABrowserThatDidNotOpenHandsThePageToTheListenerAndTheSignInGoesOn)
{
    std::vector<QUrl> unopened;
    // The listener holds a reference to the local vector, which is why it is taken off again on
    // the last line of the test.
    service().setBrowserFailureListener([&](const QUrl &page) { unopened.push_back(page); });
    browser.succeeds = false;
    auto run = startLogin();
    ASSERT_EQ(unopened.size(), 1u);
    EXPECT_EQ(unopened[0], browser.opened.back()) << "the very page, state included";
    drainEvents();
    EXPECT_FALSE(run->done) << "still waiting for the callback";
    EXPECT_TRUE(deliver(QStringLiteral("state=%1&session=sess-s3cr3t-9").arg(lastState())));
    ASSERT_TRUE(finishes(run));
    ASSERT_FALSE(run->error);
    EXPECT_EQ(run->session->sessionToken, QStringLiteral("sess-s3cr3t-9"));
    service().setBrowserFailureListener({});
}

// Needs no fixture, because parseCallbackSession() is called without a service object.
TEST(CallbackSession, ReadsTheQueryItems)
{
    struct Case {
        const char *url;
        std::optional<ZelmSession> session; // none: invalidCallback
    };
    // In a name a plus becomes a space, even an escaped one: Zo%C3%AB%20%2B%20Co ends as "Zoë",
    // three spaces and "Co". In an e-mail it stays. The first of repeated items wins, names are
    // case-sensitive, and a fragment is not a query. Escapes are decoded after the split, so
    // s%3D1%261 is the single value "s=1&1".
    const Case cases[] = {
        {"zelm-assistant://auth?session=s1&email=a%2Bb%40zelm.test&name=Ada+Lovelace",
         ZelmSession{"s1", "a+b@zelm.test", "Ada Lovelace"}},
        {"zelm-assistant://auth?session=s1&email=a+b@zelm.test&name=A++B", ZelmSession{"s1", "a+b@zelm.test", "A  B"}},
        {"zelm-assistant://auth?session=s1&name=Zo%C3%AB%20%2B%20Co", ZelmSession{"s1", "", "Zoë   Co"}},
        {"zelm-assistant://auth?session=s1&session=s2&email=x&email=y", ZelmSession{"s1", "x", ""}},
        {"zelm-assistant://auth?email=a%40zelm.test&session=s%3D1%261", ZelmSession{"s=1&1", "a@zelm.test", ""}},
        {"zelm-assistant://auth?session=s1&email&name", ZelmSession{"s1", "", ""}},
        {"zelm-assistant://auth?Session=s1", std::nullopt},
        {"zelm-assistant://auth?session=", std::nullopt},
        {"zelm-assistant://auth?", std::nullopt},
        {"zelm-assistant://auth", std::nullopt},
        {"zelm-assistant://auth#session=s1", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        const QUrl url(QString::fromUtf8(c.url));
        if (c.session) {
            EXPECT_EQ(ZelmAuthService::parseCallbackSession(url), *c.session);
        } else {
            try {
                ZelmAuthService::parseCallbackSession(url);
                // Reached only when nothing was thrown, so a URL that is wrongly accepted fails
                // the test here.
                ADD_FAILURE() << "accepted";
            } catch (const ZelmAuthError &e) {
                EXPECT_EQ(e.kind(), ZelmAuthError::Kind::InvalidCallback);
            }
        }
    }
}

} // namespace
} // namespace sessiontest

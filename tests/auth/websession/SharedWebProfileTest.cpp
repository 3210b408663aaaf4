// The shared web profile: its identity, cookie writes and removals as the
// real WebEngine store confirms them, and a real offscreen page on it that
// loads the web application with the handed-over session.
#include "WebSessionTestSupport.h"

#include "auth/websession/WebCookieStoreError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineProfile>

using namespace std::chrono_literals;

namespace zelm::websessiontest {
namespace {

class SharedWebProfileTest : public WebSessionFixture {
protected:
    // A cookie as the store receives it from the hand-over: parsed from a
    // Set-Cookie line and normalized against the address that set it.
    static QNetworkCookie cookieFrom(const QByteArray &setCookie, const QString &address)
    {
        QNetworkCookie cookie = QNetworkCookie::parseCookies(setCookie).value(0);
        cookie.normalize(QUrl(address));
        return cookie;
    }

    std::shared_ptr<Outcome<void>> write(const QNetworkCookie &cookie)
    {
        auto out = launch(profile.writeCookie(cookie, clock));
        EXPECT_TRUE(pumpUntil(clock, [&] { return out->done; }));
        return out;
    }
    std::shared_ptr<Outcome<void>> remove(const QNetworkCookie &cookie)
    {
        auto out = launch(profile.removeCookie(cookie, clock));
        EXPECT_TRUE(pumpUntil(clock, [&] { return out->done; }));
        return out;
    }
};

TEST_F(SharedWebProfileTest, EachWebSessionIsItsOwnOffTheRecordProfile)
{
    // Its own holder: the run's shared one keeps its session for the other tests.
    SharedWebProfile holder;
    EXPECT_FALSE(holder.hasProfile());
    QPointer<QWebEngineProfile> first = &holder.profile();
    EXPECT_TRUE(first->isOffTheRecord());
    EXPECT_TRUE(first->storageName().isEmpty());
    EXPECT_EQ(&holder.profile(), first.data());
    EXPECT_EQ(&holder.cookieStore(), first->cookieStore());
    EXPECT_EQ(holder.sessionCount(), 1);

    auto released = launch(holder.release(2s, clock));
    ASSERT_TRUE(pumpUntil(clock, [&] { return released->done; }));
    ASSERT_FALSE(released->error);
    EXPECT_TRUE(*released->value);
    EXPECT_FALSE(holder.hasProfile());
    EXPECT_TRUE(first.isNull());

    QWebEngineProfile &second = holder.profile();
    EXPECT_TRUE(second.isOffTheRecord());
    EXPECT_EQ(holder.sessionCount(), 2);
    // Nothing of the web sessions reaches the disk.
    EXPECT_FALSE(QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/QtWebEngine"))
                     .exists(QStringLiteral("ZelmAssistant")));
}

TEST_F(SharedWebProfileTest, ACookieWriteOfAReleasedSessionEndsCancelledAndLandsNowhere)
{
    SharedWebProfile holder;
    const QNetworkCookie oldSession = cookieFrom("zelm_session=old-v; Path=/", QStringLiteral("http://127.0.0.1/"));
    auto kept = launch(holder.writeCookie(oldSession, clock));
    ASSERT_TRUE(pumpUntil(clock, [&] { return kept->done; }));
    ASSERT_FALSE(kept->error);

    // Sign-out while the next write still waits for the store.
    const QNetworkCookie late = cookieFrom("zelm_ui=late-v; Path=/", QStringLiteral("http://127.0.0.1/"));
    auto inFlight = launch(holder.writeCookie(late, clock));
    auto released = launch(holder.release(2s, clock));
    ASSERT_TRUE(pumpUntil(clock, [&] { return inFlight->done && released->done; }));
    ASSERT_TRUE(inFlight->error);
    EXPECT_NO_THROW(errorOf<Cancelled>(inFlight->error));
    EXPECT_EQ(holder.storedCount(), 0);

    // The next session holds none of it, and the old session's removal
    // leaves the new session's cookie of the same name alone.
    const QNetworkCookie newSession = cookieFrom("zelm_session=new-v; Path=/", QStringLiteral("http://127.0.0.1/"));
    auto written = launch(holder.writeCookie(newSession, clock));
    ASSERT_TRUE(pumpUntil(clock, [&] { return written->done; }));
    ASSERT_FALSE(written->error);
    auto removed = launch(holder.removeCookie(oldSession, clock));
    ASSERT_TRUE(pumpUntil(clock, [&] { return removed->done; }));
    ASSERT_FALSE(removed->error);

    // What a page of the new session sends.
    backend.addRoute("GET", "/probe", [](const standin::HttpRequest &) {
        StandInHttpReply reply;
        reply.headers.emplace_back("Content-Type", "text/html");
        reply.body = "<!doctype html><title>probe</title>";
        return reply;
    });
    QWebEnginePage *page = holder.createPage();
    std::optional<bool> loaded;
    QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
    page->load(at(QStringLiteral("/probe")));
    ASSERT_TRUE(pumpUntil(clock, [&] { return loaded.has_value(); }, 30s));
    ASSERT_TRUE(*loaded);
    const auto requests = backend.routedRequests("/probe");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("cookie"), QByteArray("zelm_session=new-v"));
    delete page;
    EXPECT_EQ(holder.storedValue("zelm_session", QStringLiteral("127.0.0.1"), QStringLiteral("/")), QByteArray("new-v"));
}

TEST_F(SharedWebProfileTest, WritesAreConfirmedAndKeepTheCookiesScope)
{
    struct Case {
        const char *name;
        QByteArray setCookie;
        QString storedDomain;
        QString storedPath;
    };
    const Case cases[] = {
        // Without a Domain attribute a cookie stays with its host, not its subdomains.
        {"host-only", "host_only=v1; Path=/", QStringLiteral("app.example"), QStringLiteral("/")},
        {"domain cookie", "domain_wide=v2; Domain=app.example; Path=/", QStringLiteral(".app.example"), QStringLiteral("/")},
        {"default path", "pathless=v3", QStringLiteral("app.example"), QStringLiteral("/auth/")},
        {"persistent, HttpOnly", "kept=v4; Max-Age=3600; HttpOnly; Path=/", QStringLiteral("app.example"),
         QStringLiteral("/")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QNetworkCookie cookie = cookieFrom(c.setCookie, QStringLiteral("http://app.example/auth/handoff"));
        auto out = write(cookie);
        ASSERT_FALSE(out->error);
        EXPECT_EQ(profile.storedValue(cookie.name(), c.storedDomain, c.storedPath), cookie.value());
    }
    EXPECT_EQ(profile.storedCount(), 4);
}

TEST_F(SharedWebProfileTest, ACookieTheStoreRefusesTimesOutAfterFiveSeconds)
{
    const QNetworkCookie refused = cookieFrom("__Host-zelm=v; Path=/", QStringLiteral("http://127.0.0.1/"));
    auto out = launch(profile.writeCookie(refused, clock));
    // The store takes writes in order: once a later cookie is stored, the
    // refused one has had every answer it will get.
    ASSERT_FALSE(write(cookieFrom("later=v; Path=/", QStringLiteral("http://127.0.0.1/")))->error);
    EXPECT_FALSE(out->done);
    clock.advance(4900ms);
    zelm::test::drainQueued(&clock);
    EXPECT_FALSE(out->done);
    clock.advance(100ms);
    ASSERT_TRUE(pumpUntil(clock, [&] { return out->done; }));
    ASSERT_TRUE(out->error);
    EXPECT_NO_THROW(errorOf<auth::WebCookieStoreError>(out->error));
}

TEST_F(SharedWebProfileTest, RemovalLeavesANewerSessionsValueAlone)
{
    const QNetworkCookie oldSession = cookieFrom("zelm_session=old-v; Path=/", QStringLiteral("http://127.0.0.1/"));
    const QNetworkCookie newSession = cookieFrom("zelm_session=new-v; Path=/", QStringLiteral("http://127.0.0.1/"));
    ASSERT_FALSE(write(oldSession)->error);
    ASSERT_FALSE(write(newSession)->error);
    ASSERT_FALSE(remove(oldSession)->error);
    EXPECT_EQ(stored("zelm_session"), QByteArray("new-v"));

    ASSERT_FALSE(remove(newSession)->error);
    EXPECT_FALSE(stored("zelm_session"));
    // Nothing left to remove: done at once.
    ASSERT_FALSE(remove(newSession)->error);
}

TEST_F(SharedWebProfileTest, AnExpiredCookieIsADeletion)
{
    ASSERT_FALSE(write(cookieFrom("zelm_ui=v; Path=/", QStringLiteral("http://127.0.0.1/")))->error);
    auto out = write(cookieFrom("zelm_ui=; Max-Age=0; Path=/", QStringLiteral("http://127.0.0.1/")));
    ASSERT_FALSE(out->error);
    EXPECT_TRUE(pumpUntil(clock, [&] { return !stored("zelm_ui"); }));
}

TEST_F(SharedWebProfileTest, AWebPageOnTheProfileLoadsTheAppWithTheHandedOverSession)
{
    scriptHandoff(handoffReply(302, {sessionCookie, uiCookie}, "/chat"));
    backend.addRoute("GET", "/chat", [](const standin::HttpRequest &request) {
        StandInHttpReply reply;
        reply.headers.emplace_back("Content-Type", "text/html");
        reply.body = "<!doctype html><title>chat</title><p id=\"cookie\">" + request.header("cookie").toHex() + "</p>";
        return reply;
    });
    auto out = authenticate();
    ASSERT_FALSE(out->error);

    QWebEnginePage page(&profile.profile());
    std::optional<bool> loaded;
    QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
    page.load(*out->value);
    ASSERT_TRUE(pumpUntil(clock, [&] { return loaded.has_value(); }, 30s));
    ASSERT_TRUE(*loaded);

    const auto pageRequests = backend.routedRequests("/chat");
    ASSERT_EQ(pageRequests.size(), 1u);
    const QByteArray sent = pageRequests[0].header("cookie");
    EXPECT_TRUE(sent.contains("zelm_session=sess-7f3a91")) << sent.toStdString();
    EXPECT_TRUE(sent.contains("zelm_ui=pref-dark42")) << sent.toStdString();

    // The page's own script sees the ordinary cookie, not the HttpOnly one.
    std::optional<QString> scriptCookies;
    page.runJavaScript(QStringLiteral("document.cookie"), [&](const QVariant &value) { scriptCookies = value.toString(); });
    ASSERT_TRUE(pumpUntil(clock, [&] { return scriptCookies.has_value(); }));
    EXPECT_TRUE(scriptCookies->contains(QStringLiteral("zelm_ui=pref-dark42")));
    EXPECT_FALSE(scriptCookies->contains(QStringLiteral("zelm_session")));
}

// The signed-in account's website data lives on disk: a new profile (a new
// launch) for the same account finds its local storage, sign-out deletes it,
// and another account never sees it.
TEST_F(SharedWebProfileTest, AnAccountsWebsiteDataOutlivesTheProfileUntilSignOut)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    backend.addRoute("GET", "/notes", [](const standin::HttpRequest &) {
        StandInHttpReply reply;
        reply.headers.emplace_back("Content-Type", "text/html");
        reply.body = "<!doctype html><title>notes</title>";
        return reply;
    });
    // Loads the page on the holder's profile and runs `script` in it.
    const auto run = [&](SharedWebProfile &holder, const QString &script) -> QVariant {
        QWebEnginePage page(&holder.profile());
        std::optional<bool> loaded;
        QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
        page.load(at(QStringLiteral("/notes")));
        EXPECT_TRUE(pumpUntil(clock, [&] { return loaded.has_value(); }, 30s));
        EXPECT_TRUE(loaded.value_or(false));
        std::optional<QVariant> result;
        page.runJavaScript(script, [&](const QVariant &value) { result = value; });
        EXPECT_TRUE(pumpUntil(clock, [&] { return result.has_value(); }, 30s));
        return result.value_or(QVariant());
    };
    const QString read = QStringLiteral("localStorage.getItem('draft')");
    const QString key = SharedWebProfile::storageKeyFor(QStringLiteral("user-ada"));
    const QString folder = data.filePath(key);
    EXPECT_FALSE(key.contains(QStringLiteral("ada"))) << "the folder does not name the account";

    {
        SharedWebProfile launch(data.path());
        launch.setAccount(QStringLiteral("user-ada"));
        EXPECT_FALSE(launch.isOffTheRecord());
        EXPECT_EQ(launch.profile().storageName(), QStringLiteral("zelm-") + key);
        EXPECT_TRUE(launch.profile().persistentStoragePath().startsWith(folder + QLatin1Char('/')));
        EXPECT_TRUE(launch.profile().cachePath().startsWith(folder + QLatin1Char('/')));
        EXPECT_EQ(run(launch, QStringLiteral("localStorage.setItem('draft', 'half a thought'); ") + read).toString(),
                  QStringLiteral("half a thought"));
    }
    ASSERT_TRUE(QDir(folder).exists());

    SharedWebProfile next(data.path());
    next.setAccount(QStringLiteral("user-ada"));
    const QString kept = next.profile().persistentStoragePath();
    EXPECT_EQ(run(next, read).toString(), QStringLiteral("half a thought")) << "kept across launches";

    // Sign-out: the profile goes, and its data with it.
    auto released = launch(next.release(2s, clock));
    ASSERT_TRUE(pumpUntil(clock, [&] { return released->done; }));
    ASSERT_FALSE(released->error);
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/current"))) << "sign-out forgets the account's data";
    EXPECT_FALSE(next.storageKey()) << "nobody signed in";

    next.setAccount(QStringLiteral("user-ada"));
    EXPECT_FALSE(next.isOffTheRecord());
    EXPECT_NE(next.profile().persistentStoragePath(), kept);
    EXPECT_TRUE(run(next, read).isNull()) << "signed in again: nothing left of before";
    EXPECT_EQ(run(next, QStringLiteral("localStorage.setItem('draft', 'ada only'); ") + read).toString(),
              QStringLiteral("ada only"));

    // Another account signing in never sees it, and the old data goes.
    auto signedOut = launch(next.release(2s, clock));
    ASSERT_TRUE(pumpUntil(clock, [&] { return signedOut->done; }));
    SharedWebProfile other(data.path());
    other.setAccount(QStringLiteral("user-bob"));
    EXPECT_TRUE(run(other, read).isNull());
    // What the engine wrote while its profile shut down goes with the next
    // sign-in's sweep.
    SharedWebProfile later(data.path());
    later.setAccount(QStringLiteral("user-bob"));
    EXPECT_FALSE(QDir(folder).exists()) << "nothing of the signed-out account is left";
    EXPECT_EQ(QDir(data.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList{SharedWebProfile::storageKeyFor(QStringLiteral("user-bob"))});
}

// Signing out at once after signing in, again and again: each profile goes
// at once and leaves nothing of its own running on the engine. A cache clear
// started at sign-out and still running when the profile was deleted read
// the half-deleted profile, within a few rounds under the sanitizer.
TEST_F(SharedWebProfileTest, AnAccountsProfileReleasedAtOnceLeavesNothingRunningOnTheEngine)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    SharedWebProfile holder(data.path());
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        holder.setAccount(QStringLiteral("user-ada"));
        QPointer<QWebEngineProfile> made = &holder.profile();
        ASSERT_FALSE(made->isOffTheRecord());
        auto released = launch(holder.release(2s, clock));
        ASSERT_TRUE(pumpUntil(clock, [&] { return released->done; }));
        ASSERT_FALSE(released->error);
        EXPECT_TRUE(*released->value);
        ASSERT_TRUE(made.isNull()) << "no page held it";
    }
}

TEST_F(SharedWebProfileTest, AnotherAccountSigningInDeletesTheFormerAccountsData)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString ada = data.filePath(SharedWebProfile::storageKeyFor(QStringLiteral("user-ada")));
    ASSERT_TRUE(QDir().mkpath(ada + QStringLiteral("/storage")));
    SharedWebProfile holder(data.path());
    holder.setAccount(QStringLiteral("user-ada"));
    EXPECT_TRUE(QDir(ada).exists()) << "the same account keeps its data";
    holder.setAccount(QStringLiteral("user-bob"));
    EXPECT_FALSE(QDir(ada).exists());
}

} // namespace
} // namespace zelm::websessiontest

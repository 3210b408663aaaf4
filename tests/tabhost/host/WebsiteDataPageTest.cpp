#include "FakeTab.h"
#include "OffscreenPage.h"
#include "StandInBackend.h"

#include "tabhost/host/GenerationWebProfile.h"
#include "tabhost/host/WebViewTabHost.h"

#include "auth/websession/SharedWebProfile.h"
#include "auth/websession/WebSessionGeneration.h"
#include "core/Logger.h"
#include "VirtualScheduler.h"

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace zelm::tabhost::test {
namespace {

using standin::HttpRequest;
using standin::StandInBackend;
using standin::StandInHttpReply;
using webview::test::evaluateAndWait;
using webview::test::loadAndWait;
using webview::test::pumpUntil;

const QByteArray page = "<!doctype html><html><head><title>app</title></head><body>app</body></html>";

// A tab whose document is a real page on the web session's profile.
class PageTab final : public HostedTab {
public:
    // The page joins the profile that is current at this moment and stays with it, even when the
    // holder later moves on to a new one.
    PageTab(QString id, QString path, GenerationWebProfile &profiles)
        : m_id(std::move(id)), m_path(std::move(path)), page(profiles.createPage())
    {
    }
    // The tab owns its page. As tabs are shared pointers, whoever keeps one also keeps the page,
    // and with it the old profile, alive.
    ~PageTab() override { delete page; }

    QString id() const override { return m_id; }
    QString path() const override { return m_path; }
    void setPath(const QString &path) override { m_path = path; }
    void navigateIfNeeded() override {}
    // Counts the call but leaves the page alone, so a tab still held elsewhere has a live page
    // after removal.
    void prepareForRemoval() override { ++preparedForRemoval; }
    void goBack() override {}
    void goForward() override {}
    void reload(const QString &) override {}
    void requestOptionalReload(const QString &, const std::optional<QString> &) override {}
    void openComposerOverlay(const std::optional<QString> &, const std::optional<QString> &) override {}
    void openCommandPalette(const std::optional<QString> &) override {}
    void openCreateTeam() override {}
    void setUiPref(const QString &, bool) override {}
    void applyTheme(const QString &) override {}
    bool hasPendingDesktopCommands() const override { return false; }
    void setDocumentHidden(bool hidden) override
    {
        // push() returns a script just when the value differs from the last one, so repeats run
        // nothing in the page.
        if (auto script = visibility.push(hidden))
            page->runJavaScript(*script);
    }
    WallTime lastFullLoadAt() const override { return {}; }
    void refreshRecordingStateBridge() override {}
    QWidget *view() const override { return nullptr; }

    QString m_id;
    QString m_path;
    QWebEnginePage *page;
    DocumentVisibilityPush visibility;
    int preparedForRemoval = 0;
};

class WebsiteData : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *path : {"/", "/messages"}) {
            backend.addRoute("GET", path, [](const HttpRequest &) {
                return StandInHttpReply{200, {{"Content-Type", "text/html; charset=utf-8"}}, page, false};
            });
        }
        ASSERT_TRUE(backend.listen());
        origin = backend.deploymentUrl();
        // Keeps the host's own lines only, since the tests compare whole messages.
        Logger::setSink([this](Logger::Level, const char *category, const QString &message) {
            if (QByteArray(category) == "webview-tab-host")
                log << message;
        });
    }

    // The sink captures the fixture, so it has to be removed before the fixture is destroyed.
    void TearDown() override { Logger::setSink({}); }

    // The host gets pointers to the scheduler, the generation and the profiles, and the factory
    // captures the fixture, so all of them must outlive the host.
    WebViewTabHost::Dependencies dependencies(Scheduler &scheduler)
    {
        WebViewTabHost::Dependencies deps;
        deps.scheduler = &scheduler;
        deps.generation = &generation;
        deps.makeTab = [this](const QString &id, const QString &path) {
            return std::make_shared<PageTab>(id, path, profiles);
        };
        deps.isSignedIn = [] { return true; };
        deps.mainWindowVisible = [] { return true; };
        deps.profiles = &profiles;
        deps.websiteDataLimit = 2s;
        return deps;
    }

    // The cast holds because the factories in these tests make nothing but PageTab objects.
    QWebEnginePage &pageOf(const std::shared_ptr<HostedTab> &tab) { return *static_cast<PageTab *>(tab.get())->page; }
    QUrl urlFor(const QString &path) const { return origin.resolved(QUrl(path)); }

    static QCoro::Task<void> runTearDown(WebViewTabHost &host, bool &done)
    {
        auto task = host.tearDown();
        co_await task;
        done = true;
    }

    StandInBackend backend;
    QUrl origin;
    auth::WebSessionGeneration generation;
    // Destroyed before the backend declared above it, so the profiles are gone before the server
    // their pages load from.
    GenerationWebProfile profiles{Scheduler::system()};
    QStringList log;
};

// Both accounts use the same origin, where a shared profile would hand the second one the first
// one's local storage and cookies.
TEST_F(WebsiteData, SecondAccountSeesNoneOfTheFirstOnesStorage)
{
    WebViewTabHost host(dependencies(Scheduler::system()));
    auto first = host.activate("home", "/");
    ASSERT_TRUE(loadAndWait(pageOf(first), urlFor("/")));
    EXPECT_EQ(evaluateAndWait(pageOf(first),
                              "localStorage.setItem('account', 'first'); document.cookie = 'seen=first; path=/';"
                              "localStorage.getItem('account')")
                  ->toString(),
              "first");

    // Same session, another tab: the storage is shared, so the check below can see it.
    auto sibling = host.activate("tab-messages", "/messages");
    ASSERT_TRUE(loadAndWait(pageOf(sibling), urlFor("/messages")));
    EXPECT_EQ(evaluateAndWait(pageOf(sibling), "localStorage.getItem('account')")->toString(), "first");
    EXPECT_TRUE(evaluateAndWait(pageOf(sibling), "document.cookie")->toString().contains("seen=first"));
    // The guarded pointer turns null when the profile object is destroyed, which is how its end is
    // observed below.
    QPointer<QWebEngineProfile> firstProfile = &profiles.profile();
    // The hand-over's cookies and the web views' factory use the same one.
    EXPECT_EQ(firstProfile.data(), &auth::SharedWebProfile::shared().profile());
    // The test's own references would keep the pages alive and hold up the clearing, so they go
    // before tear-down.
    first.reset();
    sibling.reset();

    bool done = false;
    auto task = runTearDown(host, done);
    ASSERT_TRUE(pumpUntil([&] { return done; }, 5s));
    EXPECT_TRUE(log.contains("tearDown complete — tabs dropped, website data cleared"));
    EXPECT_EQ(profiles.livePageCount(), 0);
    EXPECT_FALSE(profiles.hasProfile());
    EXPECT_TRUE(pumpUntil([&] { return firstProfile.isNull(); }, 5s));

    // The next account, same origin.
    auto second = host.activate("home", "/");
    ASSERT_TRUE(loadAndWait(pageOf(second), urlFor("/")));
    EXPECT_EQ(profiles.sessionCount(), 2);
    // Mapping null to "none" tells an empty storage from an evaluation that returned nothing.
    const auto stored = evaluateAndWait(pageOf(second), "localStorage.getItem('account') === null ? 'none' : 'leaked'");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->toString(), "none");
    EXPECT_FALSE(evaluateAndWait(pageOf(second), "document.cookie")->toString().contains("seen=first"));
    EXPECT_TRUE(pageOf(second).profile()->isOffTheRecord());
}

// The wait for pages is limited: after the limit, tear-down completes with a different log line,
// and the old profile lives on until the last holder lets go.
TEST_F(WebsiteData, TearDownDoesNotWaitForeverForALingeringPage)
{
    VirtualScheduler scheduler;
    GenerationWebProfile holder(scheduler);
    auto deps = dependencies(scheduler);
    deps.profiles = &holder;
    // Replaced together with the profiles pointer; otherwise tabs would take their pages from the
    // fixture's holder while the host tears down this one.
    deps.makeTab = [&holder](const QString &id, const QString &path) {
        return std::make_shared<PageTab>(id, path, holder);
    };
    deps.websiteDataLimit = 1s;
    WebViewTabHost host(deps);
    // Someone still holds the tab (and so its page) after tear-down.
    auto lingering = host.activate("home", "/");
    QPointer<QWebEngineProfile> old = &holder.profile();

    bool done = false;
    auto task = runTearDown(host, done);
    // Tabs and profile are given up before the first wait, so this holds with no time advanced.
    EXPECT_TRUE(host.tabs().empty());
    EXPECT_FALSE(holder.hasProfile());
    // At most 20 steps of 100 ms, which is 2 s of virtual time against a limit of 1 s.
    for (int i = 0; i < 20 && !done; ++i)
        scheduler.advance(100ms);
    ASSERT_TRUE(done);
    EXPECT_TRUE(log.contains("tearDown complete — tabs dropped, website data goes with the last lingering page"));
    // Never handed out again; the next session gets its own.
    auto next = host.activate("home", "/");
    EXPECT_NE(pageOf(next).profile(), old.data());
    EXPECT_FALSE(old.isNull());
    lingering.reset();
    // Deferred deletions are otherwise left for an event loop to handle, so they are delivered
    // here by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(pumpUntil([&] { return old.isNull(); }, 5s));
}

TEST_F(WebsiteData, VisibilityScriptReachesThePage)
{
    QWebEnginePage *target = profiles.createPage();
    ASSERT_TRUE(loadAndWait(*target, urlFor("/")));
    // The listener notes the page's global value on each event, so the array shows both how many
    // pushes arrived and what they set.
    evaluateAndWait(*target, "window.seen = []; document.addEventListener('zelm:visibility', "
                             "() => window.seen.push(window.__zelmDocumentHidden)); true");
    DocumentVisibilityPush push;
    // The second true is no change and yields no script, hence two entries for three steps.
    for (bool hidden : {true, true, false}) {
        if (auto script = push.push(hidden))
            target->runJavaScript(*script);
    }
    EXPECT_EQ(evaluateAndWait(*target, "JSON.stringify(window.seen)")->toString(), "[true,false]");
    // This page has no tab to own it and must go before the fixture's profiles do.
    delete target;
}

} // namespace
} // namespace zelm::tabhost::test

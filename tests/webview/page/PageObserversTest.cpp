// The page observers over a scripted tab, in virtual time.
#include "webview/page/PageObservers.h"

#include "VirtualScheduler.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelm::webview {
namespace {

using namespace std::chrono_literals;

// No port is given, so the standard https port is part of this origin. The same host on port 8443
// is therefore a different origin.
const QString pageOrigin = QStringLiteral("https://app.zelm.test");

// A tab whose inputs are plain fields and whose setters keep a record. Counting the writes shows
// the difference between a value left alone and the same value written again, which the value
// alone would hide.
class ObserversFakeTab : public PageObserversHost {
public:
    bool hasWebView() const override { return webView; }
    bool hasTab() const override { return tab; }
    std::optional<QUrl> pageUrl() const override { return url; }
    bool pageCanGoBack() const override { return pageBack; }
    bool pageCanGoForward() const override { return pageForward; }
    QString tabPath() const override { return path; }
    void setTabPath(const QString &p) override
    {
        path = p;
        ++pathWrites;
    }
    bool tabCanGoBack() const override { return back; }
    // Both history setters share one counter, so a test can check the total number of flag changes
    // at once.
    void setTabCanGoBack(bool v) override
    {
        back = v;
        ++flagWrites;
    }
    bool tabCanGoForward() const override { return forward; }
    void setTabCanGoForward(bool v) override
    {
        forward = v;
        ++flagWrites;
    }
    bool usesDesktopShell() const override { return desktopShell; }
    bool desktopDocumentCommitted() const override { return committed; }
    void setLastRequestedURL(const QUrl &u) override { lastRequested = u; }
    void desktopRouteDidChange(const QUrl &u) override { routes.push_back(u); }
    void publishDesktopWindowState(bool force) override { publishes.push_back(force); }
    std::optional<QString> appTheme() const override { return theme; }
    void setWebViewAppearanceDark(bool dark) override { webViewDark = dark; }
    void evaluate(const QString &script) override { scripts.push_back(script); }

    bool webView = true;
    bool tab = true;
    std::optional<QUrl> url;
    bool pageBack = false;
    bool pageForward = false;
    QString path = QStringLiteral("/");
    int pathWrites = 0;
    bool back = false;
    bool forward = false;
    int flagWrites = 0;
    bool desktopShell = false;
    bool committed = true;
    // Empty until the first call, so a test can tell "never set" from any address.
    std::optional<QUrl> lastRequested;
    std::vector<QUrl> routes;
    // Holds the force argument of each publish, so both the number and the kind of the calls can
    // be checked.
    std::vector<bool> publishes;
    std::optional<QString> theme;
    std::optional<bool> webViewDark;
    std::vector<QString> scripts;
};

class PageObserversTest : public ::testing::Test {
protected:
    // The observers queue their work instead of doing it inside the notification, so the due work
    // has to run before a test looks at the tab.
    void navigate(const QString &url)
    {
        tab.url = QUrl(url);
        observers->pageURLChanged();
        scheduler.runDue();
    }
    void TearDown() override
    {
        // The observers go first, then time moves on. Work they left in the queue runs without
        // them and must not touch them.
        observers.reset();
        scheduler.advance(1s);
    }

    // The observers are built from the three members above them and are declared last, so they are
    // destroyed before anything they refer to.
    VirtualScheduler scheduler;
    WebAppOrigin webApp{pageOrigin};
    ObserversFakeTab tab;
    std::unique_ptr<PageObservers> observers = std::make_unique<PageObservers>(tab, webApp, scheduler);
};

TEST(TabPath, FromPageURL)
{
    // The path is decoded, so "a%20b" becomes "a b", while the query and the fragment keep their
    // escapes: a decoded "%26" would turn into a separator. An empty query or fragment loses its
    // "?" or "#", and an address without a path gives an empty string, not "/".
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("https://app.zelm.test/assistant/42?a=1#end"), QStringLiteral("/assistant/42?a=1#end")},
        {QStringLiteral("https://app.zelm.test/messages?"), QStringLiteral("/messages")},
        {QStringLiteral("https://app.zelm.test/messages?#"), QStringLiteral("/messages")},
        {QStringLiteral("https://app.zelm.test/a%20b"), QStringLiteral("/a b")},
        {QStringLiteral("https://app.zelm.test/caf%C3%A9?q=a%20b%26c#x%20y"), QStringLiteral("/café?q=a%20b%26c#x%20y")},
        {QStringLiteral("https://app.zelm.test"), QString()},
    };
    for (const auto &[url, path] : cases)
        EXPECT_EQ(tabPathForURL(QUrl(url)), path) << url.toStdString();
}

TEST_F(PageObserversTest, URLChangesWithinTheWebAppSetThePath)
{
    observers->setupObservers();
    navigate(pageOrigin + QStringLiteral("/assistant/42?a=1#end"));
    EXPECT_EQ(tab.path, QStringLiteral("/assistant/42?a=1#end"));
    navigate(pageOrigin + QStringLiteral("/assistant/42?a=1#end"));
    // The second visit to the same address is recognised and writes nothing.
    EXPECT_EQ(tab.pathWrites, 1);
    // Another host, or no URL: nothing changes.
    navigate(QStringLiteral("https://elsewhere.test/x"));
    tab.url.reset();
    observers->pageURLChanged();
    scheduler.runDue();
    EXPECT_EQ(tab.path, QStringLiteral("/assistant/42?a=1#end"));
    // The tab is not a desktop shell here, so none of the changes is reported as a route.
    EXPECT_TRUE(tab.routes.empty());
}

TEST_F(PageObserversTest, DesktopRouteHandlingAndLastRequestedURL)
{
    tab.desktopShell = true;
    observers->setupObservers();
    // Before the desktop document is committed, a change still counts as a route but does not
    // become the last requested address.
    tab.committed = false;
    navigate(pageOrigin + QStringLiteral("/c/1"));
    EXPECT_FALSE(tab.lastRequested);
    ASSERT_EQ(tab.routes.size(), 1u);
    tab.committed = true;
    navigate(pageOrigin + QStringLiteral("/c/2"));
    EXPECT_EQ(tab.lastRequested, QUrl(pageOrigin + QStringLiteral("/c/2")));
    EXPECT_EQ(tab.routes.size(), 2u);
    EXPECT_EQ(tab.path, QStringLiteral("/c/2"));
    // Same host on another port: the path follows (host check), but it is not
    // the web application's origin, so it is no recovery target.
    navigate(QStringLiteral("https://app.zelm.test:8443/c/3"));
    EXPECT_EQ(tab.lastRequested, QUrl(pageOrigin + QStringLiteral("/c/2")));
    EXPECT_EQ(tab.path, QStringLiteral("/c/3"));
    navigate(QStringLiteral("https://other.test/c/4"));
    // The three routes are /c/1, /c/2 and the one on port 8443. The foreign host adds none.
    EXPECT_EQ(tab.routes.size(), 3u);
}

TEST_F(PageObserversTest, HistoryFlagsAreCorrectFromInstallationOn)
{
    tab.desktopShell = true;
    tab.pageBack = true;
    observers->pageCanGoBackChanged(); // not installed yet
    scheduler.runDue();
    EXPECT_FALSE(tab.back);
    // Setup queues a first report of both flags, so the back state that was missed before
    // installation is picked up now.
    observers->setupObservers();
    scheduler.runDue();
    EXPECT_TRUE(tab.back);
    EXPECT_FALSE(tab.forward);
    // Both reports publish, without force, although forward was already false and is not written.
    // The total of two flag writes further down, one for back and one for forward, confirms this.
    EXPECT_EQ(tab.publishes, (std::vector<bool>{false, false}));
    tab.pageForward = true;
    observers->pageCanGoForwardChanged();
    scheduler.runDue();
    EXPECT_TRUE(tab.forward);
    EXPECT_EQ(tab.flagWrites, 2);
    // A plain tab publishes no window state.
    ObserversFakeTab plain;
    PageObservers other(plain, webApp, scheduler);
    other.setupObservers();
    scheduler.runDue();
    EXPECT_TRUE(plain.publishes.empty());
}

TEST_F(PageObserversTest, AppearanceFollowsTheSystemOnlyForTheSystemTheme)
{
    observers->setupObservers();
    struct Case {
        std::optional<QString> theme;
        bool applies;
    };
    // An unset theme behaves like "system". A fixed theme must leave both the page and the web
    // view's own appearance alone, even when the application changes.
    for (const Case &c : std::vector<Case>{{std::nullopt, true},
                                           {QStringLiteral("system"), true},
                                           {QStringLiteral("dark"), false},
                                           {QStringLiteral("light"), false}}) {
        // The records are cleared for each case, so the counts belong to that case alone.
        tab.scripts.clear();
        tab.webViewDark.reset();
        tab.theme = c.theme;
        observers->applicationAppearanceChanged(true);
        scheduler.runDue();
        EXPECT_EQ(tab.scripts.size(), c.applies ? 1u : 0u) << c.theme.value_or("unset").toStdString();
        EXPECT_EQ(tab.webViewDark.has_value(), c.applies);
    }
    tab.theme.reset();
    tab.scripts.clear();
    observers->applicationAppearanceChanged(false);
    scheduler.runDue();
    ASSERT_EQ(tab.scripts.size(), 1u);
    // The full text is compared with the shared script function, then its start and end with
    // literal text, so a change inside that function is noticed too.
    EXPECT_EQ(tab.scripts[0], systemAppearanceScript(false));
    EXPECT_TRUE(tab.scripts[0].startsWith(u"    localStorage.setItem('theme', 'system');\n    "));
    EXPECT_TRUE(tab.scripts[0].endsWith(
        u"root.dataset.theme = 'light';\n    root.dataset.colorMode = 'light';\n    root.classList.toggle('dark', false);"));
}

TEST_F(PageObserversTest, InstalledOnceAndNeverWithoutAWebView)
{
    tab.webView = false;
    // Without a web view nothing is marked as installed, so a later call can still do the work.
    observers->setupObservers();
    EXPECT_FALSE(observers->hasURLObserver());
    EXPECT_FALSE(observers->hasNavigationStateObservers());
    EXPECT_FALSE(observers->hasAppearanceObserver());
    tab.webView = true;
    observers->setupObservers();
    observers->setupObservers();
    observers->setupObservers();
    scheduler.runDue();
    EXPECT_TRUE(observers->hasURLObserver() && observers->hasNavigationStateObservers()
                && observers->hasAppearanceObserver());
    // The initial report of the history flags ran once, not three times.
    tab.desktopShell = true; // to count the publishes of later reports
    EXPECT_TRUE(tab.publishes.empty());
    // One change must lead to one publish. Observers installed three times over would have queued
    // more reports.
    tab.pageBack = true;
    observers->pageCanGoBackChanged();
    scheduler.runDue();
    EXPECT_EQ(tab.publishes.size(), 1u);
}

TEST_F(PageObserversTest, WorkQueuedBeforeTheObserversGoAwayDoesNothing)
{
    observers->setupObservers();
    tab.url = QUrl(pageOrigin + QStringLiteral("/late"));
    observers->pageURLChanged();
    observers->applicationAppearanceChanged(true);
    // The notifications are already queued when the observers go away. The path still being "/"
    // and the empty script list show that the queued work noticed this.
    observers.reset();
    scheduler.runDue();
    EXPECT_EQ(tab.path, QStringLiteral("/"));
    EXPECT_TRUE(tab.scripts.empty());
    // A tab gone before the turn: nothing written.
    PageObservers again(tab, webApp, scheduler);
    again.setupObservers();
    // The tab disappears after setup but before the queue runs, so its presence has to be checked
    // when the work runs and not when it is queued.
    tab.tab = false;
    again.pageURLChanged();
    scheduler.runDue();
    EXPECT_EQ(tab.pathWrites, 0);
}

} // namespace
} // namespace zelm::webview

// The page parts in a real Chromium page (Qt WebEngine, offscreen), served
// from loopback so the page has a real origin, cookies and local storage;
// the parts' timers in virtual time, moved on alongside the real event loop.
#include "OffscreenPage.h"
#include "VirtualScheduler.h"
#include "webview/page/NativePageEvents.h"
#include "webview/page/PageObservers.h"
#include "webview/page/RecordingStateBridge.h"
#include "webview/page/WebEnginePageFeed.h"

#include "StandInBackend.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPalette>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zelm::webview {
namespace {

using namespace std::chrono_literals;

// One tab over a real page, as the later tab will be.
class PageTab : public NativePageEventsHost, public PageObserversHost, public RecordingStateBridgeHost {
public:
    // The tab borrows the page. The fixture owns both and destroys the tab first, so the pointer
    // stays valid for the tab's whole life.
    explicit PageTab(QWebEnginePage *page) : page(page) {}

    bool hasWebView() const override { return page != nullptr; }
    // A page that has loaded nothing reports an empty URL. It is passed on as no URL at all, so
    // the page parts never see an empty one as an address.
    std::optional<QUrl> pageUrl() const override
    {
        if (!page || page->url().isEmpty())
            return std::nullopt;
        return page->url();
    }
    // This one override answers both the observers' host and the recording bridge's host, which
    // declare the same signature. Scripts from both therefore reach the same real page.
    void evaluate(const QString &script) override { WebEnginePageFeed::evaluate(page, script); }
    void evaluate(const QString &script, ScriptResult done) override
    {
        WebEnginePageFeed::evaluate(page, script, std::move(done));
    }

    QString tabPath() const override { return path; }
    bool usesDesktopShell() const override { return desktopShell; }
    bool desktopDocumentCommitted() const override { return true; }
    std::optional<QUrl> desktopNavigationTarget() const override { return std::nullopt; }
    void cancelDesktopNavigation() override {}
    bool signedIn() const override { return true; }
    std::uint64_t webSessionGeneration() const override { return 1; }
    bool canGoBack() const override { return page->history()->canGoBack(); }
    bool canGoForward() const override { return page->history()->canGoForward(); }
    // The tab knows no window, so full screen is unknown here. The window event is still expected
    // to carry a plain false for it.
    std::optional<bool> windowFullScreen() const override { return std::nullopt; }
    bool applicationAppearanceDark() const override { return appDark; }
    void setWebViewAppearanceDark(bool) override {}

    bool hasTab() const override { return true; }
    bool pageCanGoBack() const override { return page->history()->canGoBack(); }
    bool pageCanGoForward() const override { return page->history()->canGoForward(); }
    void setTabPath(const QString &p) override { path = p; }
    bool tabCanGoBack() const override { return back; }
    void setTabCanGoBack(bool v) override { back = v; }
    bool tabCanGoForward() const override { return forward; }
    void setTabCanGoForward(bool v) override { forward = v; }
    void setLastRequestedURL(const QUrl &) override {}
    void desktopRouteDidChange(const QUrl &url) override { routes.append(url); }
    // History changes loop back here: the observers report a changed flag to the tab, and the tab
    // has the page events send the window state into the page. The pointer is null until the
    // fixture has built the events object, hence the check.
    void publishDesktopWindowState(bool force) override
    {
        if (events)
            events->publishDesktopWindowState(force);
    }
    // No theme is set, which the observers treat like "system". That is why the page can follow
    // the application's palette in the last test.
    std::optional<QString> appTheme() const override { return std::nullopt; }

    bool hasWebViewAndTab() const override { return page != nullptr; }
    bool isActiveTab() const override { return true; }
    bool windowVisible() const override { return true; }

    QWebEnginePage *page;
    // Set after construction, because the events object needs a finished tab for its own
    // constructor. Not owned.
    NativePageEvents *events = nullptr;
    QString path = QStringLiteral("/page");
    bool back = false;
    bool forward = false;
    bool appDark = true;
    bool desktopShell = true;
    QList<QUrl> routes;
};

// Records every event the page parts send, in the page.
const QString recorderScript = QStringLiteral(R"(
<script>
window.__log = [];
function note(name, value) { window.__log.push(JSON.stringify([name, value])); }
document.addEventListener('zelm:new-desktop-message', function (e) { note('seen', e.cancelable); });
setTimeout(function () {
  document.addEventListener('zelm:new-desktop-message', function (e) { e.preventDefault(); note('ack', 1); });
}, 600);
document.addEventListener('open-search', function (e) { note('search', e.detail ? e.detail.query : null); });
document.addEventListener('open-composer-overlay', function (e) { note('composer', e.detail === null ? 'none' : e.detail); });
document.addEventListener('zelm:set-ui-pref', function (e) { note('pref', e.detail); });
document.addEventListener('zelm:visibility', function () { note('hidden', window.__zelmDocumentHidden); });
window.addEventListener('zelm:desktop-window-state', function (e) { note('window', e.detail); });
window.addEventListener('zelm:native-recording-state', function (e) { note('recording', e.detail); });
</script>)");

// Builds a server, a page, a tab and the page events anew for each test. Two clocks are at work:
// the page runs in real time, the parts' timers in the scheduler's virtual time, and the helpers
// below keep the two in step.
class PageEventsInPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion here ends SetUp and skips the test body. TearDown still runs, and
        // resetting the empty pointers does no harm.
        ASSERT_TRUE(server.listen());
        // Both paths serve the same document, so the recorder is present after either load. Each
        // load starts with an empty log, since the script creates the array anew.
        for (const char *path : {"/page", "/other"}) {
            server.addRoute("GET", path, [this](const standin::HttpRequest &) {
                standin::StandInHttpReply reply;
                reply.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
                // The recorder sits in the head, so its listeners are in place before the body is
                // parsed and before a test sends its first event.
                reply.body = (QStringLiteral("<!doctype html><html><head>") + recorderScript
                              + QStringLiteral("</head><body>page</body></html>"))
                                 .toUtf8();
                return reply;
            });
        }
        // The order follows the references: the tab needs the page, and the events need the tab
        // and the origin. The back pointer comes last and closes the loop.
        page = std::make_unique<QWebEnginePage>(&profile);
        tab = std::make_unique<PageTab>(page.get());
        webApp = std::make_unique<WebAppOrigin>(server.deploymentUrl().toString(QUrl::FullyEncoded));
        events = std::make_unique<NativePageEvents>(*tab, *webApp, scheduler);
        tab->events = events.get();
    }

    void TearDown() override
    {
        // Users go before what they use: the events refer to the tab, and the tab points to the
        // page. The page must also be gone before its profile, a member that is destroyed later.
        events.reset();
        tab.reset();
        page.reset();
    }

    // Real pages: virtual time moves on with the real clock meanwhile.
    bool runRealTimeUntil(const std::function<bool()> &done, std::chrono::milliseconds cap = zelm::test::waitBound)
    {
        return zelm::test::pumpUntil(scheduler, done, cap, zelm::test::VirtualTime::followsRealTime);
    }
    // Lets the components' timers run `rounds` times 100 ms of virtual time,
    // each round ending once the page has run every script sent before it
    // (a round trip to the page): for "nothing more arrives".
    void settle(int rounds)
    {
        // Ten rounds, for example, make one second of virtual time. The assertion sits in a void
        // helper, so a failure leaves the helper but not the calling test.
        for (int round = 0; round < rounds; ++round) {
            scheduler.advance(std::chrono::milliseconds(100));
            ASSERT_TRUE(test::evaluateAndWait(*page, QStringLiteral("0")).has_value());
        }
    }

    bool load(const QString &path)
    {
        // The path is resolved against the server's address, so it keeps the host and port, and a
        // query such as "?x=%20y" may be part of it.
        return test::loadAndWait(*page, server.deploymentUrl().resolved(QUrl(path)));
    }

    QVariant eval(const QString &script)
    {
        // A script without a result is reported with its text, and the caller gets an invalid
        // QVariant. Its toString() or toList() is then empty, so the test goes on to its own
        // checks instead of reading an empty optional.
        const std::optional<QVariant> result = test::evaluateAndWait(*page, script);
        EXPECT_TRUE(result.has_value()) << script.toStdString();
        return result.value_or(QVariant());
    }

    // The page's log as [name, value] pairs.
    QList<std::pair<QString, QJsonValue>> pageLog(const QString &only = {})
    {
        // Each log entry is the JSON text of a two-element array, frozen when the event arrived,
        // so booleans, objects and null keep their types on the way here. An empty filter returns
        // all entries. Every call is a round trip to the page.
        QList<std::pair<QString, QJsonValue>> out;
        for (const QVariant &item : eval(QStringLiteral("window.__log")).toList()) {
            const QJsonArray pair = QJsonDocument::fromJson(item.toString().toUtf8()).array();
            if (only.isEmpty() || pair.at(0).toString() == only)
                out.append({pair.at(0).toString(), pair.at(1)});
        }
        return out;
    }

    VirtualScheduler scheduler;
    standin::StandInBackend server;
    // Declared before the page so that it outlives it. A new profile per test, held in memory,
    // means that cookies and local storage from one test do not reach the next.
    QWebEngineProfile profile; // off the record
    std::unique_ptr<QWebEnginePage> page;
    std::unique_ptr<PageTab> tab;
    std::unique_ptr<WebAppOrigin> webApp;
    std::unique_ptr<NativePageEvents> events;
};

TEST_F(PageEventsInPageTest, AcknowledgedRequestReachesALateListenerOnce)
{
    ASSERT_TRUE(load(QStringLiteral("/page")));
    // The page has a listener from the start that does not cancel the event; the one that does is
    // added 600 ms later. The request has to be repeated until a dispatch comes back cancelled.
    events->newDesktopMessage();
    ASSERT_TRUE(runRealTimeUntil([&] { return !pageLog(QStringLiteral("ack")).isEmpty(); }, 10s));
    // The "seen" listener was added first, so this count already includes the dispatch that was
    // acknowledged. Any growth during the next second of virtual time would be a retry that did
    // not stop.
    const auto seenByThen = pageLog(QStringLiteral("seen"));
    settle(10); // several more retries, were any still running
    EXPECT_EQ(pageLog(QStringLiteral("ack")).size(), 1);
    const auto seen = pageLog(QStringLiteral("seen"));
    // Dispatched again and again while nobody acknowledged, and no more after.
    EXPECT_GE(seen.size(), 3);
    EXPECT_EQ(seen.size(), seenByThen.size());
    // The event must be cancelable, or preventDefault() would have no effect and the sender could
    // not learn of the acknowledgement.
    for (const auto &entry : seen)
        EXPECT_TRUE(entry.second.toBool());
}

TEST_F(PageEventsInPageTest, OneShotEventsAndStatesArriveIntact)
{
    ASSERT_TRUE(load(QStringLiteral("/page")));
    // Each of these characters could end or corrupt a script literal: the apostrophe, the
    // backslash, the double quotes, the closing tag and the line break. The query must come back
    // unchanged.
    const QString query = QStringLiteral("it's a \\ \"test\" </script>\n");
    events->openCommandPalette(query);
    events->setUiPref(QStringLiteral("compactMode"), true);
    // Three calls, two events: the second true repeats the first and sends nothing.
    events->setDocumentHidden(true);
    events->setDocumentHidden(true);
    events->setDocumentHidden(false);
    // The second unforced publish finds the same state and is dropped. The sync sends it again
    // although nothing changed, so two window events are expected from three calls.
    events->publishDesktopWindowState(false);
    events->publishDesktopWindowState(false);
    events->syncDesktopWindowState();

    // The callbacks supply the state, the duration in seconds and the recovery flag, in that
    // order. 12.9 seconds should arrive as 12000 ms, because the fraction is cut off before the
    // conversion.
    RecordingStateSource source{[] { return RecordingStateBridgeDriver::State::paused; }, [] { return 12.9; },
                                [] { return true; }};
    RecordingStateBridge bridge(*tab, source, scheduler);
    bridge.setupRecordingStateBridge();
    // The recording event is the last one sent, so the wait ends on it. The two rounds after it
    // give an unwanted duplicate time to show up.
    ASSERT_TRUE(runRealTimeUntil([&] { return !pageLog(QStringLiteral("recording")).isEmpty(); }));
    settle(2);

    const auto search = pageLog(QStringLiteral("search"));
    ASSERT_EQ(search.size(), 1);
    EXPECT_EQ(search[0].second.toString(), query);
    const auto pref = pageLog(QStringLiteral("pref"));
    ASSERT_EQ(pref.size(), 1);
    EXPECT_EQ(pref[0].second.toObject(), (QJsonObject{{"key", "compactMode"}, {"value", true}}));
    const auto hidden = pageLog(QStringLiteral("hidden"));
    ASSERT_EQ(hidden.size(), 2);
    EXPECT_TRUE(hidden[0].second.toBool());
    EXPECT_FALSE(hidden[1].second.toBool());
    const auto window = pageLog(QStringLiteral("window"));
    ASSERT_EQ(window.size(), 2);
    EXPECT_EQ(window[0].second.toObject(),
              (QJsonObject{{"canGoBack", false}, {"canGoForward", false}, {"fullscreen", false}}));
    const auto recording = pageLog(QStringLiteral("recording"));
    ASSERT_EQ(recording.size(), 1);
    EXPECT_EQ(recording[0].second.toObject(),
              (QJsonObject{{"state", "paused"}, {"durationMs", 12000}, {"recoveryAvailable", true}}));
}

TEST_F(PageEventsInPageTest, ComposerOverlayOnAPlainPageAndThemes)
{
    ASSERT_TRUE(load(QStringLiteral("/page")));
    // The composer and the theme must also work on a tab that is not a desktop shell.
    tab->desktopShell = false;
    // U+2028 counts as a line break inside script strings in older language versions, so it needs
    // care like the quotes and the backslash.
    const QString input = QStringLiteral("it's </script> \"quoted\" \\ \u2028 done");
    events->openComposerOverlay(QStringLiteral("chat"), input);
    // With neither a view nor an input the event carries no detail. The recorder writes "none" for
    // a null detail.
    events->openComposerOverlay(std::nullopt, QString());
    ASSERT_TRUE(runRealTimeUntil([&] { return pageLog(QStringLiteral("composer")).size() == 2; }));
    const auto composer = pageLog(QStringLiteral("composer"));
    EXPECT_EQ(composer[0].second.toObject(), (QJsonObject{{"view", "chat"}, {"initialInput", input}}));
    EXPECT_EQ(composer[1].second.toString(), QStringLiteral("none"));

    // A cookie with other preferences keeps them.
    eval(QStringLiteral("document.cookie = 'zelm_ui_prefs=' + encodeURIComponent(JSON.stringify({sidebar: 'wide'}))"
                        " + '; path=/'"));
    // The theme "system" takes its colour from this flag, so the page must turn dark while the
    // stored preference stays "system".
    tab->appDark = true;
    events->applyTheme(QStringLiteral("system"));
    settle(1);
    EXPECT_EQ(eval(QStringLiteral("localStorage.getItem('theme')")).toString(), QStringLiteral("system"));
    EXPECT_EQ(eval(QStringLiteral("document.documentElement.dataset.theme + ' ' + document.documentElement.dataset.colorMode"
                                  " + ' ' + document.documentElement.className"))
                  .toString(),
              QStringLiteral("dark dark dark"));
    // The cookie's name and equals sign are 14 characters long, so substring(14) leaves the
    // encoded JSON. The expected object shows the theme merged in beside the sidebar entry that
    // was there before.
    const QJsonObject prefs = QJsonDocument::fromJson(
                                  eval(QStringLiteral("decodeURIComponent(document.cookie.split('; ').find(function (c) {"
                                                      " return c.indexOf('zelm_ui_prefs=') === 0; }).substring(14))"))
                                      .toString()
                                      .toUtf8())
                                  .object();
    EXPECT_EQ(prefs, (QJsonObject{{"sidebar", "wide"}, {"theme", "system"}}));

    // The appearance observer's script: an unparsable cookie becomes {theme}.
    eval(QStringLiteral("document.cookie = 'zelm_ui_prefs=%5Bnot json; path=/'"));
    // The cookie decodes to "[not json", which cannot be parsed, so there is nothing to keep.
    // Passing false asks for the light look, but the theme written to the cookie is still
    // "system": the choice is stored, not the colour it led to.
    eval(systemAppearanceScript(false));
    EXPECT_EQ(eval(QStringLiteral("document.documentElement.dataset.theme + ' ' + document.documentElement.className"))
                  .toString(),
              QStringLiteral("light ")); // only "dark" is toggled
    EXPECT_EQ(eval(QStringLiteral("document.cookie")).toString(),
              QStringLiteral("zelm_ui_prefs=") + QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("{\"theme\":\"system\"}"))));
}

TEST_F(PageEventsInPageTest, ObserversFollowTheRealPage)
{
    PageObservers observers(*tab, *webApp, scheduler);
    // The feed refers to the observers, so it is declared after them and destroyed before them.
    WebEnginePageFeed feed(page.get(), observers);
    ASSERT_TRUE(load(QStringLiteral("/page")));
    observers.setupObservers();
    settle(1);
    // One load makes one history entry, so there is nothing to go back to yet.
    EXPECT_FALSE(tab->back);

    // pushState changes the address and adds a history entry without loading a document. Path and
    // back flag must follow all the same, and the recorder with its log stays alive.
    eval(QStringLiteral("history.pushState({}, '', '/assistant/42?a=1#end')"));
    ASSERT_TRUE(runRealTimeUntil([&] { return tab->path == u"/assistant/42?a=1#end"; }));
    ASSERT_TRUE(runRealTimeUntil([&] { return tab->back; }));
    ASSERT_FALSE(tab->routes.isEmpty());
    // The back flag change published the window state to the page.
    ASSERT_TRUE(runRealTimeUntil([&] { return !pageLog(QStringLiteral("window")).isEmpty(); }));
    EXPECT_TRUE(pageLog(QStringLiteral("window")).back().second.toObject().value("canGoBack").toBool());

    // A full load, then back: forward becomes available and the path follows.
    ASSERT_TRUE(load(QStringLiteral("/other?x=%20y")));
    ASSERT_TRUE(runRealTimeUntil([&] { return tab->path == u"/other?x=%20y"; }));
    // The path and the forward flag may change in separate turns, so the wait asks for both at
    // once.
    page->triggerAction(QWebEnginePage::Back);
    ASSERT_TRUE(runRealTimeUntil([&] { return tab->forward && tab->path != u"/other?x=%20y"; }))
        << tab->path.toStdString() << " " << page->url().toString().toStdString();
    EXPECT_EQ(tab->path, tabPathForURL(page->url()));

    // The application turns dark: with the theme "system" the page follows.
    const QPalette before = QGuiApplication::palette();
    QPalette dark = before;
    dark.setColor(QPalette::Window, QColor(20, 20, 20));
    QGuiApplication::setPalette(dark);
    // The result is kept instead of asserted on the spot, because the palette belongs to the whole
    // application and must be put back even when the wait fails. Otherwise later tests would run
    // with the dark one.
    const bool followed = runRealTimeUntil([&] {
        return eval(QStringLiteral("document.documentElement.dataset.colorMode")).toString() == u"dark";
    });
    QGuiApplication::setPalette(before);
    EXPECT_TRUE(followed);
    EXPECT_EQ(eval(QStringLiteral("localStorage.getItem('theme')")).toString(), QStringLiteral("system"));
}

} // namespace
} // namespace zelm::webview

// Native requests to the page over a scripted tab, in virtual time.
#include "webview/page/NativePageEvents.h"

#include "core/Logger.h"
#include "VirtualScheduler.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace zelm::webview {
namespace {

using namespace std::chrono_literals;

// The web-app origin of these tests. No server stands behind it, as FakeTab only records the
// scripts.
const QString origin = QStringLiteral("https://app.zelm.test");

// Stands in for the tab that NativePageEvents works on. The getters answer from the public fields,
// so a test can change the state of the page between two steps of the scheduler, and every script
// sent is kept in order for comparison.
class FakeTab : public NativePageEventsHost {
public:
    bool hasWebView() const override { return webView; }
    std::optional<QUrl> pageUrl() const override { return url; }
    void evaluate(const QString &script) override { scripts.push_back(script); }
    // Scripts whose result is wanted go into both lists, so scripts holds everything sent and
    // awaited only the deliveries that wait for an answer. Unless results are held, the callback
    // runs before this call returns, so the caller gets its answer while still inside evaluate.
    void evaluate(const QString &script, ScriptResult done) override
    {
        scripts.push_back(script);
        awaited.push_back(script);
        if (holdResults) {
            held.push_back(std::move(done));
            return;
        }
        done(acknowledge(script));
    }
    QString tabPath() const override { return path; }
    bool usesDesktopShell() const override { return desktopShell; }
    bool desktopDocumentCommitted() const override { return committed; }
    std::optional<QUrl> desktopNavigationTarget() const override { return navigationTarget; }
    // Clears the target as well as counting, so a later look at the tab finds no navigation
    // pending.
    void cancelDesktopNavigation() override
    {
        ++navigationCancels;
        navigationTarget.reset();
    }
    bool signedIn() const override { return signedInFlag; }
    std::uint64_t webSessionGeneration() const override { return sessionGeneration; }
    bool canGoBack() const override { return back; }
    bool canGoForward() const override { return forward; }
    std::optional<bool> windowFullScreen() const override { return fullScreen; }
    bool applicationAppearanceDark() const override { return appDark; }
    void setWebViewAppearanceDark(bool dark) override { webViewDark = dark; }

    bool webView = true;
    // URL and path agree by default, so a delivery finds its destination already loaded.
    std::optional<QUrl> url = QUrl(origin + QStringLiteral("/c/1"));
    QString path = QStringLiteral("/c/1");
    bool desktopShell = true;
    bool committed = true;
    std::optional<QUrl> navigationTarget;
    int navigationCancels = 0;
    bool signedInFlag = true;
    std::uint64_t sessionGeneration = 1;
    bool back = false;
    bool forward = false;
    // Empty means that the tab has no window, which is different from a window that is not full
    // screen.
    std::optional<bool> fullScreen = false;
    bool appDark = false;
    // Stays empty until an appearance is set, so a missing call cannot pass for light.
    std::optional<bool> webViewDark;

    // The page's answer to an awaited script; the default never acknowledges.
    std::function<std::optional<QVariant>(const QString &)> acknowledge = [](const QString &) {
        // A false answer means that the script ran but no listener took the event. An empty
        // optional stands for an evaluation that failed.
        return std::optional<QVariant>(QVariant(false));
    };
    // When set, answers are kept in held, and the test decides when, or after what, each one
    // arrives.
    bool holdResults = false;
    std::vector<ScriptResult> held;
    std::vector<QString> scripts;
    std::vector<QString> awaited;
};

class NativePageEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Collects the log lines in the fixture, so the sink must be taken out again before the
        // fixture goes.
        Logger::setSink([this](Logger::Level level, const char *category, const QString &message) {
            logs.push_back({level, QString::fromLatin1(category), message});
        });
    }
    void TearDown() override
    {
        // The events object goes first, while the tab and the scheduler it was given still exist.
        // The minute that follows runs whatever it left in the scheduler, so a timer that still
        // reached for it would show up here. The sink is removed last so that lines logged during
        // that minute still have a place to go.
        events.reset();
        scheduler.advance(1min);
        Logger::setSink({});
    }

    // Counts the notices for expired requests. Text, category and level must all match, so a
    // change to any of them makes the count 0.
    int expiryLines() const
    {
        int n = 0;
        for (const auto &line : logs)
            if (line.message == u"Desktop composer request expired before listener became ready"
                && line.category == u"webview-tab" && line.level == Logger::Level::Notice)
                ++n;
        return n;
    }

    struct Line {
        Logger::Level level;
        QString category;
        QString message;
    };
    std::vector<Line> logs;
    VirtualScheduler scheduler;
    WebAppOrigin webApp{origin};
    FakeTab tab;
    // Declared last and therefore destroyed first, as it is built on the three members above. Held
    // by pointer so that a test can end it while a reply is still outstanding.
    std::unique_ptr<NativePageEvents> events = std::make_unique<NativePageEvents>(tab, webApp, scheduler);
};

// dispatchEvent returns false when a listener cancels a cancelable event, so the leading "!" turns
// a cancelled event into true, the acknowledgement. With no listener the script gives false. The
// text is compared exactly, line breaks included.
const QString newMessageScript = QStringLiteral(
    "!document.dispatchEvent(new CustomEvent('zelm:new-desktop-message', {\n    cancelable: true, detail: {}\n}))");

TEST_F(NativePageEventsTest, LateListenerReceivesTheRequestOnceItAcknowledges)
{
    // The listener registers 2 s after the request and then cancels the event.
    const MonotonicTime start = scheduler.now();
    tab.acknowledge = [&](const QString &) {
        return std::optional<QVariant>(QVariant(scheduler.now() - start >= 2s));
    };
    events->newDesktopMessage();
    // A new message goes to the page that is shown, so a navigation still under way is called off,
    // once and not on each attempt.
    EXPECT_EQ(tab.navigationCancels, 1);
    // Runs well past the 2 s mark, so an attempt made after the acknowledgement would push the
    // count beyond 21.
    scheduler.advance(5s);
    ASSERT_FALSE(tab.awaited.empty());
    EXPECT_EQ(tab.awaited.front(), newMessageScript);
    // One attempt at once, then every 100 ms up to and including the 2 s one.
    EXPECT_EQ(tab.awaited.size(), 21u);
    EXPECT_EQ(expiryLines(), 0);
}

TEST_F(NativePageEventsTest, UnacknowledgedRequestIsRetriedForThirtySecondsThenExpires)
{
    events->newDesktopMessage();
    // Just short of the 30 s limit. Attempts at 0, 100, and so on up to 29,900 ms make 300, and
    // the bounds leave a little room around that.
    scheduler.advance(29'950ms);
    const std::size_t during = tab.awaited.size();
    EXPECT_GE(during, 295u);
    EXPECT_LE(during, 301u);
    // Crosses the limit, at which the request is given up and logged.
    scheduler.advance(2s);
    EXPECT_EQ(expiryLines(), 1);
    // A second full period shows that neither the attempts nor the notice come back. The one extra
    // attempt allowed below is for a try right at the limit.
    scheduler.advance(30s);
    EXPECT_LE(tab.awaited.size(), during + 1);
    EXPECT_EQ(expiryLines(), 1);
}

TEST_F(NativePageEventsTest, FailedEvaluationIsRetried)
{
    int calls = 0;
    tab.acknowledge = [&](const QString &) {
        // Two failed evaluations and then a real true: the third call ends the delivery, so the
        // count stays at 3 for the rest of the 2 s.
        return ++calls < 3 ? std::nullopt : std::optional<QVariant>(QVariant(true));
    };
    events->newDesktopMessage();
    scheduler.advance(2s);
    EXPECT_EQ(calls, 3);
    // "true" as text or a number is not an acknowledgement.
    calls = 0;
    tab.acknowledge = [&](const QString &) {
        ++calls;
        return std::optional<QVariant>(QVariant(QStringLiteral("true")));
    };
    events->newDesktopMessage();
    // Attempts at 0 to 1,000 ms make 11. Had the text been accepted, there would be only one.
    scheduler.advance(1s);
    EXPECT_GE(calls, 10);
}

TEST_F(NativePageEventsTest, SecondRequestReplacesTheRunningOne)
{
    tab.desktopShell = true;
    events->newDesktopMessage();
    scheduler.advance(300ms);
    // Drops the attempts of the first request, so that whatever is recorded from here on was sent
    // after it should have been replaced.
    tab.awaited.clear();
    events->openComposerOverlay(QStringLiteral("voice"), std::nullopt);
    scheduler.advance(2s);
    ASSERT_FALSE(tab.awaited.empty());
    for (const QString &script : tab.awaited)
        EXPECT_TRUE(script.contains(u"'open-composer-overlay'")) << script.toStdString();
    // The absent initial input is left out of the detail and not sent as null.
    EXPECT_TRUE(tab.awaited.front().contains(u"detail: {\"view\":\"voice\"}"));
}

TEST_F(NativePageEventsTest, ReplyArrivingAfterCancellationIsIgnored)
{
    tab.holdResults = true;
    events->newDesktopMessage();
    // Runs only what is due now, without moving the clock, so exactly one attempt is waiting for
    // its answer.
    scheduler.runDue();
    ASSERT_EQ(tab.held.size(), 1u);
    events->cancelDesktopComposerDelivery();
    // For a running delivery, false would mean another attempt 100 ms later. The count staying at
    // 1 shows that the late answer started nothing.
    tab.held.front()(QVariant(false));
    scheduler.advance(1s);
    EXPECT_EQ(tab.awaited.size(), 1u);
    // And after the events object itself is gone.
    events->newDesktopMessage();
    scheduler.runDue();
    ASSERT_EQ(tab.held.size(), 2u);
    // The reply callback outlives the object that passed it in, so it must notice that the object
    // is gone before it uses it.
    events.reset();
    tab.held.back()(QVariant(false));
    scheduler.advance(1s);
    EXPECT_EQ(tab.awaited.size(), 2u);
}

TEST_F(NativePageEventsTest, WaitsForAPendingNavigationTowardTheDestination)
{
    // The tab is on its way from /c/1 to /c/2. The overlay is meant for the tab's path, so the
    // page still on show must not receive it.
    tab.path = QStringLiteral("/c/2");
    tab.url = QUrl(origin + QStringLiteral("/c/1"));
    tab.navigationTarget = QUrl(origin + QStringLiteral("/c/2"));
    tab.acknowledge = [](const QString &) { return std::optional<QVariant>(QVariant(true)); };
    events->openComposerOverlay(std::nullopt, QStringLiteral("hello"));
    scheduler.advance(1s);
    // This page would acknowledge any script, so an empty list means that none was sent and not
    // that one was refused.
    EXPECT_TRUE(tab.awaited.empty());
    // The fragment does not count when the page is compared with the destination: /c/2#top is
    // accepted for /c/2.
    tab.url = QUrl(origin + QStringLiteral("/c/2#top"));
    tab.navigationTarget.reset();
    scheduler.advance(1s);
    ASSERT_EQ(tab.awaited.size(), 1u);
    EXPECT_TRUE(tab.awaited.front().contains(u"detail: {\"initialInput\":\"hello\"}"));
}

// Each case: the delivery, started on a committed page, meets a change; then
// either it keeps trying or it ends without a word.
TEST_F(NativePageEventsTest, EndsOrWaitsAsThePageAndSessionChange)
{
    // The flag tells a passing obstacle from a final one. A document, URL or web view that is
    // missing for the moment is waited for; a changed session, origin or route ends the delivery.
    struct Case {
        const char *name;
        std::function<void(FakeTab &)> change;
        bool keepsTrying;
    };
    const std::vector<Case> cases = {
        {"signed out", [](FakeTab &t) { t.signedInFlag = false; }, false},
        {"new web session", [](FakeTab &t) { t.sessionGeneration = 2; }, false},
        {"page of another origin", [](FakeTab &t) { t.url = QUrl(QStringLiteral("https://evil.test/c/1")); }, false},
        {"other route, nothing pending", [](FakeTab &t) { t.url = QUrl(origin + QStringLiteral("/c/9")); }, false},
        {"other route, navigation elsewhere",
         [](FakeTab &t) {
             t.url = QUrl(origin + QStringLiteral("/c/9"));
             // A pending navigation helps only if it leads to the destination. /c/8 is neither the
             // page shown nor /c/1, so there is nothing to wait for.
             t.navigationTarget = QUrl(origin + QStringLiteral("/c/8"));
         },
         false},
        {"other query", [](FakeTab &t) { t.url = QUrl(origin + QStringLiteral("/c/1?x=2")); }, false},
        {"marker query only", [](FakeTab &t) { t.url = QUrl(origin + QStringLiteral("/c/1?isWebView=true")); }, true},
        {"document not committed", [](FakeTab &t) { t.committed = false; }, true},
        {"web view without URL", [](FakeTab &t) { t.url.reset(); }, true},
        {"web view gone", [](FakeTab &t) { t.webView = false; }, true},
    };
    for (const Case &c : cases) {
        // Each case gets its own tab and events object, while the scheduler and its clock are
        // shared.
        FakeTab t;
        t.desktopShell = true;
        NativePageEvents e(t, webApp, scheduler);
        e.openComposerOverlay(std::nullopt, std::nullopt);
        scheduler.runDue();
        // The first attempt got through but was not acknowledged, so the delivery is known to be
        // running when the change comes.
        ASSERT_EQ(t.awaited.size(), 1u) << c.name;
        EXPECT_TRUE(t.awaited.front().contains(u"detail: {}")) << c.name;
        c.change(t);
        // Several retry intervals pass with the change in place, enough for a delivery that should
        // end to notice it.
        scheduler.advance(1s);
        // Clear the obstacle: a delivery still running then reaches the page.
        t.awaited.clear();
        t.signedInFlag = true;
        t.sessionGeneration = 1;
        t.url = QUrl(origin + QStringLiteral("/c/1"));
        t.navigationTarget.reset();
        t.committed = true;
        t.webView = true;
        scheduler.advance(1s);
        // With every obstacle gone, new scripts can come only from a delivery that survived the
        // change.
        EXPECT_EQ(!t.awaited.empty(), c.keepsTrying) << c.name;
        // Ends the deliveries that kept trying, so that they cannot run on into the next case.
        e.cancelDesktopComposerDelivery();
    }
    EXPECT_EQ(expiryLines(), 0);
}

TEST_F(NativePageEventsTest, NewMessageGoesToTheCurrentPageOrTheTabPath)
{
    // URL and tab path differ on purpose. If the path were the destination, the page on show would
    // be the wrong one with no navigation pending, and the attempts would not continue.
    tab.url = QUrl(origin + QStringLiteral("/c/5?a=1"));
    tab.path = QStringLiteral("/somewhere-else");
    events->newDesktopMessage();
    scheduler.advance(500ms);
    EXPECT_GE(tab.awaited.size(), 5u); // the current page is the destination

    // No URL yet: the tab's own path; an invalid one sends nothing.
    FakeTab fresh;
    fresh.url.reset();
    fresh.path = QStringLiteral("/c/1");
    NativePageEvents e(fresh, webApp, scheduler);
    e.newDesktopMessage();
    // Without a URL nothing can be sent yet, so the test asks whether a delivery is waiting.
    EXPECT_TRUE(e.hasDesktopComposerDelivery());
    // No destination can be formed from this origin, so no delivery is started at all.
    WebAppOrigin broken(QStringLiteral("not a url"));
    NativePageEvents none(fresh, broken, scheduler);
    none.newDesktopMessage();
    EXPECT_FALSE(none.hasDesktopComposerDelivery());
}

TEST_F(NativePageEventsTest, PlainTabSendsOneShotEvents)
{
    // A plain tab gets each event once, without asking for a result, so there is no retry and
    // awaited stays empty.
    tab.desktopShell = false;
    // Empty strings count as absent: the script expected below has no detail at all.
    events->openComposerOverlay(QString(), QString());
    events->openComposerOverlay(QStringLiteral("chat"), QStringLiteral("it's \"x\""));
    events->openCommandPalette(std::nullopt);
    events->openCreateTeam();
    events->toggleDesktopSidebar();
    events->setUiPref(QStringLiteral("compact"), true);
    scheduler.advance(1s);
    EXPECT_TRUE(tab.awaited.empty());
    ASSERT_EQ(tab.scripts.size(), 6u);
    EXPECT_EQ(tab.scripts[0], QStringLiteral("document.dispatchEvent(new CustomEvent('open-composer-overlay'))"));
    // The detail is JSON with its keys in alphabetical order, so initialInput comes before view
    // although view was passed first. Double quotes are escaped, while the apostrophe can stay as
    // it is inside a double-quoted string.
    EXPECT_EQ(tab.scripts[1], QStringLiteral("document.dispatchEvent(new CustomEvent('open-composer-overlay', "
                                             "{detail: {\"initialInput\":\"it's \\\"x\\\"\",\"view\":\"chat\"}}))"));
    EXPECT_EQ(tab.scripts[2], QStringLiteral("document.dispatchEvent(new CustomEvent('open-search'))"));
    EXPECT_EQ(tab.scripts[3], QStringLiteral("document.dispatchEvent(new CustomEvent('zelm:open-create-team'))"));
    EXPECT_EQ(tab.scripts[4], QStringLiteral("document.dispatchEvent(new CustomEvent('zelm:toggle-desktop-sidebar'))"));
    EXPECT_TRUE(tab.scripts[5].contains(u"value:true"));
}

TEST_F(NativePageEventsTest, VisibilityIsPushedOnlyWhenItChanges)
{
    events->setDocumentHidden(true);
    events->setDocumentHidden(true);
    ASSERT_EQ(tab.scripts.size(), 1u);
    EXPECT_EQ(tab.scripts[0], QStringLiteral("window.__zelmDocumentHidden = true;\n"
                                             "document.dispatchEvent(new CustomEvent('zelm:visibility'));"));
    // Forgets what was last pushed, so the same value goes out again. That makes script two, and
    // the change to false makes script three.
    events->invalidatePushedDocumentVisibility();
    events->setDocumentHidden(true);
    events->setDocumentHidden(false);
    ASSERT_EQ(tab.scripts.size(), 3u);
    EXPECT_TRUE(tab.scripts[2].startsWith(u"window.__zelmDocumentHidden = false;"));
}

TEST_F(NativePageEventsTest, WindowStateIsPublishedWhenItChangesOrWhenForced)
{
    tab.back = true;
    // The argument forces publication. With false, the state goes out only if it differs from the
    // last one sent, and the first call has nothing to compare with.
    events->publishDesktopWindowState(false);
    ASSERT_EQ(tab.scripts.size(), 1u);
    EXPECT_EQ(tab.scripts[0], QStringLiteral("window.dispatchEvent(new CustomEvent('zelm:desktop-window-state',"
                                             "{detail: {canGoBack:true,canGoForward:false,fullscreen:false}}))"));
    events->publishDesktopWindowState(false);
    EXPECT_EQ(tab.scripts.size(), 1u);
    // Sends the state even though it is unchanged, hence a second script equal to the first.
    events->syncDesktopWindowState();
    EXPECT_EQ(tab.scripts.size(), 2u);
    EXPECT_EQ(tab.scripts[1], tab.scripts[0]);
    tab.fullScreen = true;
    events->publishDesktopWindowState(false);
    ASSERT_EQ(tab.scripts.size(), 3u);
    EXPECT_TRUE(tab.scripts[2].contains(u"fullscreen:true"));
    // A new document has seen nothing.
    events->clearDesktopWindowState();
    events->publishDesktopWindowState(false);
    EXPECT_EQ(tab.scripts.size(), 4u);
    // No window: not full screen.
    tab.fullScreen.reset();
    // The last state sent had fullscreen true. Without a window it becomes false, which counts as
    // a change and is published without force.
    events->publishDesktopWindowState(false);
    ASSERT_EQ(tab.scripts.size(), 5u);
    EXPECT_TRUE(tab.scripts[4].contains(u"fullscreen:false"));
    // Never for other origins, nor without URL or web view.
    tab.url = QUrl(QStringLiteral("https://other.test/"));
    // Even a forced call sends nothing here; the count below stays at 5 through all three
    // attempts.
    events->publishDesktopWindowState(true);
    tab.url.reset();
    events->publishDesktopWindowState(true);
    // The URL is valid again, so only the missing web view can hold the third call back.
    tab.url = QUrl(origin + QStringLiteral("/"));
    tab.webView = false;
    events->publishDesktopWindowState(true);
    EXPECT_EQ(tab.scripts.size(), 5u);
}

TEST_F(NativePageEventsTest, ThemeResolvesSystemFromTheApplication)
{
    struct Case {
        QString theme;
        bool appDark;
        bool dark;
    };
    // A fixed theme wins over the application: light stays light in a dark application. Only
    // system follows the application, in both directions.
    for (const Case &c : std::vector<Case>{{QStringLiteral("dark"), false, true},
                                           {QStringLiteral("light"), true, false},
                                           {QStringLiteral("system"), true, true},
                                           {QStringLiteral("system"), false, false}}) {
        tab.scripts.clear();
        tab.appDark = c.appDark;
        events->applyTheme(c.theme);
        EXPECT_EQ(tab.webViewDark, c.dark) << c.theme.toStdString();
        ASSERT_EQ(tab.scripts.size(), 1u);
        // The root element gets the resolved word, while local storage keeps the name that was
        // chosen. For system in a dark application that is 'dark' in the data attribute and
        // "system" in storage.
        const QString word = c.dark ? QStringLiteral("dark") : QStringLiteral("light");
        EXPECT_TRUE(tab.scripts[0].contains(QStringLiteral("root.dataset.theme = '%1'").arg(word)));
        EXPECT_TRUE(tab.scripts[0].contains(QStringLiteral("localStorage.setItem('theme', \"%1\")").arg(c.theme)));
    }
}

} // namespace
} // namespace zelm::webview

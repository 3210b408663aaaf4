// Tabs over real offscreen pages (Qt WebEngine) built by the web-view
// factory, loading from a stand-in web application on loopback: the signed-in
// load and reload, the navigation callbacks, the bridge, in-document
// navigation, acknowledged events, the sign-in interception and the
// blank-screen watchdog. The tab's timers run in virtual time, advanced with
// the real clock in small steps.
#include "OffscreenPage.h"
#include "StandInBackend.h"
#include "TabTestSupport.h"

#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "engagement/NativeEngagementAnalytics.h"
#include "webview/page/NativePageEvents.h"
#include "webview/watchdog/BlankScreenWatchdog.h"

#include <QCoreApplication>
#include <QTest>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/types.h>

namespace zelm::webview {
namespace {

using namespace std::chrono_literals;

// Each page route in these tests serves this one document. Its navigate function answers true
// after a pushState, so the address changes without a request. The two listeners show how an event
// repeats: __seen counts dispatches from the start, while __acks starts counting about two seconds
// later and calls preventDefault, which is the acknowledgement. An event sent before then raises
// __seen and leaves __acks at 0.
const QByteArray appPage = R"html(<!doctype html><html><head><title>app</title></head><body><h1>app</h1>
<script>
window.__zelmDesktopNavigate = function (target) {
  history.pushState({}, '', new URL(target).pathname);
  return true;
};
window.__acks = 0;
window.__seen = 0;
setTimeout(function () {
  document.addEventListener('zelm:new-desktop-message', function (e) { window.__acks++; e.preventDefault(); });
}, 2000);
document.addEventListener('zelm:new-desktop-message', function () { window.__seen++; });
</script></body></html>)html";

// Each test builds its tab as a local in the test body, so the tab is destroyed before the
// fixture's backend and scheduler that it works with. Positive outcomes are polled with
// runRealTimeUntil; a claim that something does not happen is checked after settle().
class TabPageTest : public test::TabFixture {
protected:
    void SetUp() override
    {
        test::TabFixture::SetUp();
        engineWebViews = true;
        // A failed listen is fatal in SetUp, and googletest then skips the test body, so no tab is
        // built on an unset origin.
        ASSERT_TRUE(backend.listen());
        origin = WebAppOrigin(backend.deploymentUrl().toString());
        auto page = [](const standin::HttpRequest &) {
            return standin::StandInHttpReply{200, {{"Content-Type", "text/html"}}, appPage, false};
        };
        // All three paths give the same page, so the tests tell a real load from an in-document
        // move or an intercepted one by the recorded requests. The sign-in route exists although
        // its test expects it to stay unused.
        for (const char *path : {"/messages", "/assistant/1", "/sign-in"})
            backend.addRoute("GET", path, page);
        // The request is recorded but gets no answer, which keeps a load in flight with nothing
        // committed for the watchdog test.
        backend.addRoute("GET", "/hang", [](const standin::HttpRequest &) { return standin::StandInHttpReply::hang(); });
    }

    // Lets the tab's timers run `rounds` times 100 ms of virtual time, each
    // round ending once the page has run every script sent before it (a
    // round trip to the page): for "nothing more happens".
    void settle(WebViewTab &tab, int rounds = 3)
    {
        // Time is advanced before the script is sent, so whatever the timers send to the page in
        // this round runs ahead of the "0". The default of 3 rounds is 300 ms of virtual time. A
        // failed assertion here returns from settle() alone; the calling test carries on, marked
        // as failed.
        for (int round = 0; round < rounds; ++round) {
            scheduler.advance(std::chrono::milliseconds(100));
            ASSERT_TRUE(evaluate(tab, QStringLiteral("0")).has_value());
        }
    }

    // Construction already starts the load, so hooks the first document depends on have to be set
    // before this call. Plain tabs all share the id "tab-x", even when a test holds two of them.
    std::unique_ptr<WebViewTab> makeTab(const QString &path, bool desktop)
    {
        return std::make_unique<WebViewTab>(desktop ? QStringLiteral("desktop") : QStringLiteral("tab-x"), path,
                                            desktop, scheduler, origin);
    }

    // Both conditions are needed, because a completed load says nothing about a newer one still
    // running. After a reload the tests also wait for the request count to grow, which an earlier
    // load cannot satisfy.
    bool waitLoaded(WebViewTab &tab)
    {
        return runRealTimeUntil([&] { return tab.hasCompletedDocumentLoad() && !tab.isLoadingDocument(); });
    }

    // Blocks until the page has answered. Structured values are passed through JSON.stringify in
    // the page, so they arrive as one string that can be compared exactly.
    std::optional<QVariant> evaluate(WebViewTab &tab, const QString &script)
    {
        return test::evaluateAndWait(*tab.webView()->page(), script);
    }

    // Requests come in order of arrival, so index 1 is the first reload. Matching is by path, and
    // the target still carries its query. The result is a copy: call again to see later requests.
    std::vector<standin::HttpRequest> requests(const char *path) { return backend.routedRequests(path); }

    standin::StandInBackend backend;
};

TEST_F(TabPageTest, LoadsSignedInAndReloadKeepsTheSignIn)
{
    auto tab = makeTab(QStringLiteral("/messages"), false);
    ASSERT_NE(tab->webView(), nullptr);
    ASSERT_TRUE(waitLoaded(*tab));
    auto &c = tab->coordinator();
    EXPECT_TRUE(c.hasCommittedContent());
    EXPECT_TRUE(c.hasObservers());
    EXPECT_TRUE(c.hasRecordingStateDriver());
    EXPECT_EQ(c.navigationGeneration(), 1u);

    auto first = requests("/messages");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].header("authorization"), QByteArray("Bearer tok-123"));
    // Counting the marker, not just finding it, catches a reload that appends a second one to an
    // address that already has it.
    EXPECT_EQ(first[0].target.count("isWebView"), 1);

    tab->reload(QStringLiteral("manual"));
    // The request count comes first because the completed flag may still stem from the first load;
    // two requests prove that the reload reached the server.
    ASSERT_TRUE(runRealTimeUntil([&] { return requests("/messages").size() == 2 && tab->hasCompletedDocumentLoad(); }));
    auto second = requests("/messages");
    EXPECT_EQ(second[1].header("authorization"), QByteArray("Bearer tok-123"));
    EXPECT_EQ(second[1].target.count("isWebView"), 1);
    EXPECT_EQ(tab->desktopDocumentGeneration(), 1); // reloads count for plain tabs too
    EXPECT_EQ(c.navigationGeneration(), 2u);

    // Without a token the marker stays and the header goes.
    token.reset();
    tab->reload(QStringLiteral("manual"));
    ASSERT_TRUE(runRealTimeUntil([&] { return requests("/messages").size() == 3 && tab->hasCompletedDocumentLoad(); }));
    EXPECT_FALSE(requests("/messages")[2].hasHeader("authorization"));
}

TEST_F(TabPageTest, BridgeMessagesReachTheTabUntilRemoval)
{
    auto tab = makeTab(QStringLiteral("/messages"), false);
    ASSERT_TRUE(waitLoaded(*tab));
    // The bridge's document script may still be connecting its channel.
    ASSERT_TRUE(runRealTimeUntil([&] {
        const auto connected = evaluate(*tab, QStringLiteral("!!(window.webkit && window.webkit.messageHandlers)"));
        return connected && connected->toBool();
    }));
    // The message crosses from the page's process to the tab asynchronously, so the title is
    // polled and not read straight after the call.
    evaluate(*tab, QStringLiteral("window.webkit.messageHandlers.callNative.postMessage("
                                  "{action: 'updateTitle', title: 'Inbox'})"));
    ASSERT_TRUE(runRealTimeUntil([&] { return tab->currentTitle() == QStringLiteral("Inbox"); }));

    tab->prepareForRemoval();
    // The guard on window.webkit lets the script run whether or not removal took the bridge out of
    // the page.
    evaluate(*tab, QStringLiteral("window.webkit && window.webkit.messageHandlers.callNative.postMessage("
                                  "{action: 'updateTitle', title: 'After'})"));
    // Five rounds give a late message 500 ms of virtual time and five round trips to arrive before
    // the title is checked as unchanged.
    settle(*tab, 5);
    EXPECT_EQ(tab->currentTitle(), QStringLiteral("Inbox"));
}

TEST_F(TabPageTest, DesktopTabNavigatesInsideItsDocument)
{
    auto tab = makeTab(QStringLiteral("/messages"), true);
    ASSERT_TRUE(waitLoaded(*tab));
    EXPECT_TRUE(tab->desktopDocumentCommitted());
    // One for the full load, one for its provisional start.
    EXPECT_EQ(tab->desktopDocumentGeneration(), 2);
    EXPECT_FALSE(tab->coordinator().desktopDocumentNavigation().requestedID);

    // Already there: nothing to do.
    tab->navigateIfNeeded();
    EXPECT_FALSE(tab->hasPendingDesktopCommands());

    tab->setPath(QStringLiteral("/assistant/1"));
    // The command stays pending until the page has taken it, so its end is the signal that the
    // address can be checked.
    tab->navigateIfNeeded();
    EXPECT_TRUE(tab->hasPendingDesktopCommands());
    ASSERT_TRUE(runRealTimeUntil([&] { return !tab->hasPendingDesktopCommands(); }));
    // Together these three show an in-document move: the address is new, the server saw no request
    // for it, and the generation is still the 2 of the first load.
    EXPECT_EQ(tab->webView()->url().path(), QStringLiteral("/assistant/1"));
    EXPECT_TRUE(requests("/assistant/1").empty());
    EXPECT_EQ(tab->desktopDocumentGeneration(), 2);
}

TEST_F(TabPageTest, AcknowledgedEventReachesALateListener)
{
    auto tab = makeTab(QStringLiteral("/messages"), true);
    ASSERT_TRUE(waitLoaded(*tab));
    // Sent right after the load, before the page's acknowledging listener exists, so a single
    // dispatch would be lost.
    tab->newDesktopMessage();
    ASSERT_TRUE(runRealTimeUntil([&] {
        auto acks = evaluate(*tab, QStringLiteral("window.__acks"));
        return acks && acks->toInt() == 1;
    }));
    // Further dispatches after the acknowledgement would raise the count during these 500 ms of
    // virtual time, so a count still at 1 shows that the repeating has stopped.
    settle(*tab, 5);
    EXPECT_EQ(evaluate(*tab, QStringLiteral("window.__acks"))->toInt(), 1);
    // Dispatched again and again until the listener came.
    EXPECT_GT(evaluate(*tab, QStringLiteral("window.__seen"))->toInt(), 3);
    EXPECT_TRUE(tab->hasPendingDesktopCommands()); // until the next cancellation
    // The path is unchanged, so this starts no navigation; it is called for its side effect of
    // cancelling the acknowledged command that is still held.
    tab->navigateIfNeeded();
    EXPECT_FALSE(tab->hasPendingDesktopCommands());
}

TEST_F(TabPageTest, ReloadRestoresTheFragmentOnce)
{
    auto tab = makeTab(QStringLiteral("/messages"), false);
    ASSERT_TRUE(waitLoaded(*tab));
    // In the page the fragment is it's "here". With both kinds of quote in it, restoring it
    // through a script literal of either kind fails unless the text is escaped.
    evaluate(*tab, QStringLiteral("location.hash = 'it\\'s \"here\"'"));
    // The page sets the hash in its own process. Reloading before the view reports it could miss
    // the fragment that is to be restored.
    ASSERT_TRUE(runRealTimeUntil([&] { return tab->webView()->url().hasFragment(); }));
    tab->reload(QStringLiteral("manual"));
    ASSERT_TRUE(runRealTimeUntil([&] { return requests("/messages").size() == 2 && tab->hasCompletedDocumentLoad(); }));
    const bool restored = runRealTimeUntil([&] {
        // The browser percent-encodes the double quotes in the hash, so it is decoded before the
        // comparison.
        auto hash = evaluate(*tab, QStringLiteral("decodeURIComponent(location.hash)"));
        return hash && hash->toString() == QStringLiteral("#it's \"here\"");
    }, 5s);
    EXPECT_TRUE(restored) << evaluate(*tab, QStringLiteral("location.href"))->toString().toStdString()
                          << " requested " << requests("/messages")[1].target.toStdString();
    // A restore left pending would be applied again to a later document.
    EXPECT_FALSE(tab->coordinator().pendingFragmentRestore());
}

TEST_F(TabPageTest, SignInPageIsInterceptedAndSignOutIntentPosted)
{
    auto tab = makeTab(QStringLiteral("/messages"), false);
    ASSERT_TRUE(waitLoaded(*tab));
    evaluate(*tab, QStringLiteral("location.href = '/sign-in'"));
    ASSERT_TRUE(runRealTimeUntil([&] { return !lostRoutes.isEmpty(); }));
    // The route reported is the one the tab was on, not the sign-in address it was sent to.
    EXPECT_EQ(lostRoutes, QStringList{QStringLiteral("/messages")});
    EXPECT_TRUE(tab->coordinator().lastReestablishAttempt().has_value());
    // The same path with the sign-out intent takes the other branch: signOuts goes to 1 and
    // lostRoutes keeps its single entry, as checked below.
    evaluate(*tab, QStringLiteral("location.href = '/sign-in?intent=signout'"));
    ASSERT_TRUE(runRealTimeUntil([&] { return signOuts == 1; }));
    settle(*tab);
    // An empty list means the navigation was stopped before it reached the server, not undone
    // afterwards.
    EXPECT_TRUE(requests("/sign-in").empty());
    EXPECT_EQ(tab->webView()->url().path(), QStringLiteral("/messages"));
    EXPECT_EQ(lostRoutes.size(), 1);
}

TEST_F(TabPageTest, HangingLoadFiresTheWatchdogAndRetries)
{
    auto tab = makeTab(QStringLiteral("/hang"), false);
    // Waiting for the request makes sure the load is really under way before virtual time is
    // moved.
    ASSERT_TRUE(runRealTimeUntil([&] { return requests("/hang").size() == 1; }));
    auto &c = tab->coordinator();
    EXPECT_TRUE(c.watchdog().isWatchdogArmed());
    EXPECT_FALSE(c.hasCommittedContent());
    // At most 150 steps of 100 ms, or 15 s of virtual time, without waiting that long. Stopping at
    // the first step that shows a pending recovery lets the test see that state before its reload
    // runs; processEvents delivers the Qt events in between.
    for (int i = 0; i < 150 && !c.watchdog().isRecoveryReloadPending(); ++i) {
        scheduler.advance(100ms);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(c.watchdog().isRecoveryReloadPending());
    // The attempt is counted when the recovery is scheduled, before its reload has been sent.
    EXPECT_EQ(c.recoveryAttempt(), 1);
    scheduler.advance(1s);
    // At least two, not exactly two: the clock keeps running during the wait, so another retry may
    // already have followed.
    ASSERT_TRUE(runRealTimeUntil([&] { return requests("/hang").size() >= 2; }));
    EXPECT_EQ(requests("/hang")[1].header("authorization"), QByteArray("Bearer tok-123"));
}

TEST_F(TabPageTest, OptionalReloadIsQueuedForTheCurrentDocumentOnly)
{
    auto tab = makeTab(QStringLiteral("/messages"), true);
    ASSERT_TRUE(waitLoaded(*tab));
    // The identity is the page's continuity document identity.
    const QString identity = evaluate(*tab, QStringLiteral("String(window.__zelmDesktopContinuityDocumentID)"))->toString();
    // Without an identity given, the tab has to get it from the page, so the request turns up
    // later and is polled for.
    tab->requestOptionalReload(QStringLiteral("bundle_age"));
    ASSERT_TRUE(runRealTimeUntil([&] { return optionalReloads.size() == 1; }));
    // A copy, because the list grows when the second request arrives and a reference into it might
    // not survive that.
    auto request = optionalReloads[0];
    EXPECT_EQ(request.documentID, identity);
    EXPECT_EQ(request.reason, QStringLiteral("bundle_age"));
    EXPECT_FALSE(request.isCurrent()); // not started up yet
    tab->setDesktopStartupReady(true);
    // The same request object changes its answer, so isCurrent() looks at the tab's present state
    // and not at what held when it was made.
    EXPECT_TRUE(request.isCurrent());

    // The coordinator admits it: the snapshot survives an optional reload.
    request.retain(QImage(8, 8, QImage::Format_RGB32));
    ASSERT_NE(tab->desktopRecoverySnapshot(), nullptr);
    // A given identity is used as it is.
    tab->requestOptionalReload(QStringLiteral("deployment_update"), QStringLiteral("doc-1"));
    ASSERT_TRUE(runRealTimeUntil([&] { return optionalReloads.size() == 2; }));
    EXPECT_EQ(optionalReloads[1].documentID, QStringLiteral("doc-1"));
    EXPECT_EQ(optionalReloads[1].reason, QStringLiteral("deployment_update"));
    // Reloading through the request is what marks the reload as optional and keeps the snapshot.
    // The request stops being current at once, without waiting for the new document.
    request.reload(QStringLiteral("bundle_age"));
    EXPECT_NE(tab->desktopRecoverySnapshot(), nullptr);
    EXPECT_FALSE(request.isCurrent()); // the document moved on
    ASSERT_TRUE(runRealTimeUntil([&] { return requests("/messages").size() == 2 && tab->hasCompletedDocumentLoad(); }));
    EXPECT_EQ(requests("/messages")[1].header("authorization"), QByteArray("Bearer tok-123"));

    // Any other reload drops it.
    tab->reload(QStringLiteral("manual"));
    EXPECT_EQ(tab->desktopRecoverySnapshot(), nullptr);
    ASSERT_TRUE(waitLoaded(*tab));
}

TEST_F(TabPageTest, PageEventsCarryNativeTextIntact)
{
    auto tab = makeTab(QStringLiteral("/messages"), false);
    ASSERT_TRUE(waitLoaded(*tab));
    // The listeners go in before the tab sends anything, so the counts below start from zero and
    // miss nothing.
    evaluate(*tab, QStringLiteral(
        "window.__queries = []; window.__visibility = 0; window.__states = [];"
        "document.addEventListener('open-search', e => window.__queries.push(e.detail.query));"
        "document.addEventListener('zelm:visibility', () => window.__visibility++);"
        "window.addEventListener('zelm:desktop-window-state', e => window.__states.push(JSON.stringify(e.detail)));"));
    // Each odd character would break text pasted unescaped into a script: the apostrophe and
    // backslash in a literal, the closing tag in inline markup, and U+2028 as a line terminator in
    // older JavaScript strings.
    const QString query = QStringLiteral("it's a \\ </script> \u2028 test");
    tab->openCommandPalette(query);
    // Of the three calls with true, the first is sent, the second is dropped as a repeat, and the
    // third is sent again because the remembered state was invalidated in between. That gives the
    // 2 expected below.
    tab->setDocumentHidden(true);
    tab->setDocumentHidden(true);
    tab->invalidatePushedDocumentVisibility();
    tab->setDocumentHidden(true);
    // Unlike visibility, window state is not filtered for repeats: two calls give two events.
    tab->syncDesktopWindowState();
    tab->syncDesktopWindowState();
    // The theme goes last and serves as the end marker: once the page shows it, the scripts sent
    // earlier have run too.
    tab->applyTheme(QStringLiteral("dark"));
    ASSERT_TRUE(runRealTimeUntil([&] {
        auto theme = evaluate(*tab, QStringLiteral("document.documentElement.dataset.theme"));
        return theme && theme->toString() == QStringLiteral("dark");
    }));
    EXPECT_EQ(evaluate(*tab, QStringLiteral("window.__queries[0]"))->toString(), query);
    EXPECT_EQ(evaluate(*tab, QStringLiteral("window.__visibility"))->toInt(), 2);
    EXPECT_EQ(evaluate(*tab, QStringLiteral("window.__zelmDocumentHidden"))->toBool(), true);
    EXPECT_EQ(evaluate(*tab, QStringLiteral("window.__states.length"))->toInt(), 2);
    EXPECT_EQ(evaluate(*tab, QStringLiteral("window.__states[0]"))->toString(),
              QStringLiteral("{\"canGoBack\":false,\"canGoForward\":false,\"fullscreen\":false}"));
    EXPECT_EQ(evaluate(*tab, QStringLiteral("localStorage.getItem('theme')"))->toString(), QStringLiteral("dark"));
}

TEST_F(TabPageTest, AClickOnAMailLinkReachesTheDesktopHandler)
{
    QList<QUrl> handed;
    // Set before the tab is built; it records each address handed to the desktop so the test can
    // check them all.
    onDesktopHandler = [&handed](const QUrl &url) { handed << url; };
    auto tab = makeTab(QStringLiteral("/messages"), false);
    ASSERT_TRUE(waitLoaded(*tab));
    QWebEngineView *view = tab->webView();
    view->resize(400, 300);
    // The view needs a size and has to be shown before it can take a real mouse click.
    view->show();
    // Chromium launches other schemes only for a person's click, not a script's.
    evaluate(*tab, QStringLiteral("var a = document.createElement('a'); a.href = 'mailto:someone@zelm.test?subject=Hi';"
                                  "a.textContent = 'mail'; a.style = 'position:fixed;left:0;top:0;width:200px;"
                                  "height:100px;display:block;background:#888';document.body.appendChild(a);"));
    // Qt WebEngine takes input through a child widget, the focus proxy, which may appear only
    // after a while; clicks go to it and not to the view.
    ASSERT_TRUE(runRealTimeUntil([&] { return view->focusProxy() != nullptr; }));
    settle(*tab);
    // A slow build may drop a click that comes before the first frame: click
    // again until one lands; every one that lands hands over the same address.
    for (int attempt = 0; attempt < 5 && handed.isEmpty(); ++attempt) {
        // The link covers 200 by 100 pixels from the top left corner, so (50, 50) falls inside it.
        // Each try waits up to 2 s, five tries at most.
        QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, QPoint(50, 50));
        runRealTimeUntil([&] { return !handed.isEmpty(); }, 2s);
    }
    ASSERT_FALSE(handed.isEmpty());
    for (const QUrl &url : handed)
        EXPECT_EQ(url, QUrl(QStringLiteral("mailto:someone@zelm.test?subject=Hi")));
    EXPECT_TRUE(opened.isEmpty());
    settle(*tab);
    // Handing the address over must leave the tab's own document where it was.
    EXPECT_EQ(view->url().path(), QStringLiteral("/messages"));
}

TEST_F(TabPageTest, AnUnknownBridgeActionIsAnsweredWithAnError)
{
    auto tab = makeTab(QStringLiteral("/messages"), false);
    ASSERT_TRUE(waitLoaded(*tab));
    ASSERT_TRUE(runRealTimeUntil([&] {
        const auto connected = evaluate(*tab, QStringLiteral("!!(window.webkit && window.webkit.messageHandlers)"));
        return connected && connected->toBool();
    }));
    // The services as installed without a permissions panel: the live default.
    evaluate(*tab, QStringLiteral("window.__replies = []; window.__nativeBridgeCallback = function (r) {"
                                  " window.__replies.push(JSON.stringify(r)); };"
                                  "window.webkit.messageHandlers.callNative.postMessage({action: 'noSuchAction'});"
                                  "window.webkit.messageHandlers.callNative.postMessage({action: 'x\\u2028\"</script>'"
                                  " + 'y'.repeat(200)});"));
    // Both messages must be answered, in the order they were posted, since the checks below go by
    // index.
    ASSERT_TRUE(runRealTimeUntil([&] {
        return evaluate(*tab, QStringLiteral("window.__replies.length"))->toInt() == 2;
    }));
    EXPECT_EQ(evaluate(*tab, QStringLiteral("window.__replies[0]"))->toString(),
              QStringLiteral("{\"error\":\"unknown action: noSuchAction\"}"));
    // Parsing in the page gives back the plain text, free of JSON escapes.
    const QString second = evaluate(*tab, QStringLiteral("JSON.parse(window.__replies[1]).error"))->toString();
    // The action starts with 12 characters: x, U+2028, a quote and the 9 of the closing tag. The
    // echo is cut at maxEchoedActionLength, so that limit less 12 is the number of y's left of the
    // 200, followed by an ellipsis.
    EXPECT_EQ(second, QStringLiteral("unknown action: x\u2028\"</script>") + QString(maxEchoedActionLength - 12, u'y')
                          + QChar(0x2026))
        << "bounded, and the page got it as one string";
}

TEST_F(TabPageTest, ThePageLearnsItsForegroundSessionAtStartAndOnEveryChange)
{
    QString session = QStringLiteral("fs-1");
    // The lambda holds session by reference, so a later change shows up the next time the script
    // is asked for. It is set before the tab is built because the first value has to be there at
    // document start.
    foregroundSessionScript = [&session] {
        return QStringLiteral("window.__zelmNativeForegroundSessionId = \"%1\";").arg(session);
    };
    auto tab = makeTab(QStringLiteral("/messages"), false);
    ASSERT_TRUE(waitLoaded(*tab));
    EXPECT_EQ(evaluate(*tab, QStringLiteral("window.__zelmNativeForegroundSessionId"))->toString(), QStringLiteral("fs-1"))
        << "injected at document start";

    session = QStringLiteral("fs-2");
    // Changing the variable tells no one; the notification is what makes the tab ask for the
    // script again and run it in the open page.
    NotificationCenter::defaultCenter().post(telemetry::NativeEngagementAnalytics::foregroundSessionChangedNotification);
    ASSERT_TRUE(runRealTimeUntil([&] {
        return evaluate(*tab, QStringLiteral("window.__zelmNativeForegroundSessionId"))->toString() == QStringLiteral("fs-2");
    }, 5s)) << "the relay runs the installed script";
}

TEST_F(TabPageTest, RendererKillIsAnsweredByASignedInReload)
{
    auto tab = makeTab(QStringLiteral("/messages"), true);
    ASSERT_TRUE(waitLoaded(*tab));
    tab->setDesktopStartupReady(true);
    const qint64 generation = tab->desktopDocumentGeneration();
    const qint64 pid = tab->webView()->page()->renderProcessPid();
    // This check has to be fatal: kill() with 0 would signal the test's own process group, and
    // with -1 nearly every process the user may signal.
    ASSERT_GT(pid, 0);
    ::kill(pid_t(pid), SIGKILL);
    // The test asks for no reload itself; the second request comes from the tab's own answer to
    // the dead renderer.
    ASSERT_TRUE(runRealTimeUntil([&] { return requests("/messages").size() == 2 && tab->hasCompletedDocumentLoad(); }));
    EXPECT_GT(tab->desktopDocumentGeneration(), generation);
    EXPECT_EQ(requests("/messages")[1].header("authorization"), QByteArray("Bearer tok-123"));
    EXPECT_EQ(tab->coordinator().watchdog().recentTerminationCount(), 1);
    ASSERT_FALSE(reporter->messages().empty());
}

TEST_F(TabPageTest, DestroyingTheTabEndsDictationIntoItsView)
{
    auto other = makeTab(QStringLiteral("/messages"), false);
    auto tab = makeTab(QStringLiteral("/messages"), false);
    // Both tabs have the same id, so the view is what tells whose dictation it is. Destroying the
    // other tab must leave the count at 0.
    dictation.target = tab->webView();
    other.reset();
    EXPECT_EQ(dictation.cancels, 0);
    tab.reset();
    EXPECT_EQ(dictation.cancels, 1);
}

TEST_F(TabPageTest, InvalidPathBuildsTheTabWithoutLoading)
{
    // The path reads x y:/ followed by one backslash, which gives no address to load; the view is
    // still created.
    auto tab = makeTab(QStringLiteral("x y:/\\"), false);
    EXPECT_NE(tab->webView(), nullptr);
    // Nothing to load: the tab asked for nothing, now or from its timers.
    scheduler.advance(std::chrono::seconds(30));
    EXPECT_FALSE(tab->isLoadingDocument());
    EXPECT_EQ(tab->coordinator().lastRequestedURL(), std::nullopt);
}

} // namespace
} // namespace zelm::webview

// The "callNative" transport in a real Chromium page (Qt WebEngine,
// offscreen) served from loopback: the page's own call reaches the
// dispatcher, replies reach the page's callback, and messages from a foreign
// origin or a replaced document are refused.
#include "OffscreenPage.h"
#include "FakeBridgeContext.h"
#include "VirtualScheduler.h"

#include "StandInBackend.h"
#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "webview/bridge/CallNativeChannel.h"
#include "webview/bridge/CallNativeDispatcher.h"
#include "webview/bridge/PageScript.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QUuid>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <chrono>

namespace zelm::webview {

using namespace std::chrono_literals;

using zelm::test::pumpUntil;

namespace {

// The tab's context with replies run in the real page.
class PageContext : public test::FakeBridgeContext {
public:
    void runScriptIn(QObject *target, const QString &script) override
    {
        test::FakeBridgeContext::runScriptIn(target, script);
        if (auto *page = qobject_cast<QWebEnginePage *>(target))
            page->runJavaScript(script);
    }
    QCoro::Task<std::optional<QVariant>> evaluateInWebView(QString script) override
    {
        calls << QStringLiteral("evaluate:") + script;
        auto *page = qobject_cast<QWebEnginePage *>(webView());
        auto evaluation = evaluateInPage(page, script);
        auto answer = co_await evaluation;
        co_return answer;
    }
};

// Log text that would end a naive string or script early.
const QString trickyLogs = QStringLiteral("a \"quote\" ')\\ </script>\u2028next\nline");

const QString html = QStringLiteral(R"(<!doctype html><html><head><script>
window.__replies = [];
window.__nativeBridgeCallback = function (r) { window.__replies.push(JSON.stringify(r)); };
// Posted while the document is still being parsed.
window.webkit.messageHandlers.callNative.postMessage({action: 'updateTitle', title: 'Early'});
</script></head><body>page</body></html>)");

class CallNativePageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Logger::setSink([this](Logger::Level, const char *, const QString &message) {
            std::lock_guard lock(logMutex);
            logLines << message;
        });
        ASSERT_TRUE(server.listen());
        server.addRoute("GET", "/page", [](const standin::HttpRequest &) {
            standin::StandInHttpReply reply;
            reply.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
            reply.body = html.toUtf8();
            return reply;
        });
        server.addRoute("GET", "/desktop", [this](const standin::HttpRequest &) {
            standin::StandInHttpReply reply;
            reply.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
            reply.body = QStringLiteral("<!doctype html><script>window.__zelmDesktopStartupDocumentID = '%1';"
                                        "window.__revealed = 0; document.addEventListener("
                                        "'zelm:desktop-startup-revealed', function () { window.__revealed++; });"
                                        "</script>desktop")
                             .arg(documentID)
                             .toUtf8();
            return reply;
        });
        webApp = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
        page = std::make_unique<QWebEnginePage>(&profile);
        context.realView = page.get();
        dispatcher = std::make_unique<CallNativeDispatcher>(context, WebAppOrigin(webApp), notifications, scheduler,
                                                            [](double) { return telemetry::AppLogsResult{trickyLogs, std::nullopt}; });
        channel = std::make_unique<CallNativeChannel>(
            page.get(), [this] { return context.documentGeneration; },
            [this](const CallNativeMessage &m) {
                ++delivered;
                if (m.oversizedLength > 0) {
                    oversized << m;
                    QElapsedTimer handling;
                    handling.start();
                    dispatcher->receive(m);
                    longestRefusal = std::max(longestRefusal, handling.nsecsElapsed());
                    return;
                }
                dispatcher->receive(m);
            });
    }

    void TearDown() override
    {
        channel.reset();
        dispatcher.reset();
        page.reset();
        Logger::setSink({});
    }

    // Runs everything queued for a short while (for "nothing happened").

    bool load(const QString &url)
    {
        return test::loadAndWait(*page, QUrl(url), 20'000);
    }

    QVariant evaluate(const QString &script)
    {
        return test::evaluateAndWait(*page, script).value_or(QVariant());
    }

    void post(const QString &body) { evaluate(QStringLiteral("window.webkit.messageHandlers.callNative.postMessage(") + body + ")"); }

    QStringList logs()
    {
        std::lock_guard lock(logMutex);
        return logLines;
    }

    standin::StandInBackend server;
    QString documentID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString webApp;
    QWebEngineProfile profile; // off the record
    std::unique_ptr<QWebEnginePage> page;
    PageContext context;
    VirtualScheduler scheduler;
    NotificationCenter notifications;
    std::unique_ptr<CallNativeDispatcher> dispatcher;
    std::unique_ptr<CallNativeChannel> channel;
    // Every message the channel handed over, and those refused for size
    // with the longest time the dispatcher took over one.
    int delivered = 0;
    QList<CallNativeMessage> oversized;
    qint64 longestRefusal = 0;
    std::mutex logMutex;
    QStringList logLines;
};

TEST_F(CallNativePageTest, pageMessagesReachTheDispatcherAndRepliesReachThePage)
{
    ASSERT_TRUE(load(webApp + QStringLiteral("/page")));
    // The message posted during parsing waited for the channel.
    ASSERT_TRUE(pumpUntil([&] { return context.calls.contains(QStringLiteral("title:Early")); }));

    post(QStringLiteral("{action: 'setBadgeCount', count: '5'}"));
    ASSERT_TRUE(pumpUntil([&] { return context.calls.contains(QStringLiteral("badge:5")); }));

    // Types survive the trip: a number is refused as a whole (each refusal
    // in its own interval, so each is recorded).
    post(QStringLiteral("{action: 'setBadgeCount', count: 5}"));
    ASSERT_TRUE(pumpUntil([&] { return context.calls.count(QStringLiteral("appLog:Invalid callNative message")) == 1; }));
    scheduler.advance(CallNativeDispatcher::refusalRecordInterval);
    post(QStringLiteral("'setBadgeCount'"));
    ASSERT_TRUE(pumpUntil([&] { return context.calls.count(QStringLiteral("appLog:Invalid callNative message")) == 2; }));

    // The permissions fallback answers the page's own callback.
    post(QStringLiteral("{action: 'openFDASettings'}"));
    post(QStringLiteral("{action: 'setBadgeCount'}"));
    ASSERT_TRUE(pumpUntil([&] { return evaluate(QStringLiteral("window.__replies.length")).toInt() == 2; }));
    EXPECT_EQ(evaluate(QStringLiteral("window.__replies.join('|')")).toString(),
              QStringLiteral(R"({"status":"opened"}|{"error":"unknown action: setBadgeCount"})"));

    // Only the "callNative" handler is heard, even when the page forges the
    // hand-over event itself.
    evaluate(QStringLiteral("document.dispatchEvent(new CustomEvent('__zelmNativePost', {detail: "
                            "JSON.stringify(['otherHandler', JSON.stringify({action: 'clearBadge'})])}))"));
    post(QStringLiteral("{action: 'setBadgeCount', count: '7'}"));
    ASSERT_TRUE(pumpUntil([&] { return context.calls.contains(QStringLiteral("badge:7")); }));
    EXPECT_FALSE(context.calls.contains(QStringLiteral("badge:0")));

    // The page cannot reach the channel nor replace the handler.
    EXPECT_EQ(evaluate(QStringLiteral("typeof qt")).toString(), QStringLiteral("undefined"));
    evaluate(QStringLiteral("try { window.webkit = {messageHandlers: {callNative: {postMessage: function () {}}}}; } "
                            "catch (e) {}"));
    post(QStringLiteral("{action: 'setBadgeCount', count: '9'}"));
    EXPECT_TRUE(pumpUntil([&] { return context.calls.contains(QStringLiteral("badge:9")); }));
}

TEST_F(CallNativePageTest, logRepliesArriveIntactAsOneObject)
{
    ASSERT_TRUE(load(webApp + QStringLiteral("/page")));
    evaluate(QStringLiteral("window.__logs = []; window.__zelmNativeFetchAppLogsCallback = function (r) { "
                            "window.__logs.push(r); };"));
    post(QStringLiteral("{action: 'fetchAppLogs', requestId: 'req-\\'\"1', hours: 'abc'}"));
    ASSERT_TRUE(pumpUntil([&] { return evaluate(QStringLiteral("window.__logs.length")).toInt() == 1; }));
    EXPECT_EQ(evaluate(QStringLiteral("window.__logs[0].logs")).toString(), trickyLogs);
    EXPECT_EQ(evaluate(QStringLiteral("window.__logs[0].requestId")).toString(), QStringLiteral("req-'\"1"));
    EXPECT_TRUE(evaluate(QStringLiteral("window.__logs[0].error === null")).toBool());
    EXPECT_EQ(evaluate(QStringLiteral("Object.keys(window.__logs[0]).sort().join()")).toString(),
              QStringLiteral("error,logs,requestId"));
}

TEST_F(CallNativePageTest, pageOfAnotherOriginIsRefused)
{
    // Same server, another host name: another origin.
    ASSERT_TRUE(load(QStringLiteral("http://localhost:%1/page").arg(server.port())));
    post(QStringLiteral("{action: 'setBadgeCount', count: '5'}"));
    // Both messages (the early title and this one) are dropped: each on its
    // own record, or the second counted on the record after the interval.
    ASSERT_TRUE(pumpUntil([&] {
        scheduler.advance(CallNativeDispatcher::refusalRecordInterval);
        const QStringList lines = logs();
        return lines.count(QStringLiteral("Dropping callNative from non-Zelm frame")) == 2
            || lines.contains(QStringLiteral("Dropping callNative from non-Zelm frame (1 more since the last record)"));
    }));
    // Dropped where it was received: nothing reaches the context after.
    EXPECT_TRUE(context.calls.isEmpty()) << context.calls.join('\n').toStdString();
}

TEST_F(CallNativePageTest, messagesSentWhileLeavingWaitForTheNavigationsEnd)
{
    ASSERT_TRUE(load(webApp + QStringLiteral("/page")));
    ASSERT_TRUE(pumpUntil([&] { return context.calls.contains(QStringLiteral("title:Early")); }));
    const QString dropped = QStringLiteral("Dropping callNative from a replaced document");
    const auto droppedLines = [&] {
        const QStringList lines = logs();
        return std::count_if(lines.begin(), lines.end(), [&](const QString &line) { return line.startsWith(dropped); });
    };

    // A navigation away starts (the tab moves the generation on): what the
    // document on screen sends meanwhile waits.
    ++context.documentGeneration;
    channel->navigationStarted();
    context.calls.clear();
    context.recorder = BridgeRecorderState::recording;
    post(QStringLiteral("{action: 'stopRecording'}"));
    post(QStringLiteral("{action: 'setBadgeCount', count: '1'}"));
    // A round trip through the page: both messages crossed by now.
    evaluate(QStringLiteral("0"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(context.calls.isEmpty()) << context.calls.join('\n').toStdString();

    // It ends with no new document (a download, a refused navigation): they
    // arrive, in order, and the document is heard again.
    channel->navigationEndedWithoutCommit();
    EXPECT_TRUE(context.calls.isEmpty()) << "handed over on a later turn, once the tab has settled";
    ASSERT_TRUE(pumpUntil([&] { return context.calls.contains(QStringLiteral("badge:1")); }));
    EXPECT_EQ(context.calls.indexOf(QStringLiteral("stopAndUpload")) < context.calls.indexOf(QStringLiteral("badge:1")),
              true)
        << context.calls.join('\n').toStdString();
    post(QStringLiteral("{action: 'setBadgeCount', count: '4'}"));
    ASSERT_TRUE(pumpUntil([&] { return context.calls.contains(QStringLiteral("badge:4")); }));
    EXPECT_EQ(droppedLines(), 0);

    // Another navigation: it commits a new document, so what the old one
    // sent while leaving is dropped, with a line in the log.
    ++context.documentGeneration;
    channel->navigationStarted();
    context.calls.clear();
    post(QStringLiteral("{action: 'setBadgeCount', count: '5'}"));
    evaluate(QStringLiteral("0"));
    channel->documentReplaced();
    ASSERT_TRUE(pumpUntil([&] { return droppedLines() == 1; }));

    // Messages of the replaced document are stale for good.
    post(QStringLiteral("{action: 'setBadgeCount', count: '6'}"));
    ASSERT_TRUE(pumpUntil([&] { return droppedLines() == 2; }));
    EXPECT_TRUE(context.calls.isEmpty()) << context.calls.join('\n').toStdString();

    // The next document gets the current generation and is heard again.
    ASSERT_TRUE(load(webApp + QStringLiteral("/page")));
    post(QStringLiteral("{action: 'setBadgeCount', count: '2'}"));
    ASSERT_TRUE(pumpUntil([&] { return context.calls.contains(QStringLiteral("badge:2")); }));
    EXPECT_FALSE(context.calls.contains(QStringLiteral("badge:5")));
    EXPECT_FALSE(context.calls.contains(QStringLiteral("badge:6")));
}

TEST_F(CallNativePageTest, oversizedMessageIsRefusedBeforeParsingWithoutHoldingTheMainThread)
{
    ASSERT_TRUE(load(webApp + QStringLiteral("/page")));
    ASSERT_TRUE(pumpUntil([&] { return context.calls.contains(QStringLiteral("title:Early")); }));
    context.calls.clear();

    // 10 MB from the page: only its length reaches native code, once. The
    // main thread's longest single turn of the event loop meanwhile stays
    // short (with the text carried over to native code, one turn took
    // about 1.5 s).
    page->runJavaScript(QStringLiteral("window.webkit.messageHandlers.callNative.postMessage("
                                       "{action: 'setBadgeCount', count: 'x'.repeat(10 * 1024 * 1024)}); 0"));
    qint64 longestTurn = 0;
    QDeadlineTimer deadline(20'000);
    while (oversized.isEmpty() && !deadline.hasExpired()) {
        QElapsedTimer turn;
        turn.start();
        QCoreApplication::processEvents();
        longestTurn = std::max(longestTurn, turn.elapsed());
        QThread::msleep(1);
    }
    ASSERT_FALSE(oversized.isEmpty());
    // About 1 ms here; a generous bound for a loaded machine.
    EXPECT_LT(longestTurn, 500) << longestTurn << " ms";
    // Its length as relayed: the handler name and the body's JSON around it.
    const qsizetype relayed = 10 * 1024 * 1024 + qsizetype(
        QStringLiteral(R"(["callNative","{\"action\":\"setBadgeCount\",\"count\":\"\"}"])").size());
    EXPECT_EQ(oversized[0].oversizedLength, relayed);
    EXPECT_TRUE(oversized[0].body.isNull() && oversized[0].handlerName.isEmpty());
    EXPECT_EQ(context.calls, QStringList{QStringLiteral("appLog:Refused oversized callNative message|length=%1")
                                             .arg(relayed)});
    // A generous bound for a loaded machine; the refusal is a length check.
    EXPECT_LT(longestRefusal, 50'000'000) << longestRefusal << " ns";

    // The bridge goes on working.
    post(QStringLiteral("{action: 'setBadgeCount', count: '5'}"));
    ASSERT_TRUE(pumpUntil([&] { return context.calls.contains(QStringLiteral("badge:5")); }));
    EXPECT_EQ(oversized.size(), 1);

    // The native side holds the same line by itself: a 10 MB text handed
    // straight to it is refused by its length, unparsed (a parsed one would
    // have set the badge), and quickly.
    const QString token = QString::number(context.documentGeneration);
    const QString huge = QStringLiteral(R"(["callNative","{\"action\":\"setBadgeCount\",\"count\":\")")
        + QString(10 * 1024 * 1024, QLatin1Char('y')) + QStringLiteral(R"(\"}"])");
    context.calls.clear();
    QElapsedTimer handling;
    handling.start();
    channel->post(huge, token);
    const qint64 elapsed = handling.nsecsElapsed();
    EXPECT_LT(elapsed, 50'000'000) << elapsed << " ns";
    ASSERT_EQ(oversized.size(), 2);
    EXPECT_EQ(oversized[1].oversizedLength, huge.size());
    EXPECT_TRUE(oversized[1].body.isNull());
    EXPECT_TRUE(oversized[1].handlerName.isEmpty());
    // Recorded in the same interval as the first: held back and counted.
    EXPECT_TRUE(context.calls.isEmpty()) << context.calls.join('\n').toStdString();
    scheduler.advance(CallNativeDispatcher::refusalRecordInterval);
    EXPECT_EQ(context.calls, QStringList{QStringLiteral("appLog:Refused oversized callNative message|suppressed=1")});
}

TEST_F(CallNativePageTest, messageAtTheSizeLimitPassesAndOneMoreIsRefused)
{
    ASSERT_TRUE(load(webApp + QStringLiteral("/page")));
    ASSERT_TRUE(pumpUntil([&] { return context.calls.contains(QStringLiteral("title:Early")); }));
    // Forged hand-over events of an exact length, as a page could send them.
    const QString forge = QStringLiteral(R"(
(function (total) {
  var head = '["callNative","{\\"action\\":\\"setBadgeCount\\",\\"count\\":\\"';
  var tail = '\\"}"]';
  var detail = head + 'z'.repeat(total - head.length - tail.length) + tail;
  document.dispatchEvent(new CustomEvent('__zelmNativePost', {detail: detail}));
  return detail.length;
})(%1))");
    const qsizetype limit = maxCallNativeMessageLength;
    EXPECT_EQ(evaluate(forge.arg(limit)).toLongLong(), limit);
    ASSERT_TRUE(pumpUntil([&] {
        return std::any_of(context.calls.begin(), context.calls.end(),
                           [](const QString &call) { return call.startsWith(QStringLiteral("badge:zzz")); });
    }));
    EXPECT_TRUE(oversized.isEmpty());

    EXPECT_EQ(evaluate(forge.arg(limit + 1)).toLongLong(), limit + 1);
    ASSERT_TRUE(pumpUntil([&] { return !oversized.isEmpty(); }));
    EXPECT_EQ(oversized[0].oversizedLength, limit + 1);
    EXPECT_EQ(context.calls.count(QStringLiteral("appLog:Refused oversized callNative message|length=%1").arg(limit + 1)),
              1);
}

TEST_F(CallNativePageTest, burstOfMalformedMessagesGivesABoundedNumberOfRecords)
{
    ASSERT_TRUE(load(webApp + QStringLiteral("/page")));
    ASSERT_TRUE(pumpUntil([&] { return context.calls.contains(QStringLiteral("title:Early")); }));
    const int before = delivered;
    context.calls.clear();
    evaluate(QStringLiteral("for (var i = 0; i < 10000; i++) "
                            "window.webkit.messageHandlers.callNative.postMessage({action: 'setBadgeCount', count: i}); 0"));
    ASSERT_TRUE(pumpUntil([&] { return delivered - before == 10'000; }, 60s)) << delivered - before;
    EXPECT_EQ(context.calls, QStringList{QStringLiteral("appLog:Invalid callNative message")});
    scheduler.advance(CallNativeDispatcher::refusalRecordInterval);
    EXPECT_EQ(context.calls, (QStringList{QStringLiteral("appLog:Invalid callNative message"),
                                          QStringLiteral("appLog:Invalid callNative message|suppressed=9999")}));
}

TEST_F(CallNativePageTest, wrongOrMissingArgumentsGetTheErrorReply)
{
    ASSERT_TRUE(load(webApp + QStringLiteral("/page")));
    evaluate(QStringLiteral("window.__logs = []; window.__zelmNativeFetchAppLogsCallback = function (r) { "
                            "window.__logs.push(r); }; 0"));
    // Each action with a required argument missing, empty or not usable.
    const QList<std::pair<QString, QString>> cases = {
        {QStringLiteral("fetchAppLogs"), QStringLiteral("{action: 'fetchAppLogs', hours: '2'}")},
        {QStringLiteral("updateTitle"), QStringLiteral("{action: 'updateTitle', title: ''}")},
        {QStringLiteral("updateTitle"), QStringLiteral("{action: 'updateTitle'}")},
        {QStringLiteral("setTheme"), QStringLiteral("{action: 'setTheme', theme: 'bogus'}")},
        {QStringLiteral("setTheme"), QStringLiteral("{action: 'setTheme'}")},
        {QStringLiteral("setBadgeCount"), QStringLiteral("{action: 'setBadgeCount'}")},
        {QStringLiteral("openInBrowser"), QStringLiteral("{action: 'openInBrowser', url: ''}")},
        {QStringLiteral("openInBrowser"), QStringLiteral("{action: 'openInBrowser', url: 'file:///etc/passwd'}")},
        {QStringLiteral("downloadFile"), QStringLiteral("{action: 'downloadFile', filename: 'a.sh'}")},
        {QStringLiteral("downloadFile"), QStringLiteral("{action: 'downloadFile', url: 'http://exa mple.com/'}")},
        {QStringLiteral("desktopChrome"), QStringLiteral("{action: 'desktopChrome', red: '1'}")},
    };
    QStringList expected;
    for (const auto &[action, payload] : cases) {
        post(payload);
        expected << QStringLiteral(R"({"error":"unknown action: %1"})").arg(action);
    }
    ASSERT_TRUE(pumpUntil([&] {
        return evaluate(QStringLiteral("window.__replies.length")).toInt() == expected.size();
    }));
    EXPECT_EQ(evaluate(QStringLiteral("window.__replies.join('\\n')")).toString(), expected.join('\n'));
    // Nothing was done, and the log callback heard nothing.
    EXPECT_EQ(evaluate(QStringLiteral("window.__logs.length")).toInt(), 0);
    for (const QString &call : context.calls)
        EXPECT_TRUE(call.startsWith(QStringLiteral("permissions:")) || call.startsWith(QStringLiteral("script:"))
                    || call == QStringLiteral("title:Early"))
            << call.toStdString();
}

TEST_F(CallNativePageTest, startupRevealReadsTheDocumentIdBackFromThePage)
{
    context.desktopShell = true;
    ASSERT_TRUE(load(webApp + QStringLiteral("/desktop")));
    const QString earlier = QUuid::createUuid().toString(QUuid::WithoutBraces);

    // A report quoting an earlier load's ID reveals nothing.
    post(QStringLiteral("{action: 'desktopStartupReady', documentID: '%1'}").arg(earlier));
    ASSERT_TRUE(pumpUntil([&] { return context.calls.count() >= 1; }));
    // The read-back of the page's ID was asked first: the page answers it
    // (and the tab has decided) before it answers this.
    evaluate(QStringLiteral("0"));
    EXPECT_FALSE(context.calls.contains(QStringLiteral("reveal")));
    EXPECT_FALSE(context.startupReady);

    post(QStringLiteral("{action: 'desktopStartupReady', documentID: '%1'}").arg(documentID));
    ASSERT_TRUE(pumpUntil([&] { return evaluate(QStringLiteral("window.__revealed")).toInt() == 1; }));
    EXPECT_TRUE(context.startupReady);
    EXPECT_TRUE(evaluate(QStringLiteral("window.__zelmDesktopStartupRevealed === true")).toBool());
    EXPECT_EQ(context.calls.count(QStringLiteral("reveal")), 1);
}

} // namespace
} // namespace zelm::webview

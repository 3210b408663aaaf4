// The "callNative" transport in a real Chromium page (Qt WebEngine,
// offscreen) served from loopback: the page's own call reaches the
// dispatcher, replies reach the page's callback, and messages from a foreign
// origin or a replaced document are refused.
#include "OffscreenPage.h"
#include "FakeBridgeContext.h"

#include "StandInBackend.h"
#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "webview/bridge/CallNativeChannel.h"
#include "webview/bridge/CallNativeDispatcher.h"
#include "webview/bridge/PageScript.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QUuid>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>

namespace zelm::webview {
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
        dispatcher = std::make_unique<CallNativeDispatcher>(context, WebAppOrigin(webApp), notifications,
                                                            [](double) { return telemetry::AppLogsResult{trickyLogs, std::nullopt}; });
        channel = std::make_unique<CallNativeChannel>(
            page.get(), [this] { return context.documentGeneration; },
            [this](const CallNativeMessage &m) { dispatcher->receive(m); });
    }

    void TearDown() override
    {
        channel.reset();
        dispatcher.reset();
        page.reset();
        Logger::setSink({});
    }

    static bool pumpUntil(const std::function<bool()> &done, int ms = 20'000) { return test::pumpUntil(done, ms); }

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
    NotificationCenter notifications;
    std::unique_ptr<CallNativeDispatcher> dispatcher;
    std::unique_ptr<CallNativeChannel> channel;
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

    // Types survive the trip: a number is refused as a whole.
    post(QStringLiteral("{action: 'setBadgeCount', count: 5}"));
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
    ASSERT_TRUE(pumpUntil([&] {
        return logs().count(QStringLiteral("Dropping callNative from non-Zelm frame")) >= 2;
    }));
    // Dropped where it was received: nothing reaches the context after.
    EXPECT_TRUE(context.calls.isEmpty()) << context.calls.join('\n').toStdString();
}

TEST_F(CallNativePageTest, messagesOfAReplacedDocumentAreDropped)
{
    ASSERT_TRUE(load(webApp + QStringLiteral("/page")));
    ASSERT_TRUE(pumpUntil([&] { return context.calls.contains(QStringLiteral("title:Early")); }));

    // The tab has moved on to another document; this one's messages are stale.
    ++context.documentGeneration;
    context.calls.clear();
    const QString dropped = QStringLiteral("Dropping callNative from a replaced document");
    const qsizetype droppedBefore = logs().count(dropped);
    post(QStringLiteral("{action: 'setBadgeCount', count: '1'}"));
    ASSERT_TRUE(pumpUntil([&] { return logs().count(dropped) > droppedBefore; }));
    EXPECT_TRUE(context.calls.isEmpty());

    // The next document gets the current generation and is heard again.
    ASSERT_TRUE(load(webApp + QStringLiteral("/page")));
    post(QStringLiteral("{action: 'setBadgeCount', count: '2'}"));
    ASSERT_TRUE(pumpUntil([&] { return context.calls.contains(QStringLiteral("badge:2")); }));
    EXPECT_FALSE(context.calls.contains(QStringLiteral("badge:1")));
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

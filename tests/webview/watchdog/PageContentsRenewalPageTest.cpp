// Fresh web contents for a real page (Chromium offscreen, Qt WebEngine):
// afterwards every document still runs each script exactly once, and the
// callNative bridge delivers each message exactly once over the same
// channel; a page is renewed before a load only after its renderer ended.
#include "OffscreenPage.h"

#include "webview/bridge/CallNativeChannel.h"
#include "webview/watchdog/PageContentsRenewal.h"

#include <QFile>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/types.h>

namespace zelm::webview {
namespace {

using test::evaluateAndWait;
using test::pumpUntil;

class PageContentsRenewalPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        QFile file(folder.filePath(QStringLiteral("app.html")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<!doctype html><html><body><p>app</p></body></html>");
        file.close();
        url = QUrl::fromLocalFile(file.fileName());

        page = std::make_unique<QWebEnginePage>(&profile);
        renewal = &PageContentsRenewal::watch(*page);
        QWebEngineScript counter;
        counter.setName(QStringLiteral("counter"));
        counter.setSourceCode(QStringLiteral("window.__runs = (window.__runs || 0) + 1;"));
        counter.setInjectionPoint(QWebEngineScript::DocumentCreation);
        counter.setWorldId(QWebEngineScript::MainWorld);
        page->scripts().insert(counter);
        channel = std::make_unique<CallNativeChannel>(
            page.get(), [this] { return generation; },
            [this](const CallNativeMessage &message) { delivered << message.body.toObject().value(QStringLiteral("action")).toString(); });
        QObject::connect(channel.get(), &CallNativeChannel::handshake, channel.get(), [this] { ++handshakes; });
    }
    void TearDown() override
    {
        channel.reset();
        page.reset();
    }

    // Loads the page as a new document and checks its scripts and bridge.
    void expectDocumentWithItsBridge(int document)
    {
        ++generation;
        ASSERT_TRUE(test::loadAndWait(*page, url));
        ASSERT_TRUE(pumpUntil([&] { return handshakes == document; })) << "no bridge handshake";
        EXPECT_EQ(evaluateAndWait(*page, QStringLiteral("window.__runs")).value_or(QVariant()).toInt(), 1);
        const QString action = QStringLiteral("probe-%1").arg(document);
        evaluateAndWait(*page, QStringLiteral("window.webkit.messageHandlers.callNative.postMessage({action: '%1'})")
                                   .arg(action));
        ASSERT_TRUE(pumpUntil([&] { return delivered.contains(action); }));
        // Everything the page sent before this question has arrived.
        evaluateAndWait(*page, QStringLiteral("0"));
        EXPECT_EQ(delivered.count(action), 1) << "one delivery per message";
    }

    QTemporaryDir folder;
    QUrl url;
    QWebEngineProfile profile; // off the record
    std::unique_ptr<QWebEnginePage> page;
    PageContentsRenewal *renewal = nullptr; // the page's child
    std::unique_ptr<CallNativeChannel> channel;
    qint64 generation = 0;
    int handshakes = 0;
    QStringList delivered;
};

TEST_F(PageContentsRenewalPageTest, ScriptsAndChannelRunOnceInEachRenewedPage)
{
    expectDocumentWithItsBridge(1);
    const QList<QWebEngineScript> before = page->scripts().toList();
    QWebChannel *const webChannel = page->webChannel();
    ASSERT_NE(webChannel, nullptr);

    for (int document = 2; document <= 3; ++document) {
        SCOPED_TRACE(document);
        renewal->renew();
        EXPECT_EQ(page->lifecycleState(), QWebEnginePage::LifecycleState::Active);
        EXPECT_EQ(page->scripts().toList(), before) << "the same scripts, in the same order";
        EXPECT_EQ(page->webChannel(), webChannel);
        expectDocumentWithItsBridge(document);
    }
}

// Only a page whose renderer ended is renewed before its next load, once;
// each page has one renewal, found from the page.
TEST_F(PageContentsRenewalPageTest, APageIsRenewedBeforeItsNextLoadOnlyAfterItsRendererEnded)
{
    const std::shared_ptr<int> discarded = test::countDiscards(*page);
    EXPECT_EQ(PageContentsRenewal::of(page.get()), renewal);
    EXPECT_EQ(&PageContentsRenewal::watch(*page), renewal) << "one per page";
    expectDocumentWithItsBridge(1);
    renewal->renewIfRendererGone();
    EXPECT_EQ(*discarded, 0) << "a live renderer";

    bool ended = false;
    QObject::connect(page.get(), &QWebEnginePage::renderProcessTerminated, page.get(), [&] { ended = true; });
    const qint64 pid = page->renderProcessPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(pumpUntil([&] { return ended; }));
    EXPECT_TRUE(renewal->rendererGone());
    renewal->renewIfRendererGone();
    EXPECT_EQ(*discarded, 1);
    EXPECT_FALSE(renewal->rendererGone());
    renewal->renewIfRendererGone();
    EXPECT_EQ(*discarded, 1) << "renewed once";
    expectDocumentWithItsBridge(2);
    EXPECT_NE(page->renderProcessPid(), pid);
}

} // namespace
} // namespace zelm::webview

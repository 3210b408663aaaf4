// The stand-in web application in a real Chromium page (Qt WebEngine,
// offscreen), driven by the parts a tab is built from: the authenticated
// request, the callNative channel, the resume probe's health script and the
// blank-screen watchdog. Shows the pages behave as the tab's own tests
// expect them to.
#include "OffscreenPage.h"

#include "StandInBackend.h"
#include "StandInWebPages.h"
#include "VirtualScheduler.h"
#include "webview/bridge/BridgeMessage.h"
#include "webview/bridge/CallNativeChannel.h"
#include "webview/policy/WebAppOrigin.h"
#include "webview/resume/ResumeScripts.h"
#include "webview/watchdog/BlankScreenWatchdog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zelm::webview {
namespace {

using namespace std::chrono_literals;
using standin::StandInWebPages;
using test::evaluateAndWait;
using test::pumpUntil;

// What the tab's factory injects into desktop-shell documents, as far as
// the pages read it.
const QString desktopFlags = QStringLiteral(
    "window.__zelmDesktopShell = true; window.__zelmDesktopStartupDocumentID = crypto.randomUUID();"
    "window.__zelmDesktopContinuity = true; window.__zelmDesktopContinuityDocumentID = crypto.randomUUID();");

// Carries over the URL and the raw headers, the bearer among them, and nothing else: method and
// body stay at the engine request's defaults, a GET without data.
QWebEngineHttpRequest toEngineRequest(const QNetworkRequest &request)
{
    QWebEngineHttpRequest out(request.url());
    for (const QByteArray &name : request.rawHeaderList())
        out.setHeader(name, request.rawHeader(name));
    return out;
}

// A crash reporter that keeps nothing.
class QuietReporter : public telemetry::CrashReporter {
public:
    void addBreadcrumb(const telemetry::Breadcrumb &) override {}
    void captureError(const QString &, const Tags &, const QVariantMap &) override {}
    void captureMessage(const QString &, const Tags &, const QVariantMap &) override {}
};

// A real page, two loopback servers and a recording channel for each test. loadSignedIn navigates
// and waits, scripts run through eval, and what the page posts lands in `messages`, where bodies()
// looks it up. Nothing here answers the page by itself, so a test that needs a reply sends one.
class StandInPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        ASSERT_TRUE(foreign.listen());
        pages = std::make_unique<StandInWebPages>(server);
        pages->addForeignResource(foreign);
        origin = std::make_unique<WebAppOrigin>(pages->origin().toString(QUrl::FullyEncoded));
        page = std::make_unique<QWebEnginePage>(&profile);
        QWebEngineScript flags;
        flags.setName(QStringLiteral("desktop-flags"));
        // Document creation comes before the page's own scripts, and the main world is the one
        // those scripts see; at a later point or in another world the page would not find the
        // flags when it starts. Each new document runs the source again and so gets fresh ids.
        flags.setInjectionPoint(QWebEngineScript::DocumentCreation);
        flags.setWorldId(QWebEngineScript::MainWorld);
        flags.setRunsOnSubFrames(false);
        flags.setSourceCode(desktopFlags);
        page->scripts().insert(flags);
        // The channel asks for the generation through the lambda rather than getting a number, so
        // it sees the value of the moment. Messages it passes on are kept in order of arrival.
        channel = std::make_unique<CallNativeChannel>(
            page.get(), [this] { return generation; }, [this](const CallNativeMessage &m) { messages.push_back(m); });
        // The generation moves on when a main-frame navigation starts, and
        // the channel hears of it, as a desktop-shell tab's does.
        QObject::connect(page.get(), &QWebEnginePage::loadStarted, page.get(), [this] {
            // Raised before the channel is told, so a channel that reads the generation in
            // navigationStarted gets the new one.
            ++generation;
            channel->navigationStarted();
        });
    }

    void TearDown() override
    {
        // Reverse order of creation: the channel was given a raw pointer to the page, and the page
        // must be gone before its profile, a member destroyed later.
        channel.reset();
        page.reset();
        pages.reset();
    }

    // Navigates and runs the event loop until the load ends or 60 s pass. True means it ended
    // successfully; a failed load and a timeout both give false.
    bool loadSignedIn(const QString &path, const std::optional<QString> &token)
    {
        std::optional<bool> finished;
        auto connection = QObject::connect(page.get(), &QWebEnginePage::loadFinished,
                                           [&](bool ok) { finished = ok; });
        page->load(toEngineRequest(origin->authenticatedRequest(pages->url(path), token)));
        const bool done = pumpUntil([&] { return finished.has_value(); }, 60s);
        // The slot writes to a local of this call, so the connection must not outlive it, a
        // timeout included.
        QObject::disconnect(connection);
        return done && *finished;
    }

    // A script without an answer gives an invalid QVariant, which reads as false, 0 or an empty
    // string in the expectations.
    QVariant eval(const QString &script) { return evaluateAndWait(*page, script).value_or(QVariant()); }

    // Filters the recorded messages by action, in order of arrival, and skips bodies that do not
    // parse. The result is a copy: it does not grow while the event loop runs, so the waits call
    // this again on each turn.
    std::vector<BridgeBody> bodies(const QString &action) const
    {
        std::vector<BridgeBody> out;
        for (const CallNativeMessage &m : messages) {
            const auto body = parseBridgeBody(m.body);
            if (body && body->value(QStringLiteral("action")) == action)
                out.push_back(*body);
        }
        return out;
    }

    standin::StandInBackend server;
    standin::StandInBackend foreign;
    std::unique_ptr<StandInWebPages> pages;
    std::unique_ptr<WebAppOrigin> origin;
    QWebEngineProfile profile; // off the record
    std::unique_ptr<QWebEnginePage> page;
    qint64 generation = 0;
    std::unique_ptr<CallNativeChannel> channel;
    std::vector<CallNativeMessage> messages;
};

TEST_F(StandInPagesTest, SignedInDocumentCarriesTheBearerToItsOwnOriginOnly)
{
    pages->setSessionToken(QStringLiteral("session-1"));
    ASSERT_TRUE(loadSignedIn(QString::fromLatin1(StandInWebPages::desktopPath), QStringLiteral("session-1")));
    EXPECT_TRUE(eval(QStringLiteral("window.__standin.signedIn")).toBool());

    const auto documents = pages->documentRequests();
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(StandInWebPages::bearerOf(documents[0]), QStringLiteral("session-1"));
    EXPECT_EQ(StandInWebPages::queryItemCount(documents[0], QStringLiteral("isWebView")), 1);

    // The page's pictures: its own origin and another one.
    ASSERT_TRUE(pumpUntil([&] { return !foreign.routedRequests(StandInWebPages::foreignPixelPath).empty(); }));
    EXPECT_FALSE(pages->requests(StandInWebPages::pixelPath).empty());
    // The wait above ensures at least one request here, so the loop cannot pass by having nothing
    // to check.
    for (const auto &request : foreign.routedRequests(StandInWebPages::foreignPixelPath))
        EXPECT_FALSE(request.hasHeader("authorization")) << "a bearer left for another origin";

    // A wrong token, or none, leaves the page signed out.
    ASSERT_TRUE(loadSignedIn(QString::fromLatin1(StandInWebPages::plainPath), QStringLiteral("other")));
    EXPECT_FALSE(eval(QStringLiteral("window.__standin.signedIn")).toBool());
    ASSERT_TRUE(loadSignedIn(QString::fromLatin1(StandInWebPages::plainPath), std::nullopt));
    EXPECT_FALSE(eval(QStringLiteral("window.__standin.signedIn")).toBool());
    // Documents are numbered across loads: the desktop page is 1, the plain page with the wrong
    // token 2, the one without a token 3.
    EXPECT_EQ(eval(QStringLiteral("window.__standin.document")).toInt(), 3);
}

TEST_F(StandInPagesTest, DesktopPageReportsItsStartupAndTalksOverTheBridge)
{
    ASSERT_TRUE(loadSignedIn(QString::fromLatin1(StandInWebPages::desktopPath), QStringLiteral("t")));
    const QString id = eval(QStringLiteral("window.__zelmDesktopStartupDocumentID")).toString();
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(pumpUntil([&] { return !bodies(QStringLiteral("desktopStartupReady")).empty(); }));
    EXPECT_EQ(bodies(QStringLiteral("desktopStartupReady"))[0].value(QStringLiteral("documentID")), id);
    EXPECT_TRUE(messages[0].isMainFrame);
    EXPECT_EQ(messages[0].frameUrl.path(), QStringLiteral("/desktop"));

    // Until revealed it reports again, about once a second.
    ASSERT_TRUE(pumpUntil([&] { return bodies(QStringLiteral("desktopStartupReady")).size() >= 2; }, 5s));
    // Plays the tab's part in the reveal. The id check keeps the script from revealing a different
    // document, and the flag is set before the event so that a listener finds it already true. The
    // script runs asynchronously, hence the wait that follows.
    page->runJavaScript(QStringLiteral("if (window.__zelmDesktopStartupDocumentID === '%1') { "
                                       "window.__zelmDesktopStartupRevealed = true; "
                                       "document.dispatchEvent(new Event('zelm:desktop-startup-revealed')); }")
                            .arg(id));
    ASSERT_TRUE(pumpUntil([&] { return eval(QStringLiteral("window.__standin.revealed")).toInt() == 1; }));
    const size_t reports = bodies(QStringLiteral("desktopStartupReady")).size();
    // The page's next report turn finds it revealed and ends its reports.
    ASSERT_TRUE(pumpUntil([&] { return eval(QStringLiteral("window.__standin.startupReportsEnded")).toBool(); }, 5s));
    EXPECT_EQ(bodies(QStringLiteral("desktopStartupReady")).size(), reports) << "revealed pages stop reporting";

    // A page call and the reply to it.
    EXPECT_TRUE(eval(QStringLiteral("window.__standin.post({action: 'checkAll'})")).toBool());
    ASSERT_TRUE(pumpUntil([&] { return !bodies(QStringLiteral("checkAll")).empty(); }));
    page->runJavaScript(replyScript(nativeBridgeCallback, QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}}));
    ASSERT_TRUE(pumpUntil([&] { return eval(QStringLiteral("window.__standin.replies.length")).toInt() == 1; }));
    EXPECT_EQ(eval(QStringLiteral("window.__standin.replies[0].status")).toString(), QStringLiteral("ok"));
}

// Follows the generation: the first load makes it 1, the hung one 2, the last one 3. Count '1' is
// posted under 1 and heard, '2' comes from the first document while 2 is current and is dropped,
// '3' is heard, so the recorded counts are '1' and '3'.
TEST_F(StandInPagesTest, MessageOfAReplacedDocumentIsDroppedWhileTheNextOneLoads)
{
    ASSERT_TRUE(loadSignedIn(QString::fromLatin1(StandInWebPages::plainPath), QStringLiteral("t")));
    EXPECT_TRUE(eval(QStringLiteral("window.__standin.post({action: 'setBadgeCount', count: '1'})")).toBool());
    ASSERT_TRUE(pumpUntil([&] { return bodies(QStringLiteral("setBadgeCount")).size() == 1; }));

    // The replacement never commits: the old document still runs, but the
    // tab has moved on to the next one.
    pages->hangDocuments(StandInWebPages::plainPath, 1);
    const size_t before = pages->documentRequests().size();
    // Loaded directly, since loadSignedIn would wait up to 60 s for an end that does not come. The
    // request seen by the server shows that the navigation is under way.
    page->load(pages->url(QString::fromLatin1(StandInWebPages::plainPath)));
    ASSERT_TRUE(pumpUntil([&] { return pages->documentRequests().size() == before + 1; }));
    EXPECT_TRUE(eval(QStringLiteral("window.__standin.post({action: 'setBadgeCount', count: '2'})")).toBool());

    // Messages of one page arrive in order: the next document's message
    // comes after the stale one, which must not have been heard.
    ASSERT_TRUE(loadSignedIn(QString::fromLatin1(StandInWebPages::plainPath), QStringLiteral("t")));
    EXPECT_TRUE(eval(QStringLiteral("window.__standin.post({action: 'setBadgeCount', count: '3'})")).toBool());
    ASSERT_TRUE(pumpUntil([&] { return bodies(QStringLiteral("setBadgeCount")).size() >= 2; }));
    EXPECT_EQ(bodies(QStringLiteral("setBadgeCount"))[1].value(QStringLiteral("count")), QStringLiteral("3"))
        << "the stale document was heard";
    EXPECT_EQ(bodies(QStringLiteral("setBadgeCount")).size(), 2u);
}

TEST_F(StandInPagesTest, HealthAnswersFollowThePage)
{
    struct Case {
        const char *name;
        const char *path;
        const char *setHealth; // script run first, or nullptr
        const char *expected;  // the health object, keys sorted as the script writes them
    };
    // The expected children count is 0 for the blank page only. The first case sets no health and
    // so shows the desktop page's default; a case's own health goes with its document, since the
    // next case loads a new one.
    const Case cases[] = {
        {"mounted and connected", StandInWebPages::desktopPath, nullptr,
         R"({"children":1,"dataHealth":null,"hydrate":true,"ready":"complete","socket":true})"},
        {"socket down, data pending", StandInWebPages::desktopPath,
         "window.__standin.setHealth({hydrate: true, socket: false, dataHealth: 'data_pending:threads'})",
         R"({"children":1,"dataHealth":"data_pending:threads","hydrate":true,"ready":"complete","socket":false})"},
        {"not mounted, no socket flag", StandInWebPages::plainPath,
         "window.__standin.setHealth({hydrate: false, socket: null, dataHealth: null})",
         R"({"children":1,"dataHealth":null,"hydrate":false,"ready":"complete","socket":null})"},
        {"empty document", StandInWebPages::blankPath, nullptr,
         R"({"children":0,"dataHealth":null,"hydrate":false,"ready":"complete","socket":null})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(loadSignedIn(QString::fromLatin1(c.path), QStringLiteral("t")));
        if (c.setHealth)
            eval(QString::fromLatin1(c.setHealth));
        const QString answer = eval(pageHealthScript()).toString();
        // Parsing and writing again gives sorted keys and compact spacing, so the bytes compare
        // whatever layout the script used. An answer that is no JSON object turns into {} and
        // matches no case.
        const QJsonObject health = QJsonDocument::fromJson(answer.toUtf8()).object();
        EXPECT_EQ(QJsonDocument(health).toJson(QJsonDocument::Compact), QByteArray(c.expected)) << answer.toStdString();
    }
    // The data-recovery request reaches the page.
    ASSERT_TRUE(loadSignedIn(QString::fromLatin1(StandInWebPages::desktopPath), QStringLiteral("t")));
    eval(recoverDataScript());
    EXPECT_EQ(eval(QStringLiteral("window.__standin.recoverDataCalls")).toInt(), 1);
}

TEST_F(StandInPagesTest, SlowPageRunsButItsLoadNeverFinishes)
{
    bool finished = false;
    QObject::connect(page.get(), &QWebEnginePage::loadFinished, page.get(), [&](bool) { finished = true; });
    // Not through loadSignedIn, which waits for the very loadFinished that must stay away here.
    page->load(pages->url(QString::fromLatin1(StandInWebPages::slowPath)));
    ASSERT_TRUE(pumpUntil([&] { return !pages->requests(StandInWebPages::stalledPath).empty(); }));
    ASSERT_TRUE(pumpUntil([&] { return eval(QStringLiteral("typeof window.__standin")).toString() == "object"; }));
    // The server holds the stalled resource: the document stays short of
    // "complete", and its load cannot finish.
    EXPECT_EQ(eval(QStringLiteral("document.readyState")).toString(), QStringLiteral("interactive"));
    EXPECT_FALSE(finished);
    EXPECT_TRUE(eval(QStringLiteral("typeof window.__zelmHydrate === 'function'")).toBool());
    page->triggerAction(QWebEnginePage::Stop);
}

// The watchdog over a real page: the first document never answers, the
// watchdog fires after 15 s (virtual), and the recovery reload is served.
class PageWatchdogTab : public WatchdogTab {
public:
    explicit PageWatchdogTab(QWebEnginePage &page) : m_page(page) {}
    bool hasWebView() const override { return true; }
    QUrl url() const override { return m_page.url(); }
    std::optional<QString> tabIdentifier() const override { return QStringLiteral("desktop"); }
    bool usesDesktopShell() const override { return false; }
    // Both the test's first load and the watchdog's reload come through here, so `loads` is 1
    // after the start and 2 after the recovery.
    void performLoad(const QUrl &url) override
    {
        ++loads;
        m_page.load(url);
    }
    // Does nothing and counts nothing: a recovery taking this way would leave `loads` at 1 and
    // fail the test.
    void reloadPreservingAuth(const QString &) override {}
    void setLoadingDocument(bool) override {}
    void resetDesktopDocumentAfterTermination() override {}
    void finishBootstrapTelemetry(const QString &) override {}
    void logWebViewRecord(const QString &message, telemetry::Analytics::LogLevel, const Metadata &) override
    {
        records << message;
    }
    int loads = 0;
    QStringList records;

private:
    QWebEnginePage &m_page;
};

TEST_F(StandInPagesTest, HangingDocumentLeadsTheWatchdogToAServedReload)
{
    // The watchdog is built on references to these locals, so it is created last. It is held by
    // pointer so that the test can destroy it before the clock's last move.
    VirtualScheduler scheduler;
    QuietReporter reporter;
    PageWatchdogTab tab(*page);
    auto watchdog = std::make_unique<BlankScreenWatchdog>(tab, scheduler, reporter);
    QObject::connect(page.get(), &QWebEnginePage::loadFinished, page.get(), [&](bool ok) {
        if (ok)
            watchdog->setHasCommittedContent(true);
    });
    const QUrl url = pages->url(QString::fromLatin1(StandInWebPages::desktopPath));
    watchdog->setLastRequestedURL(url);
    pages->hangDocuments(StandInWebPages::desktopPath, 1);
    tab.performLoad(url);
    watchdog->armBlankWatchdog();
    // Waits in real time only; the virtual clock stands at the moment of arming, so the steps
    // below count exactly from there.
    ASSERT_TRUE(pumpUntil([&] { return pages->documentRequests().size() == 1; }));

    // 14 s is just short of the 15 s limit and must bring no second load; the next second reaches
    // the limit and the watchdog records its firing. The reload is checked one second further on,
    // at 16 s, not at the moment of firing.
    scheduler.advance(14s);
    EXPECT_EQ(tab.loads, 1);
    scheduler.advance(1s);
    EXPECT_TRUE(tab.records.contains(QStringLiteral("Blank-screen watchdog fired")));
    scheduler.advance(1s);
    EXPECT_EQ(tab.loads, 2);
    ASSERT_TRUE(pumpUntil([&] { return watchdog->hasCommittedContent(); }, 60s));
    EXPECT_EQ(pages->documentRequests().size(), 2u);
    EXPECT_EQ(eval(QStringLiteral("window.__standin.document")).toInt(), 1) << "the hung request got no document";
    // Destroyed before the clock moves on by an hour: a timer the watchdog left behind would run
    // then, against an object that is gone.
    watchdog.reset();
    scheduler.advance(1h);
}

} // namespace
} // namespace zelm::webview

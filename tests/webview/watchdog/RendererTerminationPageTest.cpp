// Renderer crashes of a real Chromium page (Qt WebEngine, offscreen): the
// tests kill the page's render process and watch the watchdog reload it,
// and back off after the fourth kill of a burst. The watchdog's timers run
// in virtual time, so every real kill falls in one burst.
#include "FakeWatchdogTab.h"
#include "OffscreenPage.h"

#include "VirtualScheduler.h"
#include "webview/watchdog/WebEngineRendererWatch.h"

#include <QFile>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/types.h>

namespace zelm::webview {
namespace {

using namespace std::chrono_literals;
using test::evaluateAndWait;
using test::pumpUntil;
using test::RecordingReporter;

// The tab over a real page: loads go to the page; a finished load is the
// commit and finish the navigation callbacks would report.
class PageTab : public WatchdogTab {
public:
    explicit PageTab(QWebEnginePage &page) : m_page(page) {}

    // Set after construction, because the watchdog itself takes the tab as a constructor argument.
    // reloadPreservingAuth and loadFinished dereference it unchecked, so it must be set before the
    // first load.
    BlankScreenWatchdog *watchdog = nullptr;
    QStringList reloadReasons;
    int finishedLoads = 0;

    bool hasWebView() const override { return true; }
    QUrl url() const override { return m_page.url(); }
    std::optional<QString> tabIdentifier() const override { return QStringLiteral("desktop"); }
    bool usesDesktopShell() const override { return false; }
    void performLoad(const QUrl &url) override { m_page.load(url); }
    void reloadPreservingAuth(const QString &reason) override
    {
        reloadReasons << reason;
        // Asks the watchdog for the address rather than the page, so SetUp has to hand it over
        // first. The load only starts here; its end arrives later through loadFinished.
        m_page.load(watchdog->lastRequestedURL());
    }
    void setLoadingDocument(bool) override {}
    void resetDesktopDocumentAfterTermination() override {}
    void finishBootstrapTelemetry(const QString &) override {}
    void logWebViewRecord(const QString &, telemetry::Analytics::LogLevel, const Metadata &) override {}

    void loadFinished(bool ok)
    {
        // A failed load leaves the count and the watchdog untouched, so finishedLoads counts
        // successes only.
        if (!ok)
            return;
        ++finishedLoads;
        watchdog->setHasCommittedContent(true);
        watchdog->noteLoadFinished();
    }

private:
    QWebEnginePage &m_page;
};

// Wires a closed loop around one page: a killed renderer reaches the watch, which calls the
// watchdog, which asks the tab to reload; the page's loadFinished signal then goes back through
// the tab to the watchdog. Page events need the real event loop, while watchdog timers move only
// with scheduler.advance.
class RendererTerminationPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        QFile file(folder.filePath(QStringLiteral("app.html")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<!doctype html><html><body data-alive=\"yes\"><p>app</p></body></html>");
        file.close();
        url = QUrl::fromLocalFile(file.fileName());
        // The query and fragment are there so that a test can tell whether they leak into what is
        // reported.
        url.setQuery(QStringLiteral("token=s3cr3t"));
        url.setFragment(QStringLiteral("draft"));

        page = std::make_unique<QWebEnginePage>(&profile);
        tab = std::make_unique<PageTab>(*page);
        watchdog = std::make_unique<BlankScreenWatchdog>(*tab, scheduler, reporter);
        tab->watchdog = watchdog.get();
        // The first load below goes straight to the page, so the watchdog has to be told its
        // address here; reloads use it.
        watchdog->setLastRequestedURL(url);
        QObject::connect(page.get(), &QWebEnginePage::loadFinished, page.get(),
                         [this](bool ok) { tab->loadFinished(ok); });
        watch = std::make_unique<WebEngineRendererWatch>(*page, [this] {
            // Counted in the same callback that runs the watchdog, so once killRenderer sees the
            // new count, an immediate reload has already been requested.
            ++terminations;
            watchdog->webContentProcessDidTerminate();
        });

        page->load(url);
        ASSERT_TRUE(pumpUntil([&] { return tab->finishedLoads == 1; }, 60s));
    }
    void TearDown() override
    {
        // The watch goes first so that tearing down the page can't call into a destroyed watchdog.
        // Advancing an hour then runs timers left in the scheduler while the tab and page still
        // exist.
        watch.reset();
        watchdog.reset();
        scheduler.advance(1h);
        page.reset();
    }

    // Kills the live renderer and waits for the watchdog to hear of it.
    void killRenderer()
    {
        const qint64 pid = page->renderProcessPid();
        // kill() with 0 or a negative pid would signal a whole group of processes, the test's own
        // included, so the test stops here instead.
        ASSERT_GT(pid, 0);
        const int before = terminations;
        ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        ASSERT_TRUE(pumpUntil([&] { return terminations == before + 1; }));
        EXPECT_EQ(watch->lastStatus(), QWebEnginePage::KilledTerminationStatus);
    }
    // Waits for a reload to finish in a new renderer that runs the page.
    void expectReloadedInNewRenderer(qint64 oldPid, int finished)
    {
        // The finished argument is a total that includes the load in SetUp: the reload after the
        // first kill is number 2. oldPid must be read before the kill.
        ASSERT_TRUE(pumpUntil([&] { return tab->finishedLoads == finished; }, 60s));
        EXPECT_NE(page->renderProcessPid(), oldPid);
        EXPECT_EQ(evaluateAndWait(*page, QStringLiteral("document.body.dataset.alive")).value_or(QVariant()).toString(),
                  QStringLiteral("yes"));
    }

    QTemporaryDir folder;
    QUrl url;
    // Declared before the page, so it is destroyed after it; a profile must outlive its pages.
    QWebEngineProfile profile; // off the record
    VirtualScheduler scheduler;
    RecordingReporter reporter;
    std::unique_ptr<QWebEnginePage> page;
    std::unique_ptr<PageTab> tab;
    std::unique_ptr<BlankScreenWatchdog> watchdog;
    std::unique_ptr<WebEngineRendererWatch> watch;
    int terminations = 0;
};

TEST_F(RendererTerminationPageTest, KilledRendererIsReloadedAndReportedWithoutQuery)
{
    const qint64 pid = page->renderProcessPid();
    killRenderer();
    EXPECT_EQ(tab->reloadReasons, QStringList{QStringLiteral("renderer_recovery")});
    // Checked before waiting for the reload, while the watchdog is still armed for it.
    EXPECT_TRUE(watchdog->isWatchdogArmed());
    expectReloadedInNewRenderer(pid, 2);
    EXPECT_TRUE(watchdog->hasCommittedContent());
    EXPECT_FALSE(watchdog->isWatchdogArmed()) << "the finished reload stands the watchdog down";

    ASSERT_EQ(reporter.breadcrumbs.size(), 1u);
    const QString reported = reporter.breadcrumbs[0].data.value(QStringLiteral("url")).toString();
    // Comparing with the bare file address shows that the fragment is dropped along with the
    // query.
    EXPECT_EQ(reported, QUrl::fromLocalFile(folder.filePath(QStringLiteral("app.html"))).toString(QUrl::FullyEncoded));
    EXPECT_FALSE(reported.contains(QStringLiteral("s3cr3t")));
    EXPECT_EQ(reporter.messages, QStringList{QStringLiteral("WKWebView content process terminated")});
}

TEST_F(RendererTerminationPageTest, FourthKillOfABurstWaitsForTheBackOff)
{
    // Virtual time stands still here, so the kills count as one burst however long the real
    // reloads take. After kill 3 there are 3 reloads and 4 finished loads.
    for (int kill = 1; kill <= 3; ++kill) {
        const qint64 pid = page->renderProcessPid();
        killRenderer();
        EXPECT_EQ(tab->reloadReasons.size(), kill);
        expectReloadedInNewRenderer(pid, kill + 1);
    }
    const qint64 pid = page->renderProcessPid();
    killRenderer();
    EXPECT_EQ(watchdog->recentTerminationCount(), 4);
    EXPECT_EQ(tab->reloadReasons.size(), 3) << "no immediate reload after the fourth kill";
    EXPECT_TRUE(watchdog->isTerminationRetryPending());
    // The third reload had set this, so the fourth termination must have cleared it.
    EXPECT_FALSE(watchdog->hasCommittedContent());

    // Pins the back-off to 30 virtual seconds: nothing at 29, the fourth reload at 30, with the
    // burst count back at 0.
    scheduler.advance(29s);
    EXPECT_EQ(tab->reloadReasons.size(), 3);
    scheduler.advance(1s);
    EXPECT_EQ(tab->reloadReasons.size(), 4);
    EXPECT_EQ(watchdog->recentTerminationCount(), 0);
    // Five finished loads: the one in SetUp, three immediate reloads and the delayed one. The
    // breadcrumbs number four, one per kill, so the delayed reload adds none.
    expectReloadedInNewRenderer(pid, 5);
    EXPECT_EQ(reporter.breadcrumbs.size(), 4u);
}

} // namespace
} // namespace zelm::webview

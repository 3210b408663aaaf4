// The foreground-resume and foreground-session relays over a stand-in page.
#include "FakeResumePage.h"

#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "engagement/NativeEngagementAnalytics.h"
#include "webview/resume/ForegroundResumeRelay.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

namespace zelm::webview {
namespace {

using namespace std::chrono_literals;
using test::text;

// Runs a real relay and NotificationCenter over the fake page. A posted notification reaches the
// relay through the Qt event queue and the page's answer through the virtual scheduler, so a test
// has to move both; deliver() does that.
class ForegroundResumeRelayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        relay->installForegroundResumeObserver();
        relay->installNativeForegroundSessionObserver();
    }
    void TearDown() override
    {
        // The relay goes first on purpose. Answers still in the scheduler then come due without
        // it, and their callbacks have to cope with that while page and environment are still
        // alive.
        relay.reset();
        scheduler.advance(1s);
    }
    // The order counts: the events run the observers, which evaluate the script, and only then is
    // there an answer to schedule. 100 ms is well past the page's delay of 10 ms.
    void deliver()
    {
        QCoreApplication::processEvents();
        scheduler.advance(100ms);
    }

    VirtualScheduler scheduler;
    test::FakeResumePage page{scheduler};
    test::FakeResumeEnvironment env{scheduler};
    NotificationCenter center;
    std::unique_ptr<ForegroundResumeRelay> relay = std::make_unique<ForegroundResumeRelay>(page, env, center);
    const QString sessionChanged = telemetry::NativeEngagementAnalytics::foregroundSessionChangedNotification;
};

TEST_F(ForegroundResumeRelayTest, EvaluationOutcomesAreLogged)
{
    struct Case {
        ScriptResult result;
        Logger::Level level;
        QString line;
    };
    // A string result is the path that the page took and is logged as a notice. An error text is
    // logged as a failure, and a result with neither value nor error becomes "no result".
    const Case cases[] = {
        {text(QStringLiteral("hydrate-fn")), Logger::Level::Notice,
         QStringLiteral("Foreground resume eval — path: hydrate-fn")},
        {text(QStringLiteral("event-fallback")), Logger::Level::Notice,
         QStringLiteral("Foreground resume eval — path: event-fallback")},
        {ScriptResult{QVariant(), QStringLiteral("Error: boom")}, Logger::Level::Error,
         QStringLiteral("Foreground resume eval failed: Error: boom")},
        {ScriptResult{}, Logger::Level::Error, QStringLiteral("Foreground resume eval failed: no result")},
    };
    for (const Case &c : cases) {
        test::TabLog log;
        page.respond = [&c](const QString &) { return std::optional<ScriptResult>(c.result); };
        page.evaluated.clear();
        center.post(NotificationName::webViewForegroundResume);
        EXPECT_TRUE(page.evaluated.isEmpty()); // on a later turn
        deliver();
        EXPECT_EQ(page.evaluated, QStringList{foregroundResumeScript()});
        // One line comes from before the evaluation and one from its outcome, so a missing or
        // doubled callback shows up here.
        ASSERT_EQ(log.lines.size(), 2u);
        EXPECT_EQ(log.lines[0].second, QStringLiteral("Foreground resume — webViewURL: "
                                                      "https://app.zelm.test/messages, isLoading: false"));
        EXPECT_EQ(log.lines[1], std::make_pair(c.level, c.line));
    }
}

// The handler is called directly, so its first log line is there at once. No responder is set,
// hence no outcome lines: two calls give exactly two lines.
TEST_F(ForegroundResumeRelayTest, UnloadedViewLogsNilAndQueriesStayOutOfTheLog)
{
    test::TabLog log;
    page.pageUrl = QUrl();
    page.loading = true;
    relay->handleForegroundResume();
    page.pageUrl = QUrl(QStringLiteral("https://app.zelm.test/messages?token=secret#frag"));
    relay->handleForegroundResume();
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].second, QStringLiteral("Foreground resume — webViewURL: nil, isLoading: true"));
    EXPECT_FALSE(log.lines[1].second.contains(QStringLiteral("secret")));
    // An empty URL does not stop the script; as the call below shows, a missing web view does.
    EXPECT_EQ(page.count(foregroundResumeScript()), 2);

    page.webView = false;
    relay->handleForegroundResume();
    EXPECT_EQ(page.count(foregroundResumeScript()), 2);
}

TEST_F(ForegroundResumeRelayTest, SessionScriptIsReadAtEachChangeUntilRemoval)
{
    center.post(sessionChanged);
    deliver();
    // The script changes between two posts with no new installation, so the second delivery has to
    // ask the environment again and not reuse the first text.
    env.sessionScript = QStringLiteral("delete window.__zelmNativeForegroundSessionId;");
    center.post(sessionChanged);
    deliver();
    EXPECT_EQ(page.evaluated, (QStringList{QStringLiteral("window.__zelmNativeForegroundSessionId = 's-1';"),
                                           QStringLiteral("delete window.__zelmNativeForegroundSessionId;")}));

    // Removal: the session observer goes, the resume observer stays.
    relay->removeNativeForegroundSessionObserver();
    page.evaluated.clear();
    center.post(sessionChanged);
    // Posted together with the session change: the resume script alone in the list shows that this
    // observer still works and that the other one is gone.
    center.post(NotificationName::webViewForegroundResume);
    deliver();
    EXPECT_EQ(page.evaluated, QStringList{foregroundResumeScript()});
}

// Both notifications sit in the event queue when the relay is destroyed. Processing them
// afterwards must evaluate nothing, and a later post must find no observer either.
TEST_F(ForegroundResumeRelayTest, DeliveryQueuedBeforeDestructionIsDropped)
{
    center.post(NotificationName::webViewForegroundResume);
    center.post(sessionChanged);
    relay.reset();
    deliver();
    EXPECT_TRUE(page.evaluated.isEmpty());
    center.post(NotificationName::webViewForegroundResume);
    deliver();
    EXPECT_TRUE(page.evaluated.isEmpty());
}

} // namespace
} // namespace zelm::webview

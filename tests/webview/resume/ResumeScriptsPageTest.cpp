// The resume scripts in a real Chromium page (Qt WebEngine, offscreen): the
// health check, the reload guard and the foreground resume read and nudge
// real pages, through the same native code the tab uses.
#include "OffscreenPage.h"
#include "FakeResumePage.h"

#include "webview/resume/ForegroundResumeRelay.h"
#include "webview/resume/ResumeHealthProbe.h"
#include "webview/resume/ResumeScripts.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <chrono>

namespace zelm::webview {

using namespace std::chrono_literals;
namespace {

// The tab's side of the seam over a real page.
class EnginePage : public ResumePage {
public:
    // Keeps a reference, so the page must outlive any use of this object.
    explicit EnginePage(QWebEnginePage &page) : m_page(page) {}
    bool hasWebView() const override { return true; }
    // Hands the script to the page and returns at once; done runs later from the engine's
    // callback, which is why the tests pump events for an answer. The second member of
    // ScriptResult stays nullopt, so a script that throws shows up as an invalid QVariant, not as
    // an error.
    void evaluateJavaScript(const QString &script, std::function<void(const ScriptResult &)> done) override
    {
        m_page.runJavaScript(script, [done = std::move(done)](const QVariant &value) {
            done(ScriptResult{value, std::nullopt});
        });
    }
    QUrl url() const override { return m_page.url(); }
    // The state answers from here to the generation are fixed: content is committed, nothing is
    // loading, and the generation stays 1. The code under test therefore sees a settled tab and no
    // navigation between asking and answering.
    bool isLoading() const override { return false; }
    bool hasCommittedContent() const override { return true; }
    std::optional<WallTime> currentLoadStartedAt() const override { return std::nullopt; }
    std::uint64_t navigationGeneration() const override { return 1; }
    bool usesDesktopShell() const override { return true; }
    QString telemetryTabKind() const override { return QStringLiteral("desktop"); }
    // Records the reason without reloading, so the page under test stays in place and a test can
    // count the requests.
    void reloadPreservingAuth(const QString &reason) override { reloads.append(reason); }

    QStringList reloads;

private:
    QWebEnginePage &m_page;
};

using test::pumpUntil;

class ResumeScriptsPageTest : public ::testing::Test {
protected:
    void SetUp() override { page = std::make_unique<QWebEnginePage>(&profile); }
    // The probe was built on engine, which refers to the page, so the probe goes first. The page
    // must also be gone before the profile it was created with is destroyed.
    void TearDown() override
    {
        probe.reset();
        page.reset();
    }

    // A page whose head runs `setup` and whose body holds `body`.
    bool load(const QString &setup, const QString &body = QStringLiteral("<main>app</main>"))
    {
        // Empty means no signal yet, while false means the load finished and failed; the wait
        // needs to tell the two apart.
        std::optional<bool> loaded;
        auto connection = QObject::connect(page.get(), &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
        // The setup script sits in the head, so its globals and listeners exist before the body is
        // parsed. The base URL gives the document an https address instead of about:blank.
        page->setHtml(QStringLiteral("<!doctype html><html><head><script>") + setup +
                          QStringLiteral("</script></head><body>") + body + QStringLiteral("</body></html>"),
                      QUrl(QStringLiteral("https://app.zelm.test/messages")));
        const bool finished = pumpUntil([&] { return loaded.has_value(); }, 60s);
        // The lambda writes to a local by reference, so it must not stay connected after this
        // function returns, above all when the wait timed out.
        QObject::disconnect(connection);
        return finished && *loaded;
    }

    // A missing answer marks the test as failed but still returns an invalid QVariant, so the
    // caller's comparisons run on instead of crashing.
    QVariant eval(const QString &script)
    {
        const std::optional<QVariant> result = test::evaluateAndWait(*page, script);
        EXPECT_TRUE(result.has_value()) << script.toStdString();
        return result.value_or(QVariant());
    }

    // Starts as a task and leaves its result in health, which the test polls while pumping events.
    QCoro::Task<void> checkHealth()
    {
        auto check = probe->probePageHealth(false);
        health = co_await std::move(check);
    }
    // An empty blocker is a valid answer, meaning nothing blocks the reload, so a separate flag
    // tells that the guard has replied. The flag is set after blocker is stored, so whoever sees
    // it can read the result.
    QCoro::Task<void> askGuard()
    {
        auto ask = probe->reloadAfterResumeIfSafe();
        blocker = co_await std::move(ask);
        guardAnswered = true;
    }

    // Declared before page so that it is destroyed after it.
    QWebEngineProfile profile; // off the record
    std::unique_ptr<QWebEnginePage> page;
    std::unique_ptr<EnginePage> engine;
    test::FakeResumeEnvironment env{Scheduler::system()};
    std::unique_ptr<ResumeHealthProbe> probe;
    std::optional<PageHealth> health;
    std::optional<QString> blocker;
    bool guardAnswered = false;
    // Keeps the started tasks for the life of the fixture, since the tests poll for results and do
    // not await them.
    std::vector<QCoro::Task<void>> tasks;

    // Builds a new engine each time, so reloads starts empty for each case.
    void makeProbe()
    {
        engine = std::make_unique<EnginePage>(*page);
        probe = std::make_unique<ResumeHealthProbe>(*engine, env, Scheduler::system());
    }
};

TEST_F(ResumeScriptsPageTest, HealthScriptReadsRealPages)
{
    const QString mounted = QStringLiteral("window.__zelmHydrate = function () {};");
    struct Case {
        QString setup;
        QString body;
        PageHealth expected;
    };
    // Besides the globals, the body matters: "text only" has text but no element and counts as
    // empty_body. The connection flag must be a real boolean, so 'yes' reads as
    // socket_state_unavailable just like a missing flag, while false reads as socket_stuck. A
    // throwing data health function yields no usable value, hence probe_no_response.
    const Case cases[] = {
        {mounted + QStringLiteral("window.__zelmConvexConnected = true;"), QStringLiteral("<main></main><p></p>"),
         PageHealth{true, QStringLiteral("ok")}},
        {QStringLiteral("window.__zelmConvexConnected = true;"), QStringLiteral("<main></main>"),
         PageHealth{false, QStringLiteral("spa_not_mounted")}},
        {mounted + QStringLiteral("window.__zelmConvexConnected = true;"), QStringLiteral("text only"),
         PageHealth{false, QStringLiteral("empty_body")}},
        {mounted, QStringLiteral("<main></main>"), PageHealth{false, QStringLiteral("socket_state_unavailable")}},
        {mounted + QStringLiteral("window.__zelmConvexConnected = 'yes';"), QStringLiteral("<main></main>"),
         PageHealth{false, QStringLiteral("socket_state_unavailable")}},
        {mounted + QStringLiteral("window.__zelmConvexConnected = false;"), QStringLiteral("<main></main>"),
         PageHealth{false, QStringLiteral("socket_stuck")}},
        // Data health counts only in a continuity document.
        {mounted + QStringLiteral("window.__zelmConvexConnected = true;"
                                  "window.__zelmDesktopDataHealth = function () { return 'page_error'; };"),
         QStringLiteral("<main></main>"), PageHealth{true, QStringLiteral("ok")}},
        {mounted + QStringLiteral("window.__zelmConvexConnected = true; window.__zelmDesktopContinuity = true;"
                                  "window.__zelmDesktopDataHealth = function () { return 'data_pending:threads'; };"),
         QStringLiteral("<main></main>"), PageHealth{false, QStringLiteral("data_pending:threads")}},
        {mounted + QStringLiteral("window.__zelmConvexConnected = true; window.__zelmDesktopContinuity = true;"
                                  "window.__zelmDesktopDataHealth = function () { throw new Error('x'); };"),
         QStringLiteral("<main></main>"), PageHealth{false, QStringLiteral("probe_no_response")}},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(load(c.setup, c.body));
        makeProbe();
        // Without this the wait would end at once on the previous case's result.
        health.reset();
        tasks.push_back(checkHealth());
        ASSERT_TRUE(pumpUntil([&] { return health.has_value(); })) << c.setup.toStdString();
        EXPECT_EQ(*health, c.expected) << c.setup.toStdString() << " -> " << health->detail.toStdString();
    }
}

TEST_F(ResumeScriptsPageTest, GuardScriptAsksRealPages)
{
    struct Case {
        QString setup;
        std::optional<QString> expected;
    };
    // The recovery blocker outranks the plain guard: an empty string from it permits the reload
    // even though __zelmDesktopCanReload returns false. The plain guard must return exactly true,
    // so 1 is refused. Pending auth recovery blocks despite a willing guard, a 0 from it does not,
    // and a value of 5 cannot be called, which gives guard_threw.
    const Case cases[] = {
        {QString(), QStringLiteral("guard_unavailable")},
        {QStringLiteral("window.__zelmDesktopRecoveryReloadBlocker = () => '';"
                        "window.__zelmDesktopCanReload = () => false;"),
         std::nullopt},
        {QStringLiteral("window.__zelmDesktopRecoveryReloadBlocker = () => 'call_active';"), QStringLiteral("call_active")},
        {QStringLiteral("window.__zelmDesktopRecoveryReloadBlocker = () => 5;"), QStringLiteral("guard_unparseable")},
        {QStringLiteral("window.__zelmDesktopRecoveryReloadBlocker = () => { throw new Error('x'); };"),
         QStringLiteral("guard_threw")},
        {QStringLiteral("window.__zelmDesktopCanReload = () => 1;"), QStringLiteral("guard_refused")},
        {QStringLiteral("window.__zelmDesktopCanReload = () => true;"), std::nullopt},
        {QStringLiteral("window.__zelmAuthRecoveryPending = () => true; window.__zelmDesktopCanReload = () => true;"),
         QStringLiteral("auth_recovery_pending")},
        {QStringLiteral("window.__zelmAuthRecoveryPending = () => 0; window.__zelmDesktopCanReload = () => true;"),
         std::nullopt},
        {QStringLiteral("window.__zelmAuthRecoveryPending = 5;"), QStringLiteral("guard_threw")},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(load(c.setup));
        makeProbe();
        guardAnswered = false;
        tasks.push_back(askGuard());
        ASSERT_TRUE(pumpUntil([&] { return guardAnswered; })) << c.setup.toStdString();
        EXPECT_EQ(blocker, c.expected) << c.setup.toStdString();
        // An empty blocker must come with exactly one reload request, and a named blocker with
        // none.
        EXPECT_EQ(engine->reloads.size(), c.expected ? 0 : 1) << c.setup.toStdString();
    }
}

TEST_F(ResumeScriptsPageTest, ForegroundResumeHydratesOrDispatchesInOrder)
{
    // Records events in arrival order, so the joined text checks order as well as presence. The
    // resume entry also notes whether it came as a CustomEvent, as in "zelm:resume:true".
    const QString listeners = QStringLiteral(
        "window.__seen = [];"
        "document.addEventListener('zelm:resume', (e) => window.__seen.push(e.type + ':' + (e instanceof CustomEvent)));"
        "document.addEventListener('visibilitychange', (e) => window.__seen.push(e.type));");
    struct Case {
        QString setup;
        QString seen;
        int hydrated;
        QString logged;
    };
    // A hydrate function is called once and no event follows. Without one, zelm:resume is
    // dispatched before visibilitychange. If the function throws, the events are not used as a
    // fallback: nothing is seen and the failure is logged.
    const Case cases[] = {
        {listeners + QStringLiteral("window.__hydrated = 0; window.__zelmHydrate = () => { window.__hydrated++; };"),
         QString(), 1, QStringLiteral("Foreground resume eval — path: hydrate-fn")},
        {listeners + QStringLiteral("window.__hydrated = 0;"), QStringLiteral("zelm:resume:true,visibilitychange"), 0,
         QStringLiteral("Foreground resume eval — path: event-fallback")},
        {listeners + QStringLiteral("window.__hydrated = 0; window.__zelmHydrate = () => { throw new Error('no'); };"),
         QString(), 0, QStringLiteral("Foreground resume eval failed")},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(load(c.setup));
        engine = std::make_unique<EnginePage>(*page);
        ForegroundResumeRelay relay(*engine, env);
        // Created before the resume starts, so that it catches the lines the relay logs.
        test::TabLog log;
        relay.handleForegroundResume();
        // The outcome is expected in the second line, so one line is not enough to go on.
        ASSERT_TRUE(pumpUntil([&] { return log.lines.size() >= 2; })) << c.setup.toStdString();
        EXPECT_TRUE(log.lines[1].second.startsWith(c.logged)) << log.lines[1].second.toStdString();
        // Joining an empty array gives an empty string, which compares equal to the null QString
        // in the cases that expect no events.
        EXPECT_EQ(eval(QStringLiteral("window.__seen.join(',')")).toString(), c.seen);
        EXPECT_EQ(eval(QStringLiteral("window.__hydrated")).toInt(), c.hydrated);
    }
}

TEST_F(ResumeScriptsPageTest, ProbeOfALivePageRecordsItKept)
{
    ASSERT_TRUE(load(QStringLiteral("window.__zelmHydrate = function () {}; window.__zelmConvexConnected = true;")));
    makeProbe();
    probe->startProbe(ResumeProbeReason::systemWake);
    // The probe is started without a task to await, so the first record in env is the sign that it
    // has finished judging the page.
    ASSERT_TRUE(pumpUntil([&] { return !env.records.empty(); }));
    EXPECT_EQ(env.records.front().message, QStringLiteral("Resume page health"));
    // Metadata values are compared as text, not as booleans.
    EXPECT_EQ(env.records.front().metadata.value(QStringLiteral("alive")), QStringLiteral("true"));
    EXPECT_EQ(env.records.front().metadata.value(QStringLiteral("reloaded")), QStringLiteral("false"));
    EXPECT_TRUE(engine->reloads.isEmpty());
}

} // namespace
} // namespace zelm::webview

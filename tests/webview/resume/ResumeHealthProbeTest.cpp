// The resume health probe, its reload guard and the deferred retry over a
// stand-in page, in virtual time.
#include "FakeResumePage.h"

#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "webview/resume/ResumeHealthProbe.h"
#include "webview/resume/ScriptWithTimeout.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

namespace zelm::webview {
namespace {

using namespace std::chrono_literals;
using test::FakeResumeEnvironment;
using test::FakeResumePage;
using test::healthAnswer;
using test::text;
using Responder = FakeResumePage::Responder;
using Metadata = ResumeEnvironment::Metadata;

// Pins how readPageHealth() ranks its findings. Besides the health itself, a reading says whether
// waiting may help and whether the page should be asked to fetch its data again.
TEST(PageHealthReadingTest, Answers)
{
    struct Case {
        std::optional<QString> answer;
        PageHealth health;
        bool waiting;
        bool asksDataRecovery;
    };
    const auto dead = [](const char *detail) { return PageHealth{false, QString::fromLatin1(detail)}; };
    // An inner fragment without braces. The with() helper below closes it and appends the part
    // that varies, so those rows differ only in socket and dataHealth.
    const QString complete = QStringLiteral(R"("hydrate":true,"ready":"complete","children":2)");
    const auto with = [&](const char *rest) { return QStringLiteral("{") + complete + QString::fromLatin1(rest) + u'}'; };
    // Earlier findings hide later ones. A page that is not mounted, still loading and without
    // children is reported as spa_not_mounted, and an interactive one without children as
    // not_ready_interactive. page_error, auth_retrying and auth_pending outrank a closed socket;
    // other data states do not, yet data_pending behind socket_stuck still asks for recovery. An
    // unknown word such as "warming" is not healthy but worth waiting for, and a dataHealth that
    // is not a string is ignored.
    const Case cases[] = {
        {std::nullopt, dead("probe_no_response"), false, false},
        {QStringLiteral("not json"), dead("probe_unparseable"), false, false},
        {QStringLiteral("[1,2]"), dead("probe_unparseable"), false, false},
        {QStringLiteral("null"), dead("probe_unparseable"), false, false},
        {QStringLiteral(R"({"hydrate":1,"ready":"complete","children":2,"socket":true})"), dead("probe_unparseable"),
         false, false},
        {QStringLiteral(R"({"hydrate":true,"ready":"complete","children":1.5,"socket":true})"),
         dead("probe_unparseable"), false, false},
        {QStringLiteral(R"({"hydrate":true,"ready":"complete","children":"2","socket":true})"),
         dead("probe_unparseable"), false, false},
        {QStringLiteral(R"({"hydrate":true,"children":2,"socket":true})"), dead("probe_unparseable"), false, false},
        {QStringLiteral(R"({"hydrate":false,"ready":"loading","children":0})"), dead("spa_not_mounted"), false, false},
        {QStringLiteral(R"({"hydrate":true,"ready":"interactive","children":0})"), dead("not_ready_interactive"), false,
         false},
        {QStringLiteral(R"({"hydrate":true,"ready":"complete","children":0,"socket":true})"), dead("empty_body"),
         false, false},
        {with(""), dead("socket_state_unavailable"), false, false},
        {with(R"(,"socket":null)"), dead("socket_state_unavailable"), false, false},
        {with(R"(,"socket":"true")"), dead("socket_state_unavailable"), false, false},
        {with(R"(,"socket":true)"), PageHealth{true, QStringLiteral("ok")}, false, false},
        {with(R"(,"socket":true,"dataHealth":"ok")"), PageHealth{true, QStringLiteral("ok")}, false, false},
        {with(R"(,"socket":true,"dataHealth":7)"), PageHealth{true, QStringLiteral("ok")}, false, false},
        {with(R"(,"socket":false,"dataHealth":"page_error")"), dead("page_error"), false, false},
        {with(R"(,"socket":true,"dataHealth":"auth_retrying")"), dead("auth_retrying"), false, false},
        {with(R"(,"socket":false,"dataHealth":"auth_pending")"), dead("auth_pending"), false, false},
        {with(R"(,"socket":false,"dataHealth":"ok")"), dead("socket_stuck"), true, false},
        {with(R"(,"socket":false)"), dead("socket_stuck"), true, false},
        {with(R"(,"socket":false,"dataHealth":"data_pending:threads")"), dead("socket_stuck"), true, true},
        {with(R"(,"socket":true,"dataHealth":"data_pending:threads")"), dead("data_pending:threads"), true, true},
        {with(R"(,"socket":true,"dataHealth":"warming")"), dead("warming"), true, false},
    };
    for (const Case &c : cases) {
        const PageHealthReading reading = readPageHealth(c.answer);
        // Names the failing row by its JSON, since the loop has no other index to show.
        const std::string label = c.answer.value_or(QStringLiteral("<none>")).toStdString();
        EXPECT_EQ(reading.health, c.health) << label << " -> " << reading.health.detail.toStdString();
        EXPECT_EQ(reading.waiting, c.waiting) << label;
        EXPECT_EQ(reading.asksDataRecovery, c.asksDataRecovery) << label;
    }
}

// Awaits the helper from a small coroutine and notes what came back and when in virtual time, so
// tests can check the moment of resumption as well as the answer.
class ScriptWithTimeoutTest : public ::testing::Test {
protected:
    QCoro::Task<void> ask(CancellationToken token)
    {
        auto answer = evaluateJavaScriptWithTimeout(page, scheduler, QStringLiteral("1"), 2s, token);
        result = co_await answer;
        resumedAt = scheduler.now();
    }

    VirtualScheduler scheduler;
    FakeResumePage page{scheduler};
    // The outer optional is empty until the coroutine has resumed; the inner one is empty when it
    // resumed without an answer. Tests need both to tell "still waiting" from "gave up".
    std::optional<std::optional<QString>> result;
    MonotonicTime resumedAt;
    // Declared last and so destroyed first, while page and scheduler still exist.
    std::vector<QCoro::Task<void>> tasks;
};

// Calls back inside the evaluation call.
class SynchronousPage : public FakeResumePage {
public:
    using FakeResumePage::FakeResumePage;
    // Answers before returning, so the awaiting side has its result while it is still about to
    // suspend. It bypasses the responder, the delay and the recording of the base class.
    void evaluateJavaScript(const QString &, std::function<void(const ScriptResult &)> done) override
    {
        done(text(QStringLiteral("now")));
    }
};

TEST_F(ScriptWithTimeoutTest, AnswerGivenDuringTheCallResumesAtOnce)
{
    SynchronousPage sync(scheduler);
    auto answer = evaluateJavaScriptWithTimeout(sync, scheduler, QStringLiteral("1"), 2s);
    // The awaiter is driven by hand. A false from await_suspend() tells the language not to
    // suspend, so the coroutine goes on with the answer it already has, and the empty coroutine
    // handle is never resumed.
    EXPECT_FALSE(answer.await_suspend(std::noop_coroutine()));
    EXPECT_EQ(answer.await_resume(), QStringLiteral("now"));
    // The two-second timeout must not stay behind in the scheduler once the answer is in.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(ScriptWithTimeoutTest, OnlyAStringInTimeIsAnAnswer)
{
    struct Case {
        std::optional<ScriptResult> reply;
        Duration delay;
        std::optional<QString> expected;
        Duration resumesAfter;
    };
    // An empty string is an answer, but a number, an invalid variant or a result with an error
    // text is not, even if that result also has a value. These four resume after 10 ms without
    // using up the timeout. The late answer, due at 2.5 s, finds a caller that went on at 2 s with
    // nothing.
    const Case cases[] = {
        {text(QStringLiteral("yes")), 10ms, QStringLiteral("yes"), 10ms},
        {text(QString()), 10ms, QString(), 10ms},
        {ScriptResult{QVariant(5), std::nullopt}, 10ms, std::nullopt, 10ms},
        {ScriptResult{QVariant(), std::nullopt}, 10ms, std::nullopt, 10ms},
        {ScriptResult{QStringLiteral("yes"), QStringLiteral("TypeError")}, 10ms, std::nullopt, 10ms},
        {text(QStringLiteral("late")), 2500ms, std::nullopt, 2s},
        {std::nullopt, 0ms, std::nullopt, 2s},
    };
    for (const Case &c : cases) {
        result.reset();
        page.answerDelay = c.delay;
        page.respond = [&c](const QString &) { return c.reply; };
        const MonotonicTime start = scheduler.now();
        tasks.push_back(ask({}));
        // Three seconds pass both the timeout and the late answer at 2.5 s, so a second resumption
        // by the late callback would happen within this case.
        scheduler.advance(3s);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, c.expected);
        EXPECT_EQ(resumedAt - start, c.resumesAfter);
        EXPECT_EQ(scheduler.pendingCount(), 0u);
    }
}

TEST_F(ScriptWithTimeoutTest, CancellationWakesTheCallerWithNoAnswer)
{
    page.respond = [](const QString &) { return std::optional<ScriptResult>(); };
    const auto token = CancellationToken::create();
    tasks.push_back(ask(token));
    scheduler.advance(500ms);
    EXPECT_FALSE(result.has_value());
    token.cancel();
    // cancel() only marks the wait as over. The coroutine goes on from the scheduler, so the code
    // that cancels does not suddenly run the caller's continuation inside its own call. runDue()
    // needs no time to pass for it.
    EXPECT_FALSE(result.has_value()); // not from inside cancel()
    scheduler.runDue();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, std::nullopt);
}

// Runs a real probe over the fakes. Broadcasts come through the Qt event queue and everything else
// through the virtual scheduler. Tests set the page's answers, let time pass with advance() and
// read the outcome from the environment's records and the page's reload list. The default page is
// healthy.
class ResumeProbeTest : public ::testing::Test {
protected:
    void SetUp() override { page.respond = answers(healthAnswer(true)); }

    void TearDown() override
    {
        // Ends the probe before the fakes go away. The virtual seconds that follow let coroutines
        // still asleep wake up, see the end and finish while page, environment and scheduler
        // exist.
        probe.reset();
        for (int i = 0; i < 20; ++i)
            scheduler.advance(1s);
    }

    // Health answers `health`, the guard `guard`, anything else "requested".
    Responder answers(ScriptResult health, std::optional<ScriptResult> guard = text(QString()))
    {
        // Captures by value, so the responder can stay in the page after this call. Scripts are
        // told apart by their full text, and the empty default guard answer means that the page
        // has no objection to a reload.
        return [health, guard](const QString &script) -> std::optional<ScriptResult> {
            if (script == pageHealthScript())
                return health;
            if (script == reloadGuardScript())
                return guard;
            return text(QStringLiteral("requested"));
        };
    }

    // Moves in steps of 100 ms and handles Qt events between them, so a broadcast starts its probe
    // near the time it was posted. A duration that is not a multiple of 100 ms is rounded up: 250
    // ms would advance 300 ms.
    void advance(Duration total)
    {
        for (Duration done = 0ms; done < total; done += 100ms) {
            QCoreApplication::processEvents();
            scheduler.advance(100ms);
        }
        QCoreApplication::processEvents();
    }

    // Returns copies filtered by message, so health reports and retry reports, which share one
    // list, can be counted apart.
    std::vector<Metadata> records(const QString &message) const
    {
        std::vector<Metadata> out;
        for (const auto &record : env.records)
            if (record.message == message)
                out.push_back(record.metadata);
        return out;
    }
    std::vector<Metadata> healthRecords() const { return records(QStringLiteral("Resume page health")); }
    std::vector<Metadata> retryRecords() const { return records(QStringLiteral("Resume reload retry")); }

    VirtualScheduler scheduler;
    FakeResumePage page{scheduler};
    FakeResumeEnvironment env{scheduler};
    NotificationCenter center;
    // Held by pointer so that a test can destroy the probe while its coroutines are still waiting.
    std::unique_ptr<ResumeHealthProbe> probe = std::make_unique<ResumeHealthProbe>(page, env, scheduler, center);
    std::vector<QCoro::Task<void>> tasks;
};

// page_error and auth_retrying are not alive, yet the page is kept: the record says so with alive
// and reloaded both false. The full comparison of the metadata also shows that no deferred_reason
// is added when no reload was tried.
TEST_F(ResumeProbeTest, AliveAndKeptPagesAreReportedNotReloaded)
{
    struct Case {
        ScriptResult health;
        QString reason;
        bool alive;
    };
    const Case cases[] = {
        {healthAnswer(true), QStringLiteral("ok"), true},
        {healthAnswer(true, QStringLiteral("page_error")), QStringLiteral("page_error"), false},
        {healthAnswer(false, QStringLiteral("auth_retrying")), QStringLiteral("auth_retrying"), false},
    };
    for (const Case &c : cases) {
        env.records.clear();
        page.respond = answers(c.health);
        probe->startProbe(ResumeProbeReason::systemWake);
        advance(1s);
        ASSERT_EQ(healthRecords().size(), 1u) << c.reason.toStdString();
        const Metadata expected{{QStringLiteral("trigger"), QStringLiteral("system_wake")},
                                {QStringLiteral("alive"), c.alive ? QStringLiteral("true") : QStringLiteral("false")},
                                {QStringLiteral("reason"), c.reason},
                                {QStringLiteral("reloaded"), QStringLiteral("false")},
                                {QStringLiteral("tab_kind"), QStringLiteral("desktop")}};
        EXPECT_EQ(healthRecords().front(), expected);
        EXPECT_TRUE(page.reloads.isEmpty());
        EXPECT_FALSE(probe->isProbeRunning());
    }
    // None of the three outcomes leads towards a reload, so the recorder's readiness is not asked
    // for.
    EXPECT_EQ(env.readinessWaits, 0);
}

TEST_F(ResumeProbeTest, NothingCommittedAndNoUrlIsNotProbed)
{
    test::TabLog log;
    // Both conditions are set together here: the page has committed nothing and has no URL. The
    // probe then ends without a script, a record or a log line.
    page.committed = false;
    page.pageUrl = QUrl();
    probe->startProbe(ResumeProbeReason::systemWake);
    advance(20s);
    EXPECT_TRUE(page.evaluated.isEmpty());
    EXPECT_TRUE(env.records.empty());
    EXPECT_TRUE(log.lines.empty());
    EXPECT_FALSE(probe->isProbeRunning());
}

TEST_F(ResumeProbeTest, StuckSocketIsPolledEightSecondsThenReplaced)
{
    // A plain tab is reloaded without asking the page's guard, so the reload list shows the end of
    // the polling directly.
    page.desktopShell = false;
    page.respond = answers(healthAnswer(false));
    probe->startProbe(ResumeProbeReason::systemWake);
    // At 7.5 s the polling is still going on, so a reload before the eighth second would show
    // here.
    advance(7500ms);
    EXPECT_TRUE(page.reloads.isEmpty());
    advance(2s);
    EXPECT_EQ(page.healthChecks, 9); // the check and eight polls
    EXPECT_EQ(page.reloads, QStringList{QStringLiteral("health_recovery")});
    ASSERT_EQ(healthRecords().size(), 1u);
    EXPECT_EQ(healthRecords().front().value(QStringLiteral("reason")), QStringLiteral("socket_stuck"));
    EXPECT_EQ(healthRecords().front().value(QStringLiteral("reloaded")), QStringLiteral("true"));
    EXPECT_FALSE(healthRecords().front().contains(QStringLiteral("deferred_reason")));
    EXPECT_EQ(page.count(reloadGuardScript()), 0); // a plain tab does not ask the page
}

// Each of the nine checks reports pending data, but the request to recover it goes out just once.
// The socket is connected throughout, so after the wait the page is reported as it is and not
// replaced.
TEST_F(ResumeProbeTest, PendingDataIsAskedForOnceAndKeptWhileConnected)
{
    page.respond = answers(healthAnswer(true, QStringLiteral("data_pending:threads")));
    probe->startProbe(ResumeProbeReason::systemWake);
    advance(12s);
    EXPECT_EQ(page.count(recoverDataScript()), 1);
    EXPECT_EQ(page.healthChecks, 9);
    EXPECT_TRUE(page.reloads.isEmpty());
    ASSERT_EQ(healthRecords().size(), 1u);
    EXPECT_EQ(healthRecords().front().value(QStringLiteral("reason")), QStringLiteral("data_pending:threads"));
    EXPECT_EQ(healthRecords().front().value(QStringLiteral("reloaded")), QStringLiteral("false"));
}

TEST_F(ResumeProbeTest, PendingDataWhoseConnectionDropsIsReplaced)
{
    int checks = 0;
    page.respond = [&checks](const QString &script) -> std::optional<ScriptResult> {
        // Checks 1 to 3 find the socket connected and from the fourth on it is closed. The verdict
        // follows the later state: the reason turns into socket_stuck and the page is replaced,
        // since the empty string returned for the guard raises no objection.
        if (script == pageHealthScript())
            return ++checks < 4 ? healthAnswer(true, QStringLiteral("data_pending:x"))
                                : healthAnswer(false, QStringLiteral("data_pending:x"));
        return text(QString());
    };
    probe->startProbe(ResumeProbeReason::systemWake);
    advance(12s);
    EXPECT_EQ(page.reloads, QStringList{QStringLiteral("health_recovery")});
    ASSERT_EQ(healthRecords().size(), 1u);
    EXPECT_EQ(healthRecords().front().value(QStringLiteral("reason")), QStringLiteral("socket_stuck"));
}

TEST_F(ResumeProbeTest, RecoveryWaitEndsAtOnceOnAuthRetryingButNotOnAuthPending)
{
    struct Case {
        QString later;
        int checks;
    };
    // The first check finds a stuck socket and starts the wait. auth_retrying ends it at the first
    // poll, which makes two checks, while auth_pending is polled to the end, which makes nine.
    // Either way the last answer becomes the reason and the page is kept.
    for (const Case &c : {Case{QStringLiteral("auth_retrying"), 2}, Case{QStringLiteral("auth_pending"), 9}}) {
        env.records.clear();
        page.healthChecks = 0;
        int checks = 0;
        const QString later = c.later;
        page.respond = [&checks, later](const QString &script) -> std::optional<ScriptResult> {
            if (script == pageHealthScript())
                return ++checks == 1 ? healthAnswer(false) : healthAnswer(false, later);
            return text(QString());
        };
        probe->startProbe(ResumeProbeReason::systemWake);
        advance(12s);
        EXPECT_EQ(page.healthChecks, c.checks) << c.later.toStdString();
        ASSERT_EQ(healthRecords().size(), 1u);
        EXPECT_EQ(healthRecords().front().value(QStringLiteral("reason")), c.later);
        EXPECT_TRUE(page.reloads.isEmpty());
    }
}

// An inactive application holds back a foreground probe entirely: no script runs in 30 s. Once
// active again, the probe goes through the readiness wait once before its check.
TEST_F(ResumeProbeTest, ForegroundProbeParksUntilActiveAndWaitsForReadiness)
{
    test::TabLog log;
    env.active = false;
    probe->startProbe(ResumeProbeReason::appForeground);
    advance(30s);
    EXPECT_EQ(page.healthChecks, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("parked after Zelm resigned active (reason: app_foreground)")));
    env.active = true;
    advance(2s);
    EXPECT_EQ(env.readinessWaits, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("continuing after Zelm became active")));
    ASSERT_EQ(healthRecords().size(), 1u);
    EXPECT_EQ(healthRecords().front().value(QStringLiteral("trigger")), QStringLiteral("app_foreground"));

    // A wake probe does not park.
    env.records.clear();
    // The same inactive state must not hold back a probe started by system wake.
    env.active = false;
    probe->startProbe(ResumeProbeReason::systemWake);
    advance(1s);
    EXPECT_EQ(healthRecords().size(), 1u);
}

TEST_F(ResumeProbeTest, InFlightLoadIsWaitedForAtMostFifteenSeconds)
{
    struct Case {
        Duration loadAge; // at the probe's start
        Duration checkedAfter;
    };
    // The limit counts from the start of the load, not of the probe, so the wait is 15 s minus the
    // load's age: 5 s old leaves 10 s, a load started just now the full 15 s, and one of 16 s is
    // past the limit and is checked at once.
    const Case cases[] = {{5s, 10s}, {16s, 0s}, {0s, 15s}};
    for (const Case &c : cases) {
        test::TabLog log;
        page.loading = true;
        page.loadStartedAt = scheduler.wallNow() - c.loadAge;
        std::optional<MonotonicTime> checkedAt;
        page.respond = [&](const QString &script) -> std::optional<ScriptResult> {
            // Keeps the first check only; later checks must not overwrite the time that is
            // measured.
            if (script == pageHealthScript() && !checkedAt)
                checkedAt = scheduler.now();
            return healthAnswer(true);
        };
        const MonotonicTime start = scheduler.now();
        probe->startProbe(ResumeProbeReason::systemWake);
        advance(20s);
        ASSERT_TRUE(checkedAt.has_value());
        EXPECT_EQ(*checkedAt - start, c.checkedAfter) << std::chrono::duration<double>(c.loadAge).count();
        // The log line belongs to an actual wait, so it must be missing when the load was already
        // too old.
        EXPECT_EQ(log.contains(QStringLiteral("for in-flight load — still loading: true")), c.checkedAfter > 0s);
    }
}

TEST_F(ResumeProbeTest, LoadEndingEarlyEndsTheLoadWait)
{
    page.loading = true;
    page.loadStartedAt = scheduler.wallNow();
    test::TabLog log;
    probe->startProbe(ResumeProbeReason::systemWake);
    // The load ends at 3.5 s but is looked at once a second, so the probe notices at 4 s. That is
    // where the 4 in the expected log line comes from.
    advance(3500ms);
    page.loading = false;
    advance(1s);
    EXPECT_EQ(page.healthChecks, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Resume probe waited 4s for in-flight load — still loading: false")));
}

TEST_F(ResumeProbeTest, RepeatedNavigationLeadsToTheGuardAsChurn)
{
    page.respond = [this](const QString &script) -> std::optional<ScriptResult> {
        if (script == pageHealthScript()) {
            // Raised while the check is under way, so the generation after the answer differs from
            // the one before it. The healthy answer belongs to a page that is gone and is not
            // used; after three such checks the probe gives up and goes to the guard.
            ++page.navigation; // a navigation during every check
            return healthAnswer(true);
        }
        return text(QStringLiteral("busy_composing"));
    };
    probe->startProbe(ResumeProbeReason::systemWake);
    advance(2s);
    EXPECT_EQ(page.healthChecks, 3);
    EXPECT_EQ(page.count(reloadGuardScript()), 1);
    ASSERT_EQ(healthRecords().size(), 1u);
    const Metadata expected{{QStringLiteral("trigger"), QStringLiteral("system_wake")},
                            {QStringLiteral("alive"), QStringLiteral("false")},
                            {QStringLiteral("reason"), QStringLiteral("navigation_churn")},
                            {QStringLiteral("reloaded"), QStringLiteral("false")},
                            {QStringLiteral("deferred_reason"), QStringLiteral("busy_composing")},
                            {QStringLiteral("tab_kind"), QStringLiteral("desktop")}};
    // The reason is navigation_churn although each answer said healthy, and the guard's word
    // appears as deferred_reason because the page refused the reload.
    EXPECT_EQ(healthRecords().front(), expected);
    EXPECT_TRUE(probe->isProbeRunning()); // now in the deferred retry
}

TEST_F(ResumeProbeTest, ReadinessThatHadToWaitRepeatsTheCheckTwice)
{
    // Readiness now claims to have waited, which makes the check before it out of date. The probe
    // repeats it, but no more than twice: three checks with one readiness wait each, then the
    // reload goes ahead on the last result.
    env.reportWaited = true;
    // No children means empty_body, a state that is not polled, so each extra check counted below
    // comes from the readiness wait.
    page.respond = answers(healthAnswer(true, std::nullopt, 0));
    page.desktopShell = false;
    probe->startProbe(ResumeProbeReason::systemWake);
    advance(2s);
    EXPECT_EQ(page.healthChecks, 3);
    EXPECT_EQ(env.readinessWaits, 3);
    EXPECT_EQ(page.reloads.size(), 1);
    EXPECT_EQ(healthRecords().front().value(QStringLiteral("reason")), QStringLiteral("empty_body"));
}

TEST_F(ResumeProbeTest, ResigningDuringTheCheckDropsTheAnswerAndParks)
{
    page.respond = [this](const QString &script) -> std::optional<ScriptResult> {
        // The page's counter is raised before the responder runs, so 1 means the first check. That
        // answer would lead to a reload, but the application is inactive by the time it arrives,
        // so it is dropped without a record and the check is made afresh after the return.
        if (script == pageHealthScript() && page.healthChecks == 1) {
            env.active = false; // the user leaves while the page answers
            return healthAnswer(true, std::nullopt, 0);
        }
        return healthAnswer(true);
    };
    probe->startProbe(ResumeProbeReason::appForeground);
    advance(10s);
    EXPECT_TRUE(env.records.empty());
    env.active = true;
    advance(2s);
    EXPECT_EQ(page.healthChecks, 2);
    ASSERT_EQ(healthRecords().size(), 1u);
    EXPECT_EQ(healthRecords().front().value(QStringLiteral("reason")), QStringLiteral("ok"));
}

TEST_F(ResumeProbeTest, NavigationDuringTheReadinessWaitRestartsTheCheck)
{
    test::TabLog log;
    page.desktopShell = false;
    page.respond = answers(healthAnswer(true, std::nullopt, 0));
    // The first check finds an empty body, and the busy recorder then holds the probe in the
    // readiness wait before the reload.
    env.recorderIdle = false;
    probe->startProbe(ResumeProbeReason::systemWake);
    advance(3s);
    EXPECT_EQ(page.healthChecks, 1);
    // The verdict was about the earlier page, so it must not reload the new one. The probe starts
    // its check over, which gives the second health check, and then reloads once.
    ++page.navigation; // the page moved on while the recorder ran
    env.recorderIdle = true;
    advance(2s);
    EXPECT_TRUE(log.contains(QStringLiteral(
        "Navigation changed during resume reload readiness — restarting bounded probe (retry: 1, reason: system_wake)")));
    EXPECT_EQ(page.healthChecks, 2);
    EXPECT_EQ(page.reloads.size(), 1);
}

TEST_F(ResumeProbeTest, NewBroadcastCancelsTheRunningProbeQuietly)
{
    page.respond = answers(healthAnswer(false)); // a recovery wait to interrupt
    center.post(NotificationName::webViewResumeHealthProbe,
                {{NotificationUserInfoKey::resumeProbeReason, QStringLiteral("app_foreground")}});
    EXPECT_FALSE(probe->isProbeRunning()); // started on the next turn
    probe->installResumeHealthProbeObserver();
    center.post(NotificationName::webViewResumeHealthProbe,
                {{NotificationUserInfoKey::resumeProbeReason, QStringLiteral("app_foreground")}});
    advance(3s);
    ASSERT_TRUE(probe->isProbeRunning());
    // Each start raises the generation by one, so the comparison below shows that the broadcast
    // led to exactly one new probe.
    const auto first = probe->probeGeneration();

    page.respond = answers(ScriptResult{}, std::nullopt); // the second probe's page never answers
    // This broadcast names no reason, and the record at the end shows that it then counts as
    // system_wake. That also tells the second probe's record from one of the first.
    center.post(NotificationName::webViewResumeHealthProbe);
    advance(500ms);
    EXPECT_EQ(probe->probeGeneration(), first + 1);
    EXPECT_TRUE(probe->isProbeRunning());
    advance(1s); // the first task wakes cancelled and ends
    // The replaced probe must leave no record, and its end must not clear the running state of the
    // probe that followed it.
    EXPECT_TRUE(env.records.empty());
    EXPECT_TRUE(probe->isProbeRunning());
    // Long enough for the guard script, which gets no answer, to run into its timeout. The reload
    // is then deferred with guard_no_response.
    advance(5s);
    ASSERT_EQ(healthRecords().size(), 1u);
    EXPECT_EQ(healthRecords().front().value(QStringLiteral("trigger")), QStringLiteral("system_wake"));
    EXPECT_EQ(healthRecords().front().value(QStringLiteral("reason")), QStringLiteral("probe_no_response"));
    EXPECT_EQ(healthRecords().front().value(QStringLiteral("deferred_reason")), QStringLiteral("guard_no_response"));
}

TEST_F(ResumeProbeTest, RemovalAndDestructionEndTheProbeQuietly)
{
    page.respond = answers(healthAnswer(false));
    probe->installResumeHealthProbeObserver();
    probe->startProbe(ResumeProbeReason::systemWake);
    advance(2s);
    // Ends the running probe and also takes the observer away, so the broadcast below starts
    // nothing in the 20 s that follow.
    probe->prepareForRemoval();
    EXPECT_FALSE(probe->isProbeRunning());
    center.post(NotificationName::webViewResumeHealthProbe);
    advance(20s);
    EXPECT_FALSE(probe->isProbeRunning());
    EXPECT_TRUE(env.records.empty());

    // Destroyed in the middle of a check: the waiting task ends without
    // touching it (ASan would see a use after free).
    auto second = std::make_unique<ResumeHealthProbe>(page, env, scheduler, center);
    second->startProbe(ResumeProbeReason::systemWake);
    advance(3s);
    second.reset();
    advance(20s);
    EXPECT_TRUE(env.records.empty());
    EXPECT_TRUE(page.reloads.isEmpty());
}

// Calls the guarded reload on its own, without a probe before it. No blocker means that the page
// was reloaded; otherwise the text says what stood in the way.
class ReloadGuardTest : public ResumeProbeTest {
protected:
    QCoro::Task<void> guard(CancellationToken token = {})
    {
        auto ask = probe->reloadAfterResumeIfSafe(token);
        blocker = co_await std::move(ask);
        answered = true;
    }
    std::optional<QString> blocker;
    // Needed because blocker is also empty before the coroutine has finished, which would look
    // like a successful reload.
    bool answered = false;
};

// No time passes between the call and the checks, so for a plain tab the whole path runs without
// suspending. Activity and recorder are set against a reload to show that they are not consulted
// here.
TEST_F(ReloadGuardTest, PlainTabIsReloadedWithoutAskingAnything)
{
    page.desktopShell = false;
    env.active = false;
    env.recorderIdle = false;
    tasks.push_back(guard());
    EXPECT_TRUE(answered);
    EXPECT_EQ(blocker, std::nullopt);
    EXPECT_EQ(page.reloads, QStringList{QStringLiteral("health_recovery")});
    EXPECT_TRUE(page.evaluated.isEmpty());
}

TEST_F(ReloadGuardTest, PageAnswerAndNativeStateDecide)
{
    struct Case {
        std::optional<ScriptResult> answer;
        bool active;
        bool recorderIdle;
        std::optional<QString> expected;
    };
    // The page's own answer comes first: with a busy recorder and a refusing page, the page's word
    // is reported. Only an empty string, meaning no objection, leads on to activity and recorder.
    // A boolean is not an accepted answer and counts the same as silence, so an unclear page is
    // not reloaded.
    const Case cases[] = {
        {text(QString()), true, true, std::nullopt},
        {text(QStringLiteral("composing")), true, true, QStringLiteral("composing")},
        {text(QStringLiteral("guard_refused")), true, false, QStringLiteral("guard_refused")},
        {text(QString()), false, true, QStringLiteral("app_inactive")},
        {text(QString()), true, false, QStringLiteral("recorder_busy")},
        {ScriptResult{QVariant(true), std::nullopt}, true, true, QStringLiteral("guard_no_response")},
        {std::nullopt, true, true, QStringLiteral("guard_no_response")},
    };
    for (const Case &c : cases) {
        test::TabLog log;
        page.reloads.clear();
        answered = false;
        env.active = c.active;
        env.recorderIdle = c.recorderIdle;
        page.respond = [&c](const QString &) { return c.answer; };
        tasks.push_back(guard());
        // Covers the row in which the page stays silent and the guard has to time out first.
        advance(2500ms);
        ASSERT_TRUE(answered);
        EXPECT_EQ(blocker, c.expected);
        EXPECT_EQ(page.reloads.size(), c.expected ? 0 : 1);
        if (c.expected) {
            EXPECT_TRUE(log.contains(QStringLiteral("Resume reload deferred — ") + *c.expected));
        }
    }
}

TEST_F(ReloadGuardTest, NavigationOrSessionChangeWhileAskingBlocks)
{
    struct Case {
        bool navigate;
        bool newSession;
        QString expected;
    };
    // When both have changed the navigation is named, so it is checked before the session. The
    // changes happen inside the responder, that is after the guard noted its starting values and
    // before it sees the answer.
    for (const Case &c : {Case{true, true, QStringLiteral("navigation_changed")},
                          Case{false, true, QStringLiteral("session_changed")}}) {
        answered = false;
        page.respond = [this, c](const QString &) -> std::optional<ScriptResult> {
            if (c.navigate)
                ++page.navigation;
            if (c.newSession)
                ++env.session;
            return text(QString());
        };
        tasks.push_back(guard());
        advance(100ms);
        ASSERT_TRUE(answered);
        EXPECT_EQ(blocker, c.expected);
    }
    EXPECT_TRUE(page.reloads.isEmpty());
}

TEST_F(ReloadGuardTest, CancelledWhileAskingAnswersCancelledSilently)
{
    test::TabLog log;
    page.respond = [](const QString &) { return std::optional<ScriptResult>(); };
    const auto token = CancellationToken::create();
    tasks.push_back(guard(token));
    advance(500ms);
    token.cancel();
    advance(100ms);
    ASSERT_TRUE(answered);
    // The caller still gets a value and can end in order, but neither a log line nor a reload
    // follows, because nothing was decided about the page.
    EXPECT_EQ(blocker, QStringLiteral("cancelled"));
    EXPECT_FALSE(log.contains(QStringLiteral("Resume reload deferred")));
    EXPECT_TRUE(page.reloads.isEmpty());
}

// Starts the retry directly, with the deferral and health that a probe would have handed over, so
// the tests need not go through a probe first.
class DeferredRetryTest : public ResumeProbeTest {
protected:
    void retry(QString initialDeferral = QStringLiteral("guard_refused"),
               QString initialHealth = QStringLiteral("socket_stuck"))
    {
        tasks.push_back(
            probe->retryDeferredResumeReload(ResumeProbeReason::systemWake, initialDeferral, initialHealth));
    }
};

TEST_F(DeferredRetryTest, PageThatRecoversEndsWithRecovered)
{
    int checks = 0;
    std::vector<MonotonicTime> at;
    const MonotonicTime start = scheduler.now();
    page.respond = [&](const QString &script) -> std::optional<ScriptResult> {
        if (script == pageHealthScript()) {
            at.push_back(scheduler.now());
            // Checks 1 and 2 find a stuck socket and are refused by the guard; the third finds a
            // healthy page. That makes three attempts in the record, the successful one included.
            return ++checks < 3 ? healthAnswer(false) : healthAnswer(true);
        }
        return text(QStringLiteral("guard_refused"));
    };
    retry();
    advance(14900ms);
    EXPECT_TRUE(at.empty()); // the first attempt no sooner than 15 s
    advance(40s);
    ASSERT_EQ(at.size(), 3u);
    EXPECT_EQ(at[0] - start, 15s);
    // Only a lower limit: the scripts of an attempt take time of their own, so the next attempt
    // starts a little later than 15 s after the last.
    EXPECT_GE(at[1] - at[0], 15s);
    ASSERT_EQ(retryRecords().size(), 1u);
    const Metadata expected{{QStringLiteral("trigger"), QStringLiteral("system_wake")},
                            {QStringLiteral("outcome"), QStringLiteral("recovered")},
                            {QStringLiteral("attempts"), QStringLiteral("3")},
                            {QStringLiteral("initial_deferred_reason"), QStringLiteral("guard_refused")},
                            {QStringLiteral("last_deferred_reason"), QStringLiteral("guard_refused")},
                            {QStringLiteral("last_health"), QStringLiteral("ok")},
                            {QStringLiteral("tab_kind"), QStringLiteral("desktop")}};
    // The last deferral is still reported although the page recovered; the third attempt did not
    // reach the guard and left the earlier value in place.
    EXPECT_EQ(retryRecords().front(), expected);
    EXPECT_TRUE(page.reloads.isEmpty());
}

TEST_F(DeferredRetryTest, PageThatKeepsRefusingGivesUpAfterFortyAttempts)
{
    page.respond = answers(healthAnswer(false), text(QStringLiteral("busy_call")));
    retry(QStringLiteral("guard_no_response"));
    // 40 attempts at 15 s make 600 s, and two answers of 10 ms in each add 0.8 s. The 615 s here
    // leave room for that and would also show a 41st guard request if the limit were missed.
    advance(41 * 15s);
    ASSERT_EQ(retryRecords().size(), 1u);
    EXPECT_EQ(retryRecords().front().value(QStringLiteral("outcome")), QStringLiteral("gave_up"));
    EXPECT_EQ(retryRecords().front().value(QStringLiteral("attempts")), QStringLiteral("40"));
    EXPECT_EQ(retryRecords().front().value(QStringLiteral("initial_deferred_reason")),
              QStringLiteral("guard_no_response"));
    // The first and the latest deferral are kept apart: the starting value stays in its own field
    // while each refusal replaces this one.
    EXPECT_EQ(retryRecords().front().value(QStringLiteral("last_deferred_reason")), QStringLiteral("busy_call"));
    EXPECT_EQ(page.count(reloadGuardScript()), 40);
    EXPECT_TRUE(page.reloads.isEmpty());
}

TEST_F(DeferredRetryTest, NavigationDuringEveryAttemptGivesUpAsSuperseded)
{
    page.respond = [this](const QString &) -> std::optional<ScriptResult> {
        // Each health answer is out of date when it arrives, so the attempt counts but leads to no
        // verdict. The guard is never reached, which is why last_deferred_reason still holds the
        // value that the retry was started with.
        ++page.navigation;
        return healthAnswer(false);
    };
    retry(QStringLiteral("guard_refused"), QStringLiteral("navigation_churn"));
    advance(41 * 15s);
    ASSERT_EQ(retryRecords().size(), 1u);
    EXPECT_EQ(retryRecords().front().value(QStringLiteral("outcome")), QStringLiteral("gave_up"));
    EXPECT_EQ(retryRecords().front().value(QStringLiteral("last_health")), QStringLiteral("navigation_superseded"));
    EXPECT_EQ(retryRecords().front().value(QStringLiteral("last_deferred_reason")), QStringLiteral("guard_refused"));
    EXPECT_EQ(page.count(reloadGuardScript()), 0);
}

TEST_F(DeferredRetryTest, WaitsForActivityAndAnIdleRecorderThenReloads)
{
    env.active = false;
    env.recorderIdle = false;
    page.respond = answers(healthAnswer(false));
    retry(QStringLiteral("app_inactive"));
    advance(60s);
    EXPECT_EQ(page.healthChecks, 0);
    env.active = true;
    advance(60s);
    EXPECT_EQ(page.healthChecks, 0); // in the readiness wait for the recorder
    env.recorderIdle = true;
    advance(2s);
    EXPECT_EQ(page.reloads, QStringList{QStringLiteral("health_recovery")});
    ASSERT_EQ(retryRecords().size(), 1u);
    EXPECT_EQ(retryRecords().front().value(QStringLiteral("outcome")), QStringLiteral("reloaded"));
    // Two minutes of waiting for the user and the recorder cost no attempt: only a real check
    // counts, so a long recording does not use up the forty.
    EXPECT_EQ(retryRecords().front().value(QStringLiteral("attempts")), QStringLiteral("1"));
    EXPECT_EQ(retryRecords().front().value(QStringLiteral("last_health")), QStringLiteral("socket_stuck"));
}

TEST_F(DeferredRetryTest, PendingDataIsNotReplaceable)
{
    // The socket is connected and only data is missing, which a reload is not meant to cure. The
    // retry stops for good after this one attempt. The prefix alone is enough; nothing has to
    // follow the colon.
    page.respond = answers(healthAnswer(true, QStringLiteral("data_pending:")));
    retry();
    advance(16s);
    ASSERT_EQ(retryRecords().size(), 1u);
    EXPECT_EQ(retryRecords().front().value(QStringLiteral("outcome")), QStringLiteral("not_replaceable"));
    EXPECT_EQ(retryRecords().front().value(QStringLiteral("last_health")), QStringLiteral("data_pending:"));
    EXPECT_EQ(page.count(recoverDataScript()), 0); // no recovery wait inside the retry
}

TEST_F(DeferredRetryTest, DestroyingTheOwnerEndsTheRetryWithoutReport)
{
    page.respond = answers(healthAnswer(false), text(QStringLiteral("no")));
    retry();
    // The first attempt at 15 s was refused by the guard, so at 20 s the retry is asleep before
    // its second. The destroyed probe must end that sleep without a record, and another minute
    // shows that none arrives late.
    advance(20s);
    probe.reset();
    advance(60s);
    EXPECT_TRUE(retryRecords().empty());
}

} // namespace
} // namespace zelm::webview

// The coordinator's answers to the quit path, over a scripted helper, and
// over the real helper where it fails to start.
#include "SteppingClock.h"
#include "VirtualScheduler.h"

#include "permissions/restart/OnboardingRestartCoordinator.h"
#include "platform/shell/OnboardingRelauncher.h"

#include <gtest/gtest.h>

using zelm::OnboardingRestartHelper;
using zelm::RestartHelperError;
using zelm::permissions::OnboardingRestartCoordinator;
using zelm::permissions::TerminationReply;
using Phase = OnboardingRestartCoordinator::Phase;
using namespace std::chrono_literals;

namespace {

// Drives the restart coordinator through the quit path and checks its answers, phases and reports.
// A test asks for a restart, and the callback it passes plays the application: it puts a decision
// to the coordinator, then either begins termination or returns without doing so. The coordinator
// gets its helper from a factory in the fixture, whose scripted helper writes into one shared log
// and reads its failures from there. The last test swaps in a real process that never reports
// ready, with the reporter running over a virtual scheduler.
struct HelperLog {
    int started = 0;
    int armed = 0;
    int cancelled = 0;
    bool ready = true;
    // A failed arm leaves `armed` unchanged, so that counter holds successful arms only.
    bool armFails = false;
};

// Keeps its counts in a log owned by the fixture, because the coordinator owns the helper and may
// destroy it before the test looks at the numbers.
class ScriptedHelper final : public OnboardingRestartHelper {
public:
    explicit ScriptedHelper(HelperLog &log) : m_log(log) {}
    std::optional<RestartHelperError> checkIsReady() override
    {
        // Read at the time of the call, so a test can change readiness between two requests, or
        // between a deferral and its settlement.
        if (!m_log.ready)
            return RestartHelperError{};
        return std::nullopt;
    }
    std::optional<RestartHelperError> arm() override
    {
        if (m_log.armFails)
            return RestartHelperError::system("write", EPIPE);
        ++m_log.armed;
        return std::nullopt;
    }
    // Counts without a guard, so a test that expects 1 also fails when the coordinator cancels
    // twice.
    void cancel() override { ++m_log.cancelled; }

private:
    HelperLog &m_log;
};

struct Fixture {
    // Declared before the coordinator, as are the two members below, so they are destroyed after
    // it. Its callbacks capture `this` and write to them, which also means that a fixture must
    // stay where it was built.
    HelperLog helpers;
    std::optional<RestartHelperError> startFailure;
    QList<RestartHelperError::Kind> reported;
    OnboardingRestartCoordinator coordinator{
        [this] {
            // Counted before the failure check, so `started` is the number of attempts, including
            // those that yield no helper.
            ++helpers.started;
            if (startFailure)
                return OnboardingRestartCoordinator::Prepared{nullptr, startFailure};
            return OnboardingRestartCoordinator::Prepared{std::make_unique<ScriptedHelper>(helpers), std::nullopt};
        },
        [this](const RestartHelperError &error) { reported.append(error.kind); }};

    // Requests a restart whose quit path answers `own`; returns the filtered answer.
    TerminationReply restartAnswered(TerminationReply own, const std::function<void()> &then = {})
    {
        // Captured by reference and returned at the end, so this relies on the quit callback
        // running before requestRestart returns.
        TerminationReply filtered = own;
        coordinator.requestRestart([&] {
            filtered = coordinator.didDecideTermination(own);
            // Runs after the answer but still inside the quit callback. A test that begins
            // termination here plays a quit that goes through; one that passes nothing plays a
            // quit that was agreed to and then did not happen.
            if (then)
                then();
        });
        return filtered;
    }
};

} // namespace

TEST(RestartCoordinator, OrdinaryQuitsPassUnchanged)
{
    Fixture f;
    for (TerminationReply reply : {TerminationReply::now, TerminationReply::cancel, TerminationReply::later})
        EXPECT_EQ(f.coordinator.didDecideTermination(reply), reply);
    // Starts as false so that true can come only from the reply callback.
    bool answer = false;
    f.coordinator.replyToTermination(true, [&](bool proceed) { answer = proceed; });
    EXPECT_TRUE(answer);
    f.coordinator.applicationWillTerminate();
    EXPECT_EQ(f.helpers.started, 0);
    EXPECT_EQ(f.coordinator.phase(), Phase::idle);
    EXPECT_TRUE(f.reported.isEmpty());
}

TEST(RestartCoordinator, AcceptedQuitArmsTheHelperOnceTerminationBegins)
{
    Fixture f;
    EXPECT_EQ(f.restartAnswered(TerminationReply::now, [&] {
        EXPECT_EQ(f.coordinator.phase(), Phase::prepared);
        f.coordinator.applicationWillTerminate();
        // The second call must not arm again: `armed` is still 1 below.
        f.coordinator.applicationWillTerminate();
    }),
              TerminationReply::now);
    EXPECT_EQ(f.coordinator.phase(), Phase::terminating);
    EXPECT_EQ(f.helpers.armed, 1);
    EXPECT_EQ(f.helpers.cancelled, 0);
    // With `cancelled` at 0, this shows that the coordinator lets go of an armed helper without
    // cancelling it.
    EXPECT_FALSE(f.coordinator.holdsHelper());
}

TEST(RestartCoordinator, AgreedQuitThatDoesNotHappenCancelsTheRestart)
{
    Fixture f;
    // No follow-up is passed, so the callback returns without termination having begun. The
    // coordinator must then undo the request: one helper cancelled, none armed, phase back to
    // idle.
    EXPECT_EQ(f.restartAnswered(TerminationReply::now), TerminationReply::now);
    EXPECT_EQ(f.coordinator.phase(), Phase::idle);
    EXPECT_EQ(f.helpers.cancelled, 1);
    EXPECT_EQ(f.helpers.armed, 0);
}

TEST(RestartCoordinator, RefusedQuitCancelsAndArmsNothing)
{
    Fixture f;
    // Termination is begun despite the refusal, to show that a leftover request cannot arm
    // anything. The factory is not even asked, since a refused quit needs no helper.
    EXPECT_EQ(f.restartAnswered(TerminationReply::cancel, [&] { f.coordinator.applicationWillTerminate(); }),
              TerminationReply::cancel);
    EXPECT_EQ(f.coordinator.phase(), Phase::idle);
    EXPECT_EQ(f.helpers.started, 0);
    EXPECT_EQ(f.helpers.armed, 0);
    EXPECT_TRUE(f.reported.isEmpty());
}

TEST(RestartCoordinator, AHelperThatCannotStartTurnsTheQuitIntoARefusal)
{
    struct Case {
        const char *name;
        bool startFails;
        bool ready;
    };
    // The two ways to have no usable helper: the factory returns null with an error, or it returns
    // a helper whose readiness check fails. Both must turn `now` into `cancel` and report once.
    for (const Case &c : {Case{"start fails", true, true}, Case{"not ready", false, false}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.startFails)
            f.startFailure = RestartHelperError{RestartHelperError::Kind::startupTimedOut, {}, 0};
        f.helpers.ready = c.ready;
        bool terminated = false;
        EXPECT_EQ(f.restartAnswered(TerminationReply::now, [&] { terminated = true; }), TerminationReply::cancel);
        EXPECT_EQ(f.coordinator.phase(), Phase::idle);
        EXPECT_EQ(f.reported.size(), 1);
        EXPECT_EQ(f.helpers.armed, 0);
        // The user can ask again.
        f.startFailure.reset();
        f.helpers.ready = true;
        EXPECT_EQ(f.restartAnswered(TerminationReply::now), TerminationReply::now);
    }
}

TEST(RestartCoordinator, DeferredQuitStartsItsHelperWhenSettled)
{
    Fixture f;
    EXPECT_EQ(f.restartAnswered(TerminationReply::later), TerminationReply::later);
    EXPECT_EQ(f.coordinator.phase(), Phase::waitingForTerminationReply);
    EXPECT_EQ(f.helpers.started, 0);
    f.coordinator.requestRestart([] { ADD_FAILURE() << "a second request must not quit"; });
    // A repeated quit answered later again holds no helper.
    EXPECT_EQ(f.coordinator.didDecideTermination(TerminationReply::later), TerminationReply::later);

    // Optional, so a reply callback that is not called differs from one that is called with false.
    std::optional<bool> answer;
    f.coordinator.replyToTermination(true, [&](bool proceed) {
        answer = proceed;
        f.coordinator.applicationWillTerminate();
    });
    EXPECT_EQ(answer, true);
    EXPECT_EQ(f.helpers.started, 1);
    EXPECT_EQ(f.helpers.armed, 1);
    EXPECT_EQ(f.coordinator.phase(), Phase::terminating);
}

TEST(RestartCoordinator, DeferredQuitSettledWithAFailingHelperStays)
{
    Fixture f;
    f.restartAnswered(TerminationReply::later);
    // Set after the deferral, so the refusal shows that readiness is looked at when the quit is
    // settled: true goes in and false comes out.
    f.helpers.ready = false;
    std::optional<bool> answer;
    f.coordinator.replyToTermination(true, [&](bool proceed) { answer = proceed; });
    EXPECT_EQ(answer, false);
    EXPECT_EQ(f.coordinator.phase(), Phase::idle);
    EXPECT_EQ(f.reported.size(), 1);
}

TEST(RestartCoordinator, DeferredQuitSettledButNotCarriedOutCancels)
{
    Fixture f;
    f.restartAnswered(TerminationReply::later);
    // The reply is taken but termination does not begin, so the helper started for it is cancelled
    // once the callback returns.
    f.coordinator.replyToTermination(true, [](bool) {});
    EXPECT_EQ(f.coordinator.phase(), Phase::idle);
    EXPECT_EQ(f.helpers.cancelled, 1);
}

TEST(RestartCoordinator, PreparedHelperDroppedWhenTheAnswerBecomesLater)
{
    Fixture f;
    f.coordinator.requestRestart([&] {
        // The first answer prepares a helper, the second makes the quit wait for an unknown time.
        // The helper is cancelled at once, and the request itself stays alive in the waiting
        // phase.
        EXPECT_EQ(f.coordinator.didDecideTermination(TerminationReply::now), TerminationReply::now);
        EXPECT_EQ(f.coordinator.didDecideTermination(TerminationReply::later), TerminationReply::later);
        EXPECT_FALSE(f.coordinator.holdsHelper());
    });
    EXPECT_EQ(f.helpers.cancelled, 1);
    EXPECT_EQ(f.coordinator.phase(), Phase::waitingForTerminationReply);
}

TEST(RestartCoordinator, ArmingThatFailsIsReportedAndTheAppStillQuits)
{
    Fixture f;
    f.helpers.armFails = true;
    f.restartAnswered(TerminationReply::now, [&] { f.coordinator.applicationWillTerminate(); });
    // By this time the quit can no longer be refused, so the failed arm leads to a cancel and a
    // report while the phase still moves on.
    EXPECT_EQ(f.coordinator.phase(), Phase::terminating);
    EXPECT_EQ(f.helpers.cancelled, 1);
    EXPECT_EQ(f.reported, QList<RestartHelperError::Kind>{RestartHelperError::Kind::system});
}

TEST(RestartCoordinator, RealHelperThatNeverAnswersIsRefusedLoggedAndAlertedLater)
{
    zelm::VirtualScheduler scheduler;
    SteppingClock clock(500ms);
    int alerts = 0;
    OnboardingRestartCoordinator coordinator(
        [&clock] {
            // `exec` replaces the shell with sleep, so there is a single process to stop and its
            // output stays open without a byte being written.
            const zelm::OnboardingRelauncher::Command hangs{
                QByteArrayLiteral("/bin/sh"), {QByteArrayLiteral("sh"), QByteArrayLiteral("-c"), QByteArrayLiteral("exec sleep 30")}};
            zelm::OnboardingRelauncher::Started started =
                zelm::OnboardingRelauncher::start(hangs, clock, OnboardingRestartCoordinator::startupTimeout);
            return OnboardingRestartCoordinator::Prepared{std::move(started.relauncher), started.error};
        },
        OnboardingRestartCoordinator::defaultReporter(scheduler, [&alerts] { ++alerts; }));
    TerminationReply filtered = TerminationReply::now;
    coordinator.requestRestart([&] {
        filtered = coordinator.didDecideTermination(TerminationReply::now);
        EXPECT_EQ(alerts, 0) << "the alert waits until the quit callback has returned";
    });
    EXPECT_EQ(filtered, TerminationReply::cancel);
    EXPECT_EQ(coordinator.phase(), Phase::idle);
    // The reporter hands the alert to the scheduler, so it stays pending until the due work is run
    // here, after requestRestart has returned.
    scheduler.runDue();
    EXPECT_EQ(alerts, 1);
}

// A restart for the onboarding through the app's one quit path: the real
// restart coordinator and sheet presentation behind their quit adapters,
// over a helper whose readiness the test decides.
#include "LifecycleTestSupport.h"

#include "app/lifecycle/OnboardingSheetQuitAdapter.h"
#include "desktop/quit/QuitController.h"
#include "app/lifecycle/RestartQuitAdapter.h"
#include "permissions/restart/OnboardingRestartCoordinator.h"
#include "permissions/restart/OnboardingSheetPresentation.h"

#include <gtest/gtest.h>

#include <deque>

using namespace std::chrono_literals;

namespace zelm::app {
namespace {

using permissions::OnboardingRestartCoordinator;
using permissions::OnboardingSheetPresentation;

// A restart request runs in a loop: the coordinator's terminate callback asks the QuitController
// to quit, and the controller reaches back to the coordinator through RestartQuitAdapter and to
// the sheet through OnboardingSheetQuitAdapter. Questions on the way are answered from a queue
// that the test fills beforehand. The helper is started only after the questions and the upload
// drain are over, so a refused quit leaves none behind. Counters for helpers and terminations,
// together with both state machines' phases, show how far a request came.
class AnsweringAlerts final : public desktop::QuitAlertPresenter {
public:
    int run(const desktop::QuitAlert &) override
    {
        ++shown;
        // With no answer queued the alert counts as dismissed, so an unexpected question cancels
        // the quit instead of letting it through.
        if (answers.empty())
            return -1;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void dismiss() override {}
    std::deque<int> answers;
    int shown = 0;
};

// Kept outside the helper because the coordinator owns the helper through a unique_ptr; the counts
// must outlive it.
struct RelaunchLog {
    int started = 0;
    int armed = 0;
    int cancelled = 0;
    bool startFails = false;
};

// Ready at once and never failing to arm: an empty optional means no error. A failed start is
// played by the factory in the fixture instead.
class CountingRelaunch final : public OnboardingRestartHelper {
public:
    explicit CountingRelaunch(RelaunchLog &log) : m_log(log) {}
    std::optional<RestartHelperError> checkIsReady() override { return std::nullopt; }
    std::optional<RestartHelperError> arm() override
    {
        ++m_log.armed;
        return std::nullopt;
    }
    void cancel() override { ++m_log.cancelled; }

private:
    RelaunchLog &m_log;
};

class RestartThroughQuitTest : public ::testing::Test {
protected:
    RestartThroughQuitTest()
    {
        // The sheet's visibility is the plain flag onboardingShown, read and written through these
        // two callbacks. Reporting didAppear with the current ID then tells the presentation that
        // its sheet is on screen.
        presentation.attach({[this] { return onboardingShown; }, [this](bool shown) { onboardingShown = shown; }});
        presentation.didAppear(presentation.presentationID());
        desktop::QuitController::Dependencies deps;
        deps.scheduler = &scheduler;
        deps.recording = &recording;
        deps.uploads = &uploads;
        deps.onboardingSheet = &sheetQuit;
        deps.restart = &restartQuit;
        deps.alerts = &alerts;
        deps.terminate = [this] { ++terminations; };
        controller = std::make_unique<desktop::QuitController>(std::move(deps));
        // This closes the loop. The callback uses controller when it is called, so no restart may
        // be requested once the controller is gone.
        coordinator.setTerminate([this] { controller->requestQuit(desktop::QuitController::Source::restart); });
    }
    ~RestartThroughQuitTest() override
    {
        // The controller goes first, then the scheduler runs what is still due within a second
        // while the other members are alive for those callbacks.
        controller.reset();
        scheduler.advance(1s);
    }

    // The order of the members matters: the scheduler is destroyed last, relaunches and reported
    // outlive the coordinator that refers to them, and each adapter goes before the object it
    // wraps.
    VirtualScheduler scheduler;
    testing::FakeRecording recording;
    testing::FakeUploads uploads;
    AnsweringAlerts alerts;
    RelaunchLog relaunches;
    QStringList reported;
    bool onboardingShown = true;
    OnboardingSheetPresentation presentation;
    OnboardingRestartCoordinator coordinator{
        [this] {
            // Counted before the failure check, so started counts attempts, including those that
            // fail. The result holds either a helper or an error.
            ++relaunches.started;
            if (relaunches.startFails)
                return OnboardingRestartCoordinator::Prepared{
                    nullptr, RestartHelperError{RestartHelperError::Kind::startupTimedOut, {}, 0}};
            return OnboardingRestartCoordinator::Prepared{std::make_unique<CountingRelaunch>(relaunches), std::nullopt};
        },
        [this](const RestartHelperError &error) { reported << error.description(); }};
    RestartQuitAdapter restartQuit{coordinator};
    OnboardingSheetQuitAdapter sheetQuit{presentation};
    int terminations = 0;
    std::unique_ptr<desktop::QuitController> controller;
};

TEST_F(RestartThroughQuitTest, NothingPendingQuitsAndArmsTheRelaunchOnce)
{
    // The clock is never advanced, so with no recording and no uploads the whole path must finish
    // inside this call. The phase stays at terminating because the fake terminate returns.
    coordinator.requestRestart();
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(relaunches.armed, 1);
    EXPECT_EQ(coordinator.phase(), OnboardingRestartCoordinator::Phase::terminating);
    EXPECT_FALSE(onboardingShown) << "quitting turns the sheet's request off";
}

TEST_F(RestartThroughQuitTest, RefusedAtTheRecordingQuestionStaysWithoutRelaunch)
{
    recording.recording = true;
    alerts.answers = {1}; // Cancel
    coordinator.requestRestart();
    EXPECT_EQ(terminations, 0);
    // The question comes before the helper, so a refusal has nothing to cancel. Both state
    // machines must be back at idle.
    EXPECT_EQ(relaunches.started, 0);
    EXPECT_EQ(relaunches.armed, 0);
    EXPECT_EQ(controller->state(), desktop::QuitController::State::idle);
    EXPECT_EQ(coordinator.phase(), OnboardingRestartCoordinator::Phase::idle);
    EXPECT_TRUE(onboardingShown) << "the sheet stays for a refused quit";
}

TEST_F(RestartThroughQuitTest, AHelperThatCannotStartMakesItARefusalNotASilentQuit)
{
    relaunches.startFails = true;
    coordinator.requestRestart();
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(controller->state(), desktop::QuitController::State::idle);
    // The failure has to reach the user exactly once, as readable text, since the app stays open.
    EXPECT_EQ(reported, QStringList{QStringLiteral("The restart helper did not become ready in time.")});
    EXPECT_TRUE(onboardingShown);
}

TEST_F(RestartThroughQuitTest, WaitingForUploadsStartsTheHelperWhenTheyEnd)
{
    uploads.inFlight = 2;
    alerts.answers = {0}; // Wait & Quit
    coordinator.requestRestart();
    EXPECT_EQ(controller->state(), desktop::QuitController::State::draining);
    EXPECT_EQ(coordinator.phase(), OnboardingRestartCoordinator::Phase::waitingForTerminationReply);
    EXPECT_EQ(relaunches.started, 0) << "no helper is held while the uploads drain";
    // The uploads end two virtual seconds in, while the controller is already draining.
    scheduler.schedule(2s, [this] { uploads.inFlight = 0; });
    // Forty steps of 100 ms give at most 4 s, so the quit has about 2 s after the uploads end. If
    // it never comes, the loop still ends and the check below fails.
    for (int step = 0; step < 40 && terminations == 0; ++step)
        scheduler.advance(100ms);
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(relaunches.started, 1);
    EXPECT_EQ(relaunches.armed, 1);
    EXPECT_FALSE(onboardingShown);
}

} // namespace
} // namespace zelm::app

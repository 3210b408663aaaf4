// A quit Qt starts itself (a Quit event to the application, as the platform
// or the last-window rule sends) while a recording runs: it takes the quit
// controller's path, which asks about the recording, instead of ending the
// event loop past it.
#include "LifecycleTestSupport.h"

#include "app/lifecycle/PlatformQuitFilter.h"
#include "desktop/quit/QuitController.h"

#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

namespace zelm::app {
namespace {

class CountingQuitAlerts final : public desktop::QuitAlertPresenter {
public:
    int run(const desktop::QuitAlert &alert) override
    {
        messages << alert.message;
        return -1; // dismissed: the quit is cancelled
    }
    void dismiss() override {}
    QStringList messages;
};

TEST(PlatformQuitFilter, QtsOwnQuitAsksAboutTheRecordingAndIsCancelledWithIt)
{
    VirtualScheduler scheduler;
    testing::FakeRecording recording;
    recording.recording = true;
    CountingQuitAlerts alerts;
    int terminations = 0;
    desktop::QuitController::Dependencies deps;
    deps.scheduler = &scheduler;
    deps.recording = &recording;
    deps.alerts = &alerts;
    deps.terminate = [&] { ++terminations; };
    desktop::QuitController quit(std::move(deps));
    PlatformQuitFilter filter(quit);

    QEvent event(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
    EXPECT_FALSE(event.isAccepted()) << "the event loop would have ended";
    QCoreApplication::processEvents();

    ASSERT_EQ(alerts.messages.size(), 1);
    EXPECT_EQ(alerts.messages.front(), desktop::QuitController::recordingAlert().message);
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(quit.state(), desktop::QuitController::State::idle);
    EXPECT_TRUE(recording.recording);
}

} // namespace
} // namespace zelm::app

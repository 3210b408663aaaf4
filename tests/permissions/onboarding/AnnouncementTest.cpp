// What the onboarding page says to a screen reader, heard where Orca hears
// it: on the accessibility bus of a desktop whose screen reader is on (see
// with-screen-reader.sh), through Qt's own AT-SPI bridge.
#include "ScreenReaderListener.h"
#include "VirtualScheduler.h"
#include "Wait.h"

#include "permissions/onboarding/PermissionsOnboardingContent.h"


#include <gtest/gtest.h>

#include <chrono>

namespace zelm::permissions {
namespace {

using namespace std::chrono_literals;
using platform::PermissionStatus;
using C = PermissionCapability;

// A new step's status is spoken; the page's first appearance and a redraw
// that changes no status say nothing.
TEST(OnboardingAnnouncement, AStatusChangeReachesTheScreenReader)
{
    test::ScreenReaderListener listener;
    ASSERT_TRUE(listener.error().isEmpty()) << listener.error().toStdString();
    ASSERT_TRUE(listener.waitUntilHeard()) << "nothing reached the bus: run under with-screen-reader.sh";

    VirtualScheduler scheduler;
    PermissionsOnboardingContent::Inputs inputs;
    inputs.capability = C::microphone;
    inputs.statuses.insert(C::microphone, PermissionStatus::unknown);
    inputs.capabilities.assign(allPermissionCapabilities.begin(), allPermissionCapabilities.end());
    PermissionsOnboardingContent page(inputs, {}, {}, scheduler);
    page.show();
    ASSERT_TRUE(test::pumpUntil([&] { return page.isVisible(); }));
    page.setInputs(inputs);
    test::drainQueued();
    EXPECT_TRUE(listener.spoken().isEmpty()) << "the first appearance is not announced";

    inputs.capability = C::speechRecognition;
    page.setInputs(inputs);
    ASSERT_TRUE(test::pumpUntil([&] { return !listener.spoken().isEmpty(); }, 10s));
    EXPECT_EQ(listener.spoken(), QStringList{QStringLiteral("Set up Speech Recognition")});

    inputs.statuses.insert(C::speechRecognition, PermissionStatus::granted);
    page.setInputs(inputs);
    ASSERT_TRUE(test::pumpUntil([&] { return listener.spoken().size() == 2; }, 10s));
    EXPECT_EQ(listener.spoken().last(), QStringLiteral("Speech Recognition is enabled"));
    page.setInputs(inputs);
    test::drainQueued();
    EXPECT_EQ(listener.spoken().size(), 2) << "no change, nothing said";
}

} // namespace
} // namespace zelm::permissions

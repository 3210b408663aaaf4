// What the onboarding page says to a screen reader, heard where Orca hears
// it: on the accessibility bus of a desktop whose screen reader is on (see
// with-screen-reader.sh), through Qt's own AT-SPI bridge.
#include "ScreenReaderListener.h"
#include "VirtualScheduler.h"
#include "Wait.h"

#include "permissions/onboarding/PermissionsOnboardingContent.h"


#include <gtest/gtest.h>

#include <chrono>
#include <map>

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

// The progress column's steps as a screen reader finds them walking the
// window: one list item per step, labelled with its place and state, and
// only the current step selected; the selection moves with the step.
TEST(OnboardingAnnouncement, TheCurrentStepIsSelectedOnTheBus)
{
    test::ScreenReaderListener listener;
    ASSERT_TRUE(listener.error().isEmpty()) << listener.error().toStdString();
    ASSERT_TRUE(listener.waitUntilHeard()) << "nothing reached the bus: run under with-screen-reader.sh";

    VirtualScheduler scheduler;
    PermissionsOnboardingContent::Inputs inputs;
    inputs.capabilities.assign(allPermissionCapabilities.begin(), allPermissionCapabilities.end());
    inputs.capability = C::microphone;
    inputs.statuses.insert(C::accessibility, PermissionStatus::granted);
    PermissionsOnboardingContent page(inputs, {}, {}, scheduler);
    page.show();
    ASSERT_TRUE(test::pumpUntil([&] { return page.isVisible(); }));

    // The step rows on the bus: label to whether it is selected.
    const auto steps = [&] {
        std::map<QString, bool> found;
        for (const auto &node : listener.tree())
            if (node.role == QLatin1String("list item") && node.name.contains(QLatin1String(", step ")))
                found[node.name] = node.has(test::ScreenReaderListener::stateSelected);
        return found;
    };
    const auto selected = [](const std::map<QString, bool> &found) {
        QStringList out;
        for (const auto &[name, isSelected] : found)
            if (isSelected)
                out << name;
        return out;
    };
    std::map<QString, bool> found = steps();
    ASSERT_EQ(found.size(), inputs.capabilities.size());
    EXPECT_TRUE(found.count(QStringLiteral("Keyboard shortcuts, step 1, Accessibility, enabled")));
    EXPECT_EQ(selected(found), QStringList{QStringLiteral("Microphone, step 3, Microphone, not set up")});

    inputs.capability = C::speechRecognition;
    page.setInputs(inputs);
    test::drainQueued();
    found = steps();
    ASSERT_EQ(found.size(), inputs.capabilities.size());
    ASSERT_EQ(selected(found).size(), 1);
    EXPECT_TRUE(selected(found).first().startsWith(QLatin1String("Speech recognition, step 4, ")))
        << selected(found).first().toStdString();
}

} // namespace
} // namespace zelm::permissions

// The driver that turns recorder and badge into button states.
#include "desktop/tray/TrayUpdateDriver.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelm::test {
namespace {

// Every input of the driver, in the test's hands.
struct DriverInputs {
    TrayRecorderState state = TrayRecorderState::Idle;
    double duration = 0;
    std::function<void(int)> badge;
    // Each callback is the one the driver subscribed with; it is empty before start and again once
    // its subscription is cancelled.
    std::function<void()> stateChanged;
    std::function<void()> tick;
    int ticksScheduled = 0;
    int ticksCancelled = 0;
    int badgeNow = 0;
    std::vector<TrayButtonState> published;

    // The lambdas capture this, so the inputs must stay in place and outlive the driver, whose
    // ending subscriptions write back into them.
    std::unique_ptr<TrayUpdateDriver> make()
    {
        return std::make_unique<TrayUpdateDriver>(
            [this] { return state; }, [this] { return duration; },
            [this](std::function<void(int)> deliver) {
                badge = deliver;
                // The current count is delivered during the subscription itself, so the driver
                // must cope with a call before it holds the returned subscription.
                deliver(badgeNow);
                return TraySubscription([this] { badge = nullptr; });
            },
            [this](std::function<void()> action) {
                ++ticksScheduled;
                tick = action;
                return TraySubscription([this] {
                    ++ticksCancelled;
                    tick = nullptr;
                });
            },
            [this](const TrayButtonState &s) { published.push_back(s); },
            [this](std::function<void()> changed) {
                stateChanged = changed;
                return TraySubscription([this] { stateChanged = nullptr; });
            });
    }
    void setState(TrayRecorderState s)
    {
        // The state changes before the notification because the driver reads it back through its
        // getter. Before start, stateChanged is empty and calling it would throw.
        state = s;
        stateChanged();
    }
};

TrayButtonState button(std::optional<int> seconds, bool badge = false)
{
    return TrayButtonState{seconds, badge};
}

TEST(TrayUpdateDriver, PublishesOnlyRealChanges)
{
    DriverInputs in;
    in.badgeNow = 2;
    auto driver = in.make();
    EXPECT_TRUE(in.published.empty()) << "nothing before start";
    driver->start();
    // A second start must neither subscribe again nor publish a duplicate.
    driver->start();
    ASSERT_EQ(in.published, std::vector<TrayButtonState>{button(std::nullopt, true)});

    // The button carries only a yes or no for the badge: 2 and 5 both give true, and 0 gives the
    // next change.
    in.badge(2);
    in.badge(5);
    EXPECT_EQ(in.published.size(), 1u) << "a count still above zero is no change";
    in.badge(0);
    EXPECT_EQ(in.published.back(), button(std::nullopt, false));

    // Recording: a tick exists only while recording; seconds are truncated.
    in.duration = 64.99;
    in.setState(TrayRecorderState::Recording);
    EXPECT_EQ(in.published.back(), button(64));
    EXPECT_EQ(in.ticksScheduled, 1);
    // A notification without a change of state must not start a second tick.
    in.stateChanged();
    EXPECT_EQ(in.ticksScheduled, 1) << "one tick subscription at a time";
    const auto before = in.published.size();
    // 65.4 and 65.9 both truncate to 65, so the first tick publishes and the second finds nothing
    // new.
    in.duration = 65.4;
    in.tick();
    in.duration = 65.9;
    in.tick();
    EXPECT_EQ(in.published.size(), before + 1);
    EXPECT_EQ(in.published.back(), button(65));

    in.setState(TrayRecorderState::Paused);
    EXPECT_EQ(in.ticksCancelled, 1);
    EXPECT_FALSE(driver->isTicking());
    in.setState(TrayRecorderState::Idle);
    EXPECT_EQ(in.published.back(), button(std::nullopt));
}

TEST(TrayUpdateDriver, NonsenseDurationsShowZero)
{
    // Converting NaN or 1e300 to int is undefined in C++, so the driver has to settle on zero
    // before any conversion. Paused shows the duration without needing a tick.
    for (double duration : {-3.0, std::nan(""), 1e300}) {
        DriverInputs in;
        in.state = TrayRecorderState::Paused;
        in.duration = duration;
        auto driver = in.make();
        driver->start();
        EXPECT_EQ(in.published.back(), button(0)) << duration;
    }
}

TEST(TrayUpdateDriver, SubscriptionsEndWithTheDriver)
{
    DriverInputs in;
    in.state = TrayRecorderState::Recording;
    auto driver = in.make();
    driver->start();
    // Starting in the Recording state makes all three subscriptions live at once, so the checks
    // after the reset can't pass on a callback that was never set.
    ASSERT_TRUE(in.tick && in.badge && in.stateChanged);
    driver.reset();
    EXPECT_FALSE(in.tick);
    EXPECT_FALSE(in.badge);
    EXPECT_FALSE(in.stateChanged);
}

} // namespace
} // namespace zelm::test

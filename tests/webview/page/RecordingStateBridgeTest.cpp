// The recording-state driver and the tab's side of the bridge, over a fake
// recorder and fake tabs, in virtual time.
#include "webview/page/RecordingStateBridge.h"

#include "VirtualScheduler.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace zelm::webview {
namespace {

using namespace std::chrono_literals;
using State = RecordingStateBridgeDriver::State;

// The recorder and store as observable values: a change tells every watcher.
struct FakeRecorder {
    State state = State::idle;
    // In seconds, with fractions. Tests often assign it without calling changed(), as a running
    // clock would, so that the tick alone has to pick up the new value.
    double duration = 0;
    bool recovery = false;
    std::vector<std::function<void()>> watchers;

    void changed()
    {
        for (auto &w : watchers)
            w();
    }
    // Stores the state first, then notifies, so a watcher that reads the source sees the new
    // value.
    void set(State s)
    {
        state = s;
        changed();
    }
    // The callbacks read the fields at the time of the call instead of copying them now. The
    // recorder therefore has to outlive every bridge that uses this source.
    RecordingStateSource source()
    {
        return {[this] { return state; }, [this] { return duration; }, [this] { return recovery; }};
    }
};

// Shared by all tabs of a test, so one assignment makes one tab active and the others inactive. An
// empty value matches no tab.
struct FakeTabHost {
    std::optional<int> activeTab = 1;
};

class BridgeFakeTab : public RecordingStateBridgeHost {
public:
    BridgeFakeTab(int id, FakeTabHost &tabs) : id(id), tabs(tabs) {}
    bool hasWebViewAndTab() const override { return alive; }
    bool isActiveTab() const override { return tabs.activeTab == id; }
    bool windowVisible() const override { return visible; }
    void evaluate(const QString &script) override { scripts.push_back(script); }

    // Cuts the JSON out of each recorded script. The fixed head is removed in front and the four
    // characters "}));" at the end, and a script of any other shape fails the check.
    std::vector<QString> details() const
    {
        std::vector<QString> out;
        const QString head = QStringLiteral("window.dispatchEvent(new CustomEvent('zelm:native-recording-state',{detail:");
        for (const QString &s : scripts) {
            EXPECT_TRUE(s.startsWith(head) && s.endsWith(u"}));")) << s.toStdString();
            out.push_back(s.mid(head.size(), s.size() - head.size() - 4));
        }
        return out;
    }

    int id;
    FakeTabHost &tabs;
    bool alive = true;
    bool visible = true;
    std::vector<QString> scripts;
};

// The key order and the missing spaces matter, because the tests compare whole strings.
QString json(const char *state, int ms, bool recovery)
{
    return QStringLiteral("{\"state\":\"%1\",\"durationMs\":%2,\"recoveryAvailable\":%3}")
        .arg(QLatin1String(state))
        .arg(ms)
        .arg(recovery ? QStringLiteral("true") : QStringLiteral("false"));
}

TEST(RecordingStateJSON, ExactTextWithWholeSeconds)
{
    struct Case {
        State state;
        double seconds;
        bool recovery;
        QString text;
    };
    // Whole seconds are taken first, then turned into milliseconds: 12.9 gives 12 and so 12000,
    // and 0.999 gives 0. Converting NaN or infinity to an integer would be undefined, so both must
    // come out as 0.
    const std::vector<Case> cases = {
        {State::recording, 12.9, false, json("recording", 12000, false)},
        {State::paused, 0.999, true, json("paused", 0, true)},
        {State::idle, 0, false, json("idle", 0, false)},
        {State::recording, 5400, false, json("recording", 5400000, false)},
        // Not a duration the recorder reports, but never undefined behaviour.
        {State::recording, std::numeric_limits<double>::quiet_NaN(), false, json("recording", 0, false)},
        {State::recording, std::numeric_limits<double>::infinity(), false, json("recording", 0, false)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(recordingStateJSON(c.state, c.seconds, c.recovery), c.text) << c.seconds;
    EXPECT_EQ(recordingStateEventScript(json("idle", 0, false)),
              QStringLiteral("window.dispatchEvent(new CustomEvent('zelm:native-recording-state',{detail:") + json("idle", 0, false)
                  + QStringLiteral("}));"));
}

class RecordingStateBridgeTest : public ::testing::Test {
protected:
    // The watcher keeps a raw pointer to the bridge and is not removed with it. Once a bridge is
    // destroyed, the recorder must not notify again unless the watcher list has been cleared.
    std::unique_ptr<RecordingStateBridge> makeBridge(BridgeFakeTab &tab)
    {
        auto bridge = std::make_unique<RecordingStateBridge>(tab, recorder.source(), scheduler);
        RecordingStateBridge *raw = bridge.get();
        recorder.watchers.push_back([raw] { raw->observedValueChanged(); });
        return bridge;
    }
    void switchTab(int id)
    {
        tabs.activeTab = id;
        recorder.changed(); // the active tab is observed too
    }
    // The test's own bridges and tabs are gone by now. A minute of virtual time runs any timer
    // they left behind, which must not reach them.
    void TearDown() override { scheduler.advance(1min); }

    VirtualScheduler scheduler;
    FakeRecorder recorder;
    FakeTabHost tabs;
};

TEST_F(RecordingStateBridgeTest, RecordingSendsAtOnceThenOncePerSecondAsTheDurationGrows)
{
    BridgeFakeTab tab(1, tabs);
    auto bridge = makeBridge(tab);
    // Setup sends the current state during the call, without waiting for the scheduler. Later
    // changes are queued, which is why runDue() follows set().
    bridge->setupRecordingStateBridge();
    EXPECT_EQ(tab.details(), std::vector<QString>{json("idle", 0, false)});

    recorder.set(State::recording);
    scheduler.runDue();
    EXPECT_EQ(tab.details().back(), json("recording", 0, false));
    EXPECT_TRUE(bridge->driver()->isTicking());

    // The recorder's own clock runs in quarter seconds; the page sees whole ones.
    for (int quarter = 1; quarter <= 14; ++quarter) {
        // The watchers are not told, so the page learns of the growing duration through the tick
        // alone. Fourteen quarters make 3.5 seconds, with ticks at 1, 2 and 3 seconds, and the
        // last one reads 3.0.
        recorder.duration = quarter * 0.25;
        scheduler.advance(250ms);
    }
    const std::vector<QString> sent = tab.details();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_LE(sent.size(), 2u + 4u); // at most one per tick
    // Entry 0 is the idle state and entry 1 the start of the recording. From there on, no event
    // may repeat the one before it.
    for (std::size_t i = 2; i < sent.size(); ++i)
        EXPECT_NE(sent[i], sent[i - 1]);
    EXPECT_EQ(sent.back(), json("recording", 3000, false));
}

TEST_F(RecordingStateBridgeTest, PauseStopsTheTickAndResumeStartsANewOne)
{
    BridgeFakeTab tab(1, tabs);
    auto bridge = makeBridge(tab);
    bridge->setupRecordingStateBridge();
    recorder.set(State::recording);
    // The tick after the first second still reads a duration of 0, so there is nothing new to
    // send. The next one reads 2.4 and sends 2000.
    scheduler.advance(1s);
    recorder.duration = 2.4;
    scheduler.advance(1s);
    recorder.set(State::paused);
    scheduler.runDue();
    EXPECT_EQ(tab.details().back(), json("paused", 2000, false));
    EXPECT_FALSE(bridge->driver()->isTicking());
    const std::size_t count = tab.scripts.size();
    // Ten seconds would bring ten ticks if the old one were still running.
    scheduler.advance(10s);
    EXPECT_EQ(tab.scripts.size(), count);

    recorder.set(State::recording);
    scheduler.runDue();
    EXPECT_TRUE(bridge->driver()->isTicking());
    EXPECT_EQ(tab.details().back(), json("recording", 2000, false));
    // Again set without a notification, so the new value can reach the page only if resuming
    // started a new tick.
    recorder.duration = 3.1;
    scheduler.advance(1s);
    EXPECT_EQ(tab.details().back(), json("recording", 3000, false));
}

TEST_F(RecordingStateBridgeTest, OnlyTheActiveVisibleTabReceivesEvents)
{
    BridgeFakeTab first(1, tabs);
    BridgeFakeTab second(2, tabs);
    auto a = makeBridge(first);
    auto b = makeBridge(second);
    a->setupRecordingStateBridge();
    b->setupRecordingStateBridge();
    // Both bridges were set up, but the second tab is not active and gets nothing, not even the
    // initial state.
    EXPECT_EQ(first.scripts.size(), 1u);
    EXPECT_TRUE(second.scripts.empty());

    recorder.set(State::recording);
    recorder.duration = 4;
    scheduler.advance(1s);
    EXPECT_TRUE(second.scripts.empty());
    EXPECT_FALSE(b->driver()->isTicking());

    switchTab(2);
    scheduler.runDue();
    // The first event the second tab ever receives already holds the current state and duration,
    // so it needs no history of what it missed.
    EXPECT_EQ(second.details(), std::vector<QString>{json("recording", 4000, false)});
    EXPECT_FALSE(a->driver()->isTicking());
    // The first tab last received 4000 ms. While it is inactive the duration grows to 6 seconds
    // without it, and that difference is what makes it receive an event on its return.
    const std::size_t firstCount = first.scripts.size();
    recorder.duration = 6;
    scheduler.advance(2s);
    EXPECT_EQ(first.scripts.size(), firstCount);

    // Back to the first tab: it gets the state only because it differs from
    // what it last received.
    switchTab(1);
    scheduler.runDue();
    EXPECT_EQ(first.details().back(), json("recording", 6000, false));
}

TEST_F(RecordingStateBridgeTest, HiddenWindowSendsNothingAndRestoringSendsTheChange)
{
    BridgeFakeTab tab(1, tabs);
    auto bridge = makeBridge(tab);
    bridge->setupRecordingStateBridge();
    recorder.set(State::recording);
    scheduler.runDue();
    const std::size_t count = tab.scripts.size();

    tab.visible = false;
    // A refresh acts during the call, so the tick is gone on the next line without running the
    // scheduler.
    bridge->refreshRecordingStateBridge(); // the window's visibility changed
    EXPECT_FALSE(bridge->driver()->isTicking());
    recorder.duration = 7;
    scheduler.advance(3s);
    recorder.set(State::paused);
    scheduler.runDue();
    EXPECT_EQ(tab.scripts.size(), count);
    // This is the text the page last received, not the current state. It has to stay unchanged
    // while events are held back, or the comparison on restoring would find no difference.
    EXPECT_EQ(bridge->lastRecordingStateJSON(), json("recording", 0, false));

    tab.visible = true;
    bridge->refreshRecordingStateBridge();
    EXPECT_EQ(tab.details().back(), json("paused", 7000, false));
    // Unchanged since: restoring again sends nothing.
    tab.visible = false;
    bridge->refreshRecordingStateBridge();
    tab.visible = true;
    bridge->refreshRecordingStateBridge();
    // One event for all that happened while hidden, and none for the second round of hiding and
    // showing.
    EXPECT_EQ(tab.scripts.size(), count + 1);
}

TEST_F(RecordingStateBridgeTest, ReloadAndThePagesRequestResendTheSameState)
{
    BridgeFakeTab tab(1, tabs);
    auto bridge = makeBridge(tab);
    bridge->setupRecordingStateBridge();
    EXPECT_EQ(tab.scripts.size(), 1u);
    // A plain refresh compares with the last text sent and stays silent when it is equal.
    bridge->refreshRecordingStateBridge();
    EXPECT_EQ(tab.scripts.size(), 1u);

    RecordingStateBridgeDriver *driver = bridge->driver();
    // A reloaded page has lost what it was told, so setup sends again even though the state is the
    // same. The driver is kept, not replaced.
    bridge->setupRecordingStateBridge(); // a reload completes
    EXPECT_EQ(bridge->driver(), driver);
    EXPECT_EQ(tab.scripts.size(), 2u);

    bridge->resendRecordingState(); // getRecordingState
    EXPECT_EQ(tab.scripts.size(), 3u);
    // No tab has this number, so the tab is inactive. An explicit request skips the comparison
    // with the last text but not the check for the active tab.
    tabs.activeTab = 5;
    bridge->resendRecordingState();
    EXPECT_EQ(tab.scripts.size(), 3u);
    EXPECT_EQ(tab.details().back(), json("idle", 0, false));
}

TEST_F(RecordingStateBridgeTest, RecoveryFlagAloneSendsAnEvent)
{
    BridgeFakeTab tab(1, tabs);
    auto bridge = makeBridge(tab);
    bridge->setupRecordingStateBridge();
    // State and duration stay the same. The comparison covers the whole text, so the changed flag
    // is enough for a new event.
    recorder.recovery = true;
    recorder.changed();
    scheduler.runDue();
    EXPECT_EQ(tab.details(), (std::vector<QString>{json("idle", 0, false), json("idle", 0, true)}));
}

TEST_F(RecordingStateBridgeTest, RemovalStopsTheTickAndEverything)
{
    BridgeFakeTab tab(1, tabs);
    auto bridge = makeBridge(tab);
    bridge->setupRecordingStateBridge();
    recorder.set(State::recording);
    scheduler.runDue();
    bridge->prepareForRemoval();
    const std::size_t count = tab.scripts.size();
    recorder.duration = 9;
    // The watcher still calls the bridge, which exists but has been prepared for removal. Neither
    // this call nor the tick may send anything.
    recorder.set(State::paused);
    scheduler.advance(5s);
    EXPECT_EQ(tab.scripts.size(), count);
    // A bridge destroyed with a pass pending leaves nothing behind.
    BridgeFakeTab other(1, tabs);
    auto gone = makeBridge(other);
    gone->setupRecordingStateBridge();
    recorder.set(State::recording);
    // Cleared before the bridges are destroyed, because the watchers hold raw pointers to them.
    // The pass queued by the line above stays pending, and it runs after both are gone.
    recorder.watchers.clear();
    gone.reset();
    bridge.reset();
    scheduler.advance(5s);
}

// The driver alone, with a recording tick the test fires by hand.
class DriverTest : public ::testing::Test {
protected:
    std::unique_ptr<RecordingStateBridgeDriver> make()
    {
        // The driver gets its state, recovery flag and eligibility from the fixture's fields. The
        // tick starter sets no timer: it keeps the action for the test to call and hands back a
        // subscription whose cancellation clears the matching entry in liveTicks.
        return std::make_unique<RecordingStateBridgeDriver>(
            [this] { return state; }, [this] { ++recoveryReads; return false; }, [this] { return eligible; },
            [this](std::function<void()> action) {
                ++ticksStarted;
                tickActions.push_back(action);
                auto live = std::make_shared<bool>(true);
                liveTicks.push_back(live);
                return TickSubscription([live] { *live = false; });
            },
            [this] { ++updates; }, scheduler);
    }
    void TearDown() override { scheduler.advance(1min); }

    VirtualScheduler scheduler;
    State state = State::idle;
    bool eligible = true;
    int updates = 0;
    int recoveryReads = 0;
    int ticksStarted = 0;
    std::vector<std::function<void()>> tickActions;
    std::vector<std::shared_ptr<bool>> liveTicks;
};

TEST_F(DriverTest, StartTwiceObservesOnce)
{
    auto driver = make();
    driver->start();
    driver->start();
    // The first start runs one pass during the call. The second finds the driver running: no
    // further update, no second read of the recovery flag and no new generation.
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(recoveryReads, 1);
    EXPECT_EQ(driver->generation(), 1u);
    // Changes before the pass runs fold into one pass.
    driver->observedValueChanged();
    driver->observedValueChanged();
    scheduler.runDue();
    EXPECT_EQ(updates, 2);
}

TEST_F(DriverTest, StopThenStartIgnoresTheEarlierGenerationsCallbacks)
{
    state = State::recording;
    auto driver = make();
    driver->start();
    ASSERT_EQ(tickActions.size(), 1u);
    driver->observedValueChanged(); // pending under generation 1
    driver->stop();
    EXPECT_FALSE(*liveTicks[0]);
    // Starting and stopping both advance the generation: 1 after the first start, 2 after the
    // stop, 3 now. The pass queued under 1 no longer matches and is dropped when it runs.
    driver->start(); // generation 3, one pass
    EXPECT_EQ(updates, 2);
    scheduler.runDue();
    EXPECT_EQ(updates, 2);
    // A cancelled tick can still have a call on its way, so its action must check the generation
    // itself. The new tick's action, called below, does count.
    tickActions[0](); // a late firing of the old tick
    EXPECT_EQ(updates, 2);
    ASSERT_EQ(tickActions.size(), 2u);
    tickActions[1]();
    EXPECT_EQ(updates, 3);
    // Stopped: refresh, changes and ticks do nothing.
    driver->stop();
    driver->refresh();
    driver->observedValueChanged();
    // This action belongs to the latest start, but the stop since then has made it stale too.
    tickActions[1]();
    scheduler.runDue();
    EXPECT_EQ(updates, 3);
}

TEST_F(DriverTest, IneligibleConsumerGetsNoUpdatesAndNoTick)
{
    state = State::recording;
    eligible = false;
    auto driver = make();
    driver->start();
    EXPECT_EQ(updates, 0);
    EXPECT_EQ(ticksStarted, 0);
    // Changing the field tells the driver nothing. The refresh makes it look again, and it then
    // sends an update and starts the tick.
    eligible = true;
    driver->refresh();
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(ticksStarted, 1);
    driver->refresh(); // the running tick is kept
    EXPECT_EQ(ticksStarted, 1);
}

TEST(RepeatingTick, FiresEverySecondUntilCancelled)
{
    VirtualScheduler scheduler;
    int fired = 0;
    auto schedule = RecordingStateBridgeDriver::repeatingTick(scheduler);
    TickSubscription tick = schedule([&] { ++fired; });
    scheduler.advance(999ms);
    EXPECT_EQ(fired, 0);
    // Together with the 999 ms before, this makes exactly three seconds, so the firings at 1, 2
    // and 3 seconds are all included.
    scheduler.advance(2001ms);
    EXPECT_EQ(fired, 3);
    tick.cancel();
    scheduler.advance(5s);
    EXPECT_EQ(fired, 3);
    // An action that cancels its own tick.
    std::optional<TickSubscription> self;
    int once = 0;
    // The action runs from the scheduler, after the assignment, so the optional is filled by then.
    // Resetting it destroys the subscription while its own action is running, which must end the
    // repetition without queueing another firing.
    self = schedule([&] {
        ++once;
        self.reset();
    });
    scheduler.advance(5s);
    EXPECT_EQ(once, 1);
    // Neither the cancelled tick nor the one that ended itself may leave a timer in the queue.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

} // namespace
} // namespace zelm::webview

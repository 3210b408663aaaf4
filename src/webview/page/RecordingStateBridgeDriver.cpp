/*
 * Decides when the recording state is due to be reported, and supplies the repeating tick used
 * while recording goes on. start(), refresh(), a tick and a queued pass all lead to update(),
 * which keeps the tick only while recording and eligible. m_generation rises when a run starts and
 * on every stop(), so ticks and passes left from an earlier run can tell that they are stale.
 */
#include "webview/page/RecordingStateBridgeDriver.h"

#include "core/Logger.h"
#include "core/Safely.h"

namespace zelm::webview {

namespace {
const Logger logger("webview-tab");
} // namespace

TickSubscription &TickSubscription::operator=(TickSubscription &&other) noexcept
{
    if (this != &other) {
        // The tick held so far is stopped before the other is taken over. Without the self-check
        // above, assigning a subscription to itself would cancel it.
        cancel();
        m_cancel = std::exchange(other.m_cancel, {});
    }
    return *this;
}

void TickSubscription::cancel()
{
    // m_cancel is emptied before the call, so a second or nested cancel() finds nothing to run.
    if (auto fn = std::exchange(m_cancel, {}))
        fn();
}

RecordingStateBridgeDriver::ScheduleTick RecordingStateBridgeDriver::repeatingTick(Scheduler &scheduler,
                                                                                   Duration interval)
{
    return [&scheduler, interval](std::function<void()> action) {
        struct Tick {
            Scheduler *scheduler;
            Duration interval;
            std::function<void()> action;
            TimerId timer = 0;
            bool cancelled = false;
        };
        auto tick = std::make_shared<Tick>(Tick{&scheduler, interval, std::move(action)});
        // Each firing re-arms first, so an action that cancels stops it.
        auto arm = std::make_shared<std::function<void()>>();
        // Between firings only the returned subscription keeps tick and arm alive. The closures
        // hold them weakly, and a firing that finds either gone ends without arming again.
        std::weak_ptr<Tick> weakTick = tick;
        std::weak_ptr<std::function<void()>> weakArm = arm;
        *arm = [weakTick, weakArm] {
            auto t = weakTick.lock();
            auto again = weakArm.lock();
            if (!t || !again || t->cancelled)
                return;
            t->timer = t->scheduler->schedule(t->interval, [weakTick, weakArm] {
                auto t2 = weakTick.lock();
                auto again2 = weakArm.lock();
                if (!t2 || !again2 || t2->cancelled)
                    return;
                // This timer is spent, so its id is cleared before the next one is stored; the
                // cancel closure takes 0 to mean that nothing is pending.
                t2->timer = 0;
                (*again2)();
                auto action = t2->action; // may cancel the tick
                callSafely(logger, "recording-state tick", action);
            });
        };
        (*arm)();
        return TickSubscription([tick, arm] {
            tick->cancelled = true;
            if (tick->timer != 0)
                tick->scheduler->cancel(std::exchange(tick->timer, 0));
            *arm = nullptr; // breaks the cycle through the closures
        });
    };
}

RecordingStateBridgeDriver::RecordingStateBridgeDriver(std::function<State()> recordingState,
                                                       std::function<bool()> recoveryAvailable,
                                                       std::function<bool()> shouldPublish, ScheduleTick scheduleTick,
                                                       std::function<void()> onUpdate, Scheduler &scheduler)
    : m_recordingState(std::move(recordingState))
    , m_recoveryAvailable(std::move(recoveryAvailable))
    , m_shouldPublish(std::move(shouldPublish))
    , m_scheduleTick(scheduleTick ? std::move(scheduleTick) : repeatingTick(scheduler))
    , m_onUpdate(std::move(onUpdate))
    , m_scheduler(scheduler)
    , m_self(std::make_shared<RecordingStateBridgeDriver *>(this))
{
}

RecordingStateBridgeDriver::~RecordingStateBridgeDriver()
{
    m_self.reset();
    m_tick.reset();
}

void RecordingStateBridgeDriver::start()
{
    if (m_isRunning)
        return;
    // The flag and the new generation must be in place before the pass, because a tick made in
    // update() captures the generation and checks it on each firing.
    m_isRunning = true;
    ++m_generation;
    observationPass();
}

void RecordingStateBridgeDriver::stop()
{
    m_isRunning = false;
    // The flag alone would not stop old work if start() follows soon. A pass queued in generation
    // 1 finds generation 3 after a stop and a start, and quits although m_isRunning is true again.
    ++m_generation;
    m_tick.reset();
}

void RecordingStateBridgeDriver::refresh()
{
    if (m_isRunning)
        update(m_recordingState(), m_shouldPublish());
}

void RecordingStateBridgeDriver::observedValueChanged()
{
    // A pass already pending for this generation reads the values when it runs, so it covers this
    // change too. A mark from an earlier generation does not block a new pass.
    if (!m_isRunning || m_pendingPass == m_generation)
        return;
    m_pendingPass = m_generation;
    std::weak_ptr<RecordingStateBridgeDriver *> weak = m_self;
    const std::uint64_t generation = m_generation;
    m_scheduler.schedule(Duration::zero(), [weak, generation] {
        auto self = weak.lock();
        if (!self)
            return;
        RecordingStateBridgeDriver *driver = *self;
        // Cleared before the pass, so that a change reported during it queues another. A mark set
        // by a newer run is left alone.
        if (driver->m_pendingPass == generation)
            driver->m_pendingPass.reset();
        if (!driver->m_isRunning || driver->m_generation != generation)
            return;
        callSafely(logger, "recording-state observation", [driver] { driver->observationPass(); });
    });
}

void RecordingStateBridgeDriver::observationPass()
{
    const State state = m_recordingState();
    const bool eligible = m_shouldPublish();
    (void)m_recoveryAvailable(); // read so that its changes count as observed
    update(state, eligible);
}

void RecordingStateBridgeDriver::update(State state, bool eligible)
{
    if (state == State::recording && eligible) {
        // A running tick is kept, since replacing it on every refresh would put off its next
        // firing each time.
        if (!m_tick) {
            std::weak_ptr<RecordingStateBridgeDriver *> weak = m_self;
            const std::uint64_t generation = m_generation;
            m_tick = m_scheduleTick([weak, generation] {
                auto self = weak.lock();
                if (self && (*self)->m_generation == generation)
                    (*self)->refresh();
            });
        }
        m_onUpdate();
        return;
    }
    // The tick ends first, then an eligible consumer still hears of the change to paused or idle.
    m_tick.reset();
    if (eligible)
        m_onUpdate();
}

} // namespace zelm::webview

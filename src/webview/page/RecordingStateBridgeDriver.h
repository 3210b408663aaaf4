#pragma once

#include "core/Clock.h"
#include "recording/capture/AudioRecorder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zelm::webview {

// A running tick; cancelling it, or destroying it, stops the tick.
class TickSubscription {
public:
    TickSubscription() = default;
    explicit TickSubscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    TickSubscription(TickSubscription &&other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) {}
    TickSubscription &operator=(TickSubscription &&other) noexcept;
    TickSubscription(const TickSubscription &) = delete;
    TickSubscription &operator=(const TickSubscription &) = delete;
    ~TickSubscription() { cancel(); }

    void cancel();

private:
    std::function<void()> m_cancel;
};

// Watches the recorder's state and a consumer's eligibility and calls
// `onUpdate` whenever either changes, and once a second while recording and
// eligible. Knows nothing of web views. Main thread.
//
// The watched values are observable elsewhere (recorder, tab host, recording
// store); whoever holds their signals calls `observedValueChanged()`. Like a
// one-shot observation, the first change after a pass schedules one new
// pass; further changes before it runs are folded into it.
class RecordingStateBridgeDriver {
public:
    using State = recording::AudioRecorder::State;
    using ScheduleTick = std::function<TickSubscription(std::function<void()> action)>;

    static constexpr Duration tickInterval = std::chrono::seconds(1);

    // An empty `scheduleTick` means the one-second repeating tick on `scheduler`.
    RecordingStateBridgeDriver(std::function<State()> recordingState, std::function<bool()> recoveryAvailable,
                               std::function<bool()> shouldPublish, ScheduleTick scheduleTick,
                               std::function<void()> onUpdate, Scheduler &scheduler = Scheduler::system());
    ~RecordingStateBridgeDriver();
    RecordingStateBridgeDriver(const RecordingStateBridgeDriver &) = delete;
    RecordingStateBridgeDriver &operator=(const RecordingStateBridgeDriver &) = delete;

    // A repeating tick on `scheduler`, first firing one interval from now.
    static ScheduleTick repeatingTick(Scheduler &scheduler, Duration interval = tickInterval);

    void start();
    void stop();
    void refresh();
    // One of the watched values changed.
    void observedValueChanged();

    bool isRunning() const { return m_isRunning; }
    std::uint64_t generation() const { return m_generation; }
    bool isTicking() const { return m_tick.has_value(); }

private:
    void observationPass();
    void update(State state, bool eligible);

    std::function<State()> m_recordingState;
    std::function<bool()> m_recoveryAvailable;
    std::function<bool()> m_shouldPublish;
    ScheduleTick m_scheduleTick;
    std::function<void()> m_onUpdate;
    Scheduler &m_scheduler;

    bool m_isRunning = false;
    std::uint64_t m_generation = 0;
    std::optional<TickSubscription> m_tick;
    // The generation whose change has a pass pending.
    std::optional<std::uint64_t> m_pendingPass;
    // Weakly held by the tick and pending passes.
    std::shared_ptr<RecordingStateBridgeDriver *> m_self;
};

} // namespace zelm::webview

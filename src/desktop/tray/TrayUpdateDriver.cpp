/*
 * Merges the polled recorder with pushed badge counts into one button state and calls back when
 * that state differs from the last one. start() subscribes to badge counts and recorder changes,
 * then looks at the recorder once itself. observeRecordingState() turns the periodic tick on or
 * off, and badge, tick and state events all end in publishIfChanged(), which reads the recorder
 * afresh.
 */
#include "desktop/tray/TrayUpdateDriver.h"

#include "core/Logger.h"
#include "core/Safely.h"

#include <QPointer>

#include <cmath>

namespace zelm {

namespace {
const Logger logger("menu-bar");
}

TrayUpdateDriver::TrayUpdateDriver(std::function<TrayRecorderState()> recordingState,
                                         std::function<double()> recordingDuration,
                                         Publisher badgeCounts,
                                         TickScheduler scheduleTick,
                                         std::function<void(const TrayButtonState &)> onChange,
                                         ChangeSource recordingStateChanges,
                                         QObject *parent)
    : QObject(parent)
    , m_recordingState(std::move(recordingState))
    , m_recordingDuration(std::move(recordingDuration))
    , m_badgeCounts(std::move(badgeCounts))
    , m_scheduleTick(std::move(scheduleTick))
    , m_onChange(std::move(onChange))
    , m_recordingStateChanges(std::move(recordingStateChanges))
{
}

void TrayUpdateDriver::start()
{
    if (m_isRunning)
        return;
    m_isRunning = true;
    // The callbacks capture this number and do nothing once it no longer matches m_generation.
    const int generation = ++m_generation;
    QPointer<TrayUpdateDriver> self(this);
    m_badgeSubscription = m_badgeCounts([self, generation](int count) {
        if (!self || !self->m_isRunning || self->m_generation != generation)
            return;
        // Consecutive duplicates are dropped.
        if (self->m_lastBadgeDelivered == count)
            return;
        // Kept apart from m_badgeCount, which starts at 0: being optional, it lets a first
        // delivery of 0 through.
        self->m_lastBadgeDelivered = count;
        self->m_badgeCount = count;
        callSafely(logger, "badge count", [&] { self->publishIfChanged(); });
    });
    if (m_recordingStateChanges) {
        m_stateSubscription = m_recordingStateChanges([self, generation] {
            if (self)
                callSafely(logger, "recording state", [&] { self->observeRecordingState(generation); });
        });
    }
    observeRecordingState(generation);
}

void TrayUpdateDriver::observeRecordingState(int generation)
{
    if (!m_isRunning || m_generation != generation)
        return;
    const TrayRecorderState state = m_recordingState();
    if (state == TrayRecorderState::Recording) {
        // A repeated report of Recording keeps the running tick instead of scheduling a second
        // one.
        if (!m_tickSubscription) {
            QPointer<TrayUpdateDriver> self(this);
            m_tickSubscription = m_scheduleTick([self, generation] {
                if (self && self->m_isRunning && self->m_generation == generation)
                    callSafely(logger, "recording tick", [&] { self->publishIfChanged(); });
            });
        }
    } else {
        // Only Recording ticks. In another state that is not Idle the duration is still read
        // below, but no longer periodically.
        m_tickSubscription.cancel();
    }
    publishIfChanged();
}

void TrayUpdateDriver::publishIfChanged()
{
    TrayButtonState state;
    if (m_recordingState() != TrayRecorderState::Idle) {
        // 61.9 gives 61, while NaN, -3 or 1e9 gives 0, so the cast to int cannot overflow.
        const double duration = m_recordingDuration();
        // A recorder that reports nonsense shows zero rather than overflowing.
        state.recordingSeconds = std::isfinite(duration) && duration > 0 && duration < 1e9
            ? static_cast<int>(std::trunc(duration))
            : 0;
    }
    // Only presence matters: a count going from 3 to 5 yields an equal state and no callback.
    state.hasBadge = m_badgeCount > 0;
    if (m_lastState && *m_lastState == state)
        return;
    // Stored before the callback, so a publish from inside it compares with the new state.
    m_lastState = state;
    m_onChange(state);
}

} // namespace zelm

#include "moc_TrayUpdateDriver.cpp"

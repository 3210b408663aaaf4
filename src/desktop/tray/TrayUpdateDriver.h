#pragma once

#include "desktop/tray/TrayButtonState.h"
#include "desktop/tray/TrayRecorderState.h"
#include "desktop/tray/TraySubscription.h"

#include <QObject>

#include <functional>
#include <optional>

namespace zelm {

// Turns the recorder's state and duration and the notification badge count
// into button states, handing on only real changes. Every input is injected,
// so it runs without a recorder, a notification manager or a real timer.
// Main thread.
class TrayUpdateDriver : public QObject {
    Q_OBJECT
public:
    // Delivers the current value on subscription and every later one.
    using Publisher = std::function<TraySubscription(std::function<void(int)>)>;
    // Calls the action whenever the observed value may have changed.
    using ChangeSource = std::function<TraySubscription(std::function<void()>)>;
    // Calls the action periodically until cancelled.
    using TickScheduler = std::function<TraySubscription(std::function<void()>)>;

    TrayUpdateDriver(std::function<TrayRecorderState()> recordingState,
                        std::function<double()> recordingDuration,
                        Publisher badgeCounts,
                        TickScheduler scheduleTick,
                        std::function<void(const TrayButtonState &)> onChange,
                        ChangeSource recordingStateChanges,
                        QObject *parent = nullptr);

    // Idempotent.
    void start();

    bool isRunning() const { return m_isRunning; }
    bool isTicking() const { return static_cast<bool>(m_tickSubscription); }
    const std::optional<TrayButtonState> &lastState() const { return m_lastState; }

private:
    void observeRecordingState(int generation);
    void publishIfChanged();

    std::function<TrayRecorderState()> m_recordingState;
    std::function<double()> m_recordingDuration;
    Publisher m_badgeCounts;
    TickScheduler m_scheduleTick;
    std::function<void(const TrayButtonState &)> m_onChange;
    ChangeSource m_recordingStateChanges;
    bool m_isRunning = false;
    int m_generation = 0;
    int m_badgeCount = 0;
    std::optional<int> m_lastBadgeDelivered;
    std::optional<TrayButtonState> m_lastState;
    TraySubscription m_badgeSubscription;
    TraySubscription m_tickSubscription;
    TraySubscription m_stateSubscription;
};

} // namespace zelm

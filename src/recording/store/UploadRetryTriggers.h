#pragma once

#include "core/Clock.h"
#include "core/TaskGuard.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace zelm::auth {
class NetworkMonitor;
}

namespace zelm::recording {

// What starts the automatic upload retries: a repeating timer while
// something waits for a retry, and the network coming back (after a pause,
// once the outage was timed). Main thread; nothing runs before start().
class UploadRetryTriggers : public QObject {
    Q_OBJECT
public:
    // Not hooks: the owning store's own methods, both given where it makes
    // its triggers (neither is optional).
    struct Callbacks {
        // Retries what is due (the store's; not optional).
        std::function<void()> retryAll;
        // The network came back after being away since `disconnectedAt`
        // (the store's; not optional).
        std::function<void(MonotonicTime disconnectedAt, MonotonicTime reconnectedAt)> outageEnded;
    };

    // `network` may be null: only the timer runs.
    UploadRetryTriggers(Scheduler &scheduler, auth::NetworkMonitor *network, Duration retryInterval,
                        Duration restartDelay, Callbacks callbacks, QObject *parent = nullptr);
    ~UploadRetryTriggers() override;

    void start();
    // Whether a recording waits for the repeating retry. The timer runs only
    // while one does: an empty queue would wake the app for nothing.
    void setRetryWanted(bool wanted);

private:
    void armTimer();
    QCoro::Task<void> connectivityChanged();

    Scheduler &m_scheduler;
    auth::NetworkMonitor *m_network;
    Duration m_retryInterval;
    Duration m_restartDelay;
    Callbacks m_callbacks;
    TimerId m_timer = 0;
    bool m_started = false;
    bool m_retryWanted = false;
    std::optional<MonotonicTime> m_disconnectedAt;
    TaskGuard m_guard;
};

} // namespace zelm::recording

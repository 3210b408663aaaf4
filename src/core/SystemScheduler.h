#pragma once

#include "core/Clock.h"

#include <QObject>

#include <memory>
#include <unordered_map>

class QTimer;

namespace zelm {

// Real time on Qt timers of the thread that owns it.
class SystemScheduler final : public QObject, public Scheduler {
    Q_OBJECT
public:
    explicit SystemScheduler(QObject *parent = nullptr);
    ~SystemScheduler() override;

    MonotonicTime now() const override;
    WallTime wallNow() const override;
    TimerId schedule(Duration delay, std::function<void()> fn) override;
    void cancel(TimerId id) override;

private:
    TimerId m_next = 1;
    std::unordered_map<TimerId, QTimer *> m_timers;
};

} // namespace zelm

#pragma once

#include <QString>

#include <memory>

namespace zelm::desktop {

// Holds back the end of the session (shutdown, sleep) briefly while queued
// uploads drain before quitting. Main thread.
class QuitInhibitor {
public:
    // Released when destroyed.
    class Lock {
    public:
        virtual ~Lock() = default;
    };

    virtual ~QuitInhibitor() = default;
    // Null when none could be taken; the drain goes on without it.
    virtual std::unique_ptr<Lock> take(const QString &why) = 0;

    class None;
};

class QuitInhibitor::None final : public QuitInhibitor {
public:
    std::unique_ptr<Lock> take(const QString &) override { return nullptr; }
};

} // namespace zelm::desktop

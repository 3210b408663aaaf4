#pragma once

#include "core/Coro.h"
#include "core/TaskGuard.h"

#include <QObject>

#include <QCoro/QCoroTask>

namespace zelm::auth {

// The process-wide counter of web sessions (the web views' shared cookie
// store). Work for the web views captures `current()` when it starts and
// checks it after every wait; resetting the web views bumps it, which makes
// every captured value stale at once. A stale value is reported as
// zelm::Cancelled, so callers treat it like a cancelled task. Main thread.
class WebSessionGeneration : public QObject {
    Q_OBJECT
    Q_PROPERTY(quint64 current READ current NOTIFY changed)
    Q_PROPERTY(int cookieWrites READ cookieWrites NOTIFY cookieWritesChanged)

public:
    using Value = quint64;

    WebSessionGeneration() = default;
    WebSessionGeneration(const WebSessionGeneration &) = delete;
    WebSessionGeneration &operator=(const WebSessionGeneration &) = delete;

    // The ServiceRoot instance.
    static WebSessionGeneration &shared();

    Value current() const { return m_value; }
    // Only the tab host resets the web views, and so only it calls this.
    void bump();

    // Throws Cancelled when `task` is cancelled or `generation` is no longer
    // the current one.
    void check(Value generation, const CancellationToken &task = {}) const;
    // `check` on the main thread: a caller on another thread resumes there.
    QCoro::Task<void> ready(Value generation, CancellationToken task = {});

    // Brackets one cookie-injection pass. `beginCookieWrite` checks first
    // and counts nothing when the check fails, so only a successful begin
    // is followed by `endCookieWrite`.
    void beginCookieWrite(Value expected, const CancellationToken &task = {});
    void endCookieWrite();
    // Cookie-injection passes begun and not yet ended.
    int cookieWrites() const { return m_cookieWrites; }

Q_SIGNALS:
    // Stands in for the interface's observation of `current`.
    void changed(quint64 generation);
    void cookieWritesChanged(int cookieWrites);

private:
    Value m_value = 0;
    int m_cookieWrites = 0;
    TaskGuard m_guard;
};

} // namespace zelm::auth

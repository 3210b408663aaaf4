#pragma once

#include "auth/recovery/AnalyticsSink.h"
#include "auth/recovery/SessionExpiryGate.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>

namespace zelm {
class Scheduler;
}

namespace zelm::auth {

// The two flags that tie the backend client's authentication to the rest of
// the app: `isSynced` (the client holds an authenticated session; set by the
// root view after sign-in and restore, cleared at sign-out) and
// `sessionExpired` (a terminal expiry was reported and waits for the root
// view, which clears it and feeds the coordinator a credential refusal).
// Main thread.
class ConvexAuthState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSynced READ isSynced WRITE setIsSynced NOTIFY isSyncedChanged)
    Q_PROPERTY(bool sessionExpired READ sessionExpired WRITE setSessionExpired NOTIFY sessionExpiredChanged)
public:
    struct Dependencies {
        Scheduler *scheduler = nullptr; // monotonic time for the debounce
        AnalyticsSink analytics;
    };

    explicit ConvexAuthState(Dependencies dependencies, QObject *parent = nullptr);

    static ConvexAuthState &shared();

    // What the provider's refresh loop calls on a terminal failure, bound
    // to shared() at call time (main thread).
    static std::function<void(const QString &source, std::uint64_t authGeneration)> sessionExpiredReporter();

    bool isSynced() const { return m_isSynced; }
    void setIsSynced(bool synced);
    bool sessionExpired() const { return m_sessionExpired; }
    void setSessionExpired(bool expired);
    std::optional<std::uint64_t> sessionExpiredAuthGeneration() const { return m_sessionExpiredAuthGeneration; }
    void setSessionExpiredAuthGeneration(std::optional<std::uint64_t> generation);
    const SessionExpiryGate &expiryGate() const { return m_expiryGate; }

    // Sources: "token_refresh_terminal" (with the generation it ran under),
    // "debug_menu_simulate" (without). True when accepted; reports less than
    // a second after the last accepted one are suppressed.
    bool reportSessionExpired(const QString &source, std::optional<std::uint64_t> authGeneration);

Q_SIGNALS:
    void isSyncedChanged(bool synced);
    void sessionExpiredChanged(bool expired);
    void sessionExpiredAuthGenerationChanged();
    void expiryGateChanged();

private:
    Dependencies m_deps;
    bool m_isSynced = false;
    bool m_sessionExpired = false;
    std::optional<std::uint64_t> m_sessionExpiredAuthGeneration;
    SessionExpiryGate m_expiryGate;
};

} // namespace zelm::auth

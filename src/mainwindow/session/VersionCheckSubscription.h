#pragma once

#include "backend/api/DesktopVersionCheckCheckVersionResult.h"
#include "backend/realtime/ClientError.h"
#include "backend/realtime/Subscription.h"
#include "core/Clock.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zelm::mainwindow {

class RootServices;

// The value of the backend's version check.
using DesktopVersionCheckResult = api::DesktopVersionCheckCheckVersionResult;

// The live version check with its back-off: every value is handed on; when
// the values end the check fails open and subscribes again after 2 s,
// doubling to 32 s, back to 2 s after an attempt that delivered a value.
// Destroying it ends the check. Main thread.
class VersionCheckSubscription {
public:
    static inline const QString functionPath = QStringLiteral("desktop/versionCheck:checkVersion");
    static constexpr int maxBackoffExponent = 5;

    // The caller's answers to this one check, not hooks; each is optional
    // (empty: nobody hears it).
    struct Callbacks {
        // Optional: each value of the check.
        std::function<void(const DesktopVersionCheckResult &)> onValue;
        // Optional: the values ended with an error (its description).
        std::function<void(const QString &error)> onError;
        // Optional: the values ended: fail open.
        std::function<void()> onEnded;
    };

    VersionCheckSubscription(RootServices &services, Callbacks callbacks);
    ~VersionCheckSubscription();
    VersionCheckSubscription(const VersionCheckSubscription &) = delete;
    VersionCheckSubscription &operator=(const VersionCheckSubscription &) = delete;

    void start();

private:
    void attempt();
    void ended(const std::optional<realtime::ClientError> &error);

    RootServices &m_services;
    Callbacks m_callbacks;
    int m_failures = 0;
    bool m_deliveredThisAttempt = false;
    realtime::Subscription m_subscription;
    ScopedTimer m_retry;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace zelm::mainwindow

#pragma once

#include "backend/api/DesktopVersionCheckCheckVersionResult.h"
#include "backend/realtime/ClientError.h"
#include "backend/realtime/Subscription.h"
#include "core/Clock.h"
#include "core/json/AnyCodable.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zelm::mainwindow {

class RootServices;

// The value of the backend's version check.
using DesktopVersionCheckResult = api::DesktopVersionCheckCheckVersionResult;

// The user's personal assistant as the backend reports it.
struct PersonalAssistantInfo {
    QString id; // "_id"
    QString name;
    std::optional<QString> customEmailAddress;

    // The custom address with its first character upper-cased when there
    // is one, else the name.
    QString displayName() const;
    // None for a value that is not such a record.
    static std::optional<PersonalAssistantInfo> decode(const AnyCodable &value);
};

// The live version check with its back-off: every value is handed on; when
// the values end the check fails open and subscribes again after 2 s,
// doubling to 32 s, back to 2 s after an attempt that delivered a value.
// Destroying it ends the check. Main thread.
class VersionCheckSubscription {
public:
    static inline const QString functionPath = QStringLiteral("desktop/versionCheck:checkVersion");
    static constexpr int maxBackoffExponent = 5;

    struct Callbacks {
        std::function<void(const DesktopVersionCheckResult &)> onValue;
        // The values ended with an error (its description).
        std::function<void(const QString &error)> onError;
        // The values ended: fail open.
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

// Reads the personal assistant once: the first value (or null), or the
// error. Destroying it drops the read. Main thread.
class AgentNameFetch {
public:
    static inline const QString functionPath = QStringLiteral("assistant/queries:getPersonalAssistant");

    struct Callbacks {
        std::function<void(const PersonalAssistantInfo &)> onInfo;
        std::function<void(const QString &error)> onError;
    };

    AgentNameFetch(RootServices &services, Callbacks callbacks);
    ~AgentNameFetch();
    AgentNameFetch(const AgentNameFetch &) = delete;
    AgentNameFetch &operator=(const AgentNameFetch &) = delete;

private:
    realtime::Subscription m_subscription;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace zelm::mainwindow

#pragma once

#include "backend/realtime/Subscription.h"
#include "mainwindow/session/PersonalAssistantInfo.h"

#include <QString>

#include <functional>
#include <memory>

namespace zelm::mainwindow {

class RootServices;

// Reads the personal assistant once: the first value (or null), or the
// error. Destroying it drops the read. Main thread.
class AgentNameFetch {
public:
    static inline const QString functionPath = QStringLiteral("assistant/queries:getPersonalAssistant");

    // The caller's answers to this one read, not hooks.
    struct Callbacks {
        // Optional: the assistant read; empty, nobody hears it.
        std::function<void(const PersonalAssistantInfo &)> onInfo;
        // Optional: why the read failed; empty, nobody hears it.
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

#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace zelm::mainwindow {

class AgentNameFetch;
class RootServices;

// The personal assistant's name and id as the user defaults cache them
// ("cachedAgentName" / "cachedAgentId"), refreshed from the backend after
// each sign-in. Main thread.
class AgentNameCache {
public:
    static inline const QString nameKey = QStringLiteral("cachedAgentName");
    static inline const QString idKey = QStringLiteral("cachedAgentId");
    static inline const QString defaultName = QStringLiteral("Zelm Assistant");

    // `onChanged` runs after a fetched name was stored.
    AgentNameCache(RootServices &services, std::function<void()> onChanged);
    ~AgentNameCache();

    QString name() const;
    QString id() const;
    // Reads the assistant once and stores its name and id; a fetch still
    // running is dropped.
    void fetch();

private:
    RootServices &m_services;
    std::function<void()> m_onChanged;
    std::unique_ptr<AgentNameFetch> m_fetch;
};

} // namespace zelm::mainwindow

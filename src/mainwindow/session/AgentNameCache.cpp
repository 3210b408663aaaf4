/*
 * Serves the name and id straight from the user defaults, so the last stored values are there
 * before any fetch answers. A fetch overwrites both and then notifies the owner. A failed fetch is
 * only logged and a null answer calls nothing, so in both cases the stored values stay.
 */
#include "mainwindow/session/AgentNameCache.h"

#include "core/UserDefaults.h"
#include "mainwindow/session/AgentNameFetch.h"
#include "mainwindow/session/RootServices.h"

namespace zelm::mainwindow {

AgentNameCache::AgentNameCache(RootServices &services, std::function<void()> onChanged)
    : m_services(services), m_onChanged(std::move(onChanged))
{
}

AgentNameCache::~AgentNameCache() = default;

QString AgentNameCache::name() const { return m_services.defaults().stringValue(nameKey, defaultName); }

QString AgentNameCache::id() const { return m_services.defaults().stringValue(idKey, QString()); }

void AgentNameCache::fetch()
{
    AgentNameFetch::Callbacks callbacks;
    callbacks.onInfo = [this](const PersonalAssistantInfo &info) {
        m_services.defaults().set(nameKey, info.displayName());
        m_services.defaults().set(idKey, info.id);
        if (m_onChanged)
            m_onChanged();
    };
    callbacks.onError = [this](const QString &error) {
        m_services.log(QStringLiteral("Failed to fetch agent name: ") + error, RootServices::LogLevel::Warn,
                       QStringLiteral("root"), {});
    };
    // Destroys the running fetch before the new one subscribes; the assignment alone would
    // construct the new one first.
    m_fetch.reset();
    m_fetch = std::make_unique<AgentNameFetch>(m_services, std::move(callbacks));
}

} // namespace zelm::mainwindow

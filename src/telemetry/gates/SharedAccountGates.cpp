/*
 * Builds one feature-flag client and the account gates on top of it, and plugs both into an
 * Analytics object. Start, identify and reset pass straight through to the gates, while the key
 * check goes to the client. Analytics receives plain pointers, so installing records the target
 * and destruction clears both pointers there again.
 */
#include "telemetry/gates/SharedAccountGates.h"

#include "core/Clock.h"
#include "core/ServiceRoot.h"
#include "platform/HttpClient.h"
#include "telemetry/gates/AccountFeatureGates.h"
#include "telemetry/gates/FeatureFlagGateClient.h"

namespace zelm::telemetry {

// The client is declared before the gates, so it exists when they are built on it and they are
// destroyed first.
SharedAccountGates::SharedAccountGates(platform::HttpClient &http, Scheduler &scheduler, const QUrl &endpoint,
                                       const QString &clientKey)
    : m_client(std::make_shared<FeatureFlagGateClient>(http, scheduler,
                                                       FeatureFlagGateClient::Config{endpoint, clientKey})),
      m_gates(std::make_unique<AccountFeatureGates>(m_client, scheduler))
{
}

SharedAccountGates::~SharedAccountGates()
{
    if (m_installedInto) {
        m_installedInto->setAccountGates(nullptr);
        m_installedInto->setFeatureFlagClient(nullptr);
    }
}

void SharedAccountGates::installShared()
{
    auto &shared = ServiceRoot::current().instance<SharedAccountGates>([] {
        // Asked for first, so analytics outlives the gates it points to.
        Analytics::shared();
        const auto config = FeatureFlagGateClient::buildConfig();
        return std::make_unique<SharedAccountGates>(platform::HttpClient::shared(), Scheduler::system(),
                                                    config.endpoint, config.clientKey);
    });
    shared.installInto(Analytics::shared());
}

void SharedAccountGates::installInto(Analytics &analytics)
{
    // Remembered for the destructor, which clears the pointers in this one target; the target must
    // therefore outlive this object.
    m_installedInto = &analytics;
    analytics.setAccountGates(this);
    analytics.setFeatureFlagClient(m_client.get());
}

bool SharedAccountGates::hasClientKey() const
{
    return m_client->hasClientKey();
}

bool SharedAccountGates::isStarted() const
{
    return m_gates->isStarted();
}

void SharedAccountGates::start()
{
    m_gates->start();
}

void SharedAccountGates::identify(const QString &accountID)
{
    m_gates->identify(accountID);
}

void SharedAccountGates::reset()
{
    m_gates->reset();
}

} // namespace zelm::telemetry

#pragma once

#include "telemetry/Analytics.h"

#include <memory>

namespace zelm {
class Scheduler;
}
namespace zelm::platform {
class HttpClient;
}

namespace zelm::telemetry {

class AccountFeatureGates;
class FeatureFlagGateClient;

// The process's account feature gates over the feature-flag client, as
// analytics drives them. Main thread.
class SharedAccountGates : public AccountGatesControl {
public:
    // The client's automatic updates and the gates' time-outs wait on
    // `scheduler`.
    SharedAccountGates(platform::HttpClient &http, Scheduler &scheduler, const QUrl &endpoint,
                       const QString &clientKey);
    ~SharedAccountGates() override;

    // Creates the shared gates and hands them, and the client that counts
    // product events, to Analytics::shared(). Called once from main.
    static void installShared();
    // Hands these gates and their client to `analytics`; undone when they
    // are destroyed.
    void installInto(Analytics &analytics);

    AccountFeatureGates &gates() { return *m_gates; }
    FeatureFlagGateClient &client() { return *m_client; }

    bool hasClientKey() const override;
    bool isStarted() const override;
    void start() override;
    void identify(const QString &accountID) override;
    void reset() override;

private:
    std::shared_ptr<FeatureFlagGateClient> m_client;
    std::unique_ptr<AccountFeatureGates> m_gates;
    Analytics *m_installedInto = nullptr;
};

} // namespace zelm::telemetry

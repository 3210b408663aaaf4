/*
 * Turns the system's reachability into satisfied or unsatisfied reports for one handler. A start
 * drops the earlier subscription, makes a new one and then reports the present state. The receiver
 * object's lifetime is the subscription.
 */
#include "auth/recovery/SystemNetworkPathSource.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"

#include <QObject>

namespace zelm::auth {

namespace {
const Logger logger("network");
} // namespace

SystemNetworkPathSource::SystemNetworkPathSource(platform::NetworkReachability &reachability)
    : m_reachability(&reachability)
{
}

SystemNetworkPathSource::~SystemNetworkPathSource() { cancel(); }

NetworkPathSource::Status SystemNetworkPathSource::statusFor(platform::Reachability reachability)
{
    using R = platform::Reachability;
    switch (reachability) {
    case R::disconnected:
    case R::local:
        return Status::Unsatisfied;
    case R::unknown:
    case R::site:
    case R::online:
        return Status::Satisfied;
    }
    return Status::Satisfied;
}

void SystemNetworkPathSource::start(Handler handler)
{
    cancel();
    if (!m_reachability->isKnown()) {
        // The flag outlives cancel(), so repeated starts log this notice once per object.
        if (!std::exchange(m_toldUnknown, true))
            logger.notice(QStringLiteral("No network information backend; treating the network as reachable"));
        return;
    }
    m_receiver = std::make_unique<QObject>();
    connectGuarded(m_reachability, &platform::NetworkReachability::changed, m_receiver.get(), logger,
                   "reachabilityChanged",
                   [handler](platform::Reachability reachability) { handler(statusFor(reachability)); });
    // The signal tells only of changes, so the present state is handed over here, before start()
    // returns.
    handler(statusFor(m_reachability->reachability()));
}

// Destroying the receiver drops its connection; without one this does nothing.
void SystemNetworkPathSource::cancel() { m_receiver.reset(); }

} // namespace zelm::auth

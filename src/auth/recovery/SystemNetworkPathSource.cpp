#include "auth/recovery/SystemNetworkPathSource.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"

#include <QObject>

#include <atomic>

namespace zelm::auth {

namespace {
const Logger logger("network");

QNetworkInformation *loadBackend()
{
    if (QNetworkInformation *loaded = QNetworkInformation::instance())
        return loaded;
    if (QNetworkInformation::loadDefaultBackend() ||
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return QNetworkInformation::instance();
    return nullptr;
}
} // namespace

SystemNetworkPathSource::SystemNetworkPathSource() = default;

SystemNetworkPathSource::~SystemNetworkPathSource() { cancel(); }

NetworkPathSource::Status SystemNetworkPathSource::statusFor(QNetworkInformation::Reachability reachability)
{
    using R = QNetworkInformation::Reachability;
    switch (reachability) {
    case R::Disconnected:
    case R::Local:
        return Status::Unsatisfied;
    case R::Unknown:
    case R::Site:
    case R::Online:
        return Status::Satisfied;
    }
    return Status::Satisfied;
}

void SystemNetworkPathSource::start(Handler handler)
{
    cancel();
    QNetworkInformation *info = loadBackend();
    if (!info || !info->supports(QNetworkInformation::Feature::Reachability)) {
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            logger.notice(QStringLiteral("No network information backend; treating the network as reachable"));
        return;
    }
    m_receiver = std::make_unique<QObject>();
    connectGuarded(info, &QNetworkInformation::reachabilityChanged, m_receiver.get(), logger,
                   "SystemNetworkPathSource::reachabilityChanged",
                   [handler](QNetworkInformation::Reachability reachability) { handler(statusFor(reachability)); });
    handler(statusFor(info->reachability()));
}

void SystemNetworkPathSource::cancel() { m_receiver.reset(); }

} // namespace zelm::auth

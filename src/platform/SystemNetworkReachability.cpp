/*
 * Reports network reachability from Qt's QNetworkInformation. The constructor looks for a backend
 * once and keeps it only if it supports reachability; m_info then decides what isKnown() and
 * reachability() answer. Later changes pass through fromQt() and go out as `changed`.
 */
#include "platform/SystemNetworkReachability.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/ServiceRoot.h"

namespace zelm::platform {

namespace {
const Logger logger("network");

QNetworkInformation *loadBackend()
{
    // The backend is shared by the whole process, so one that is already loaded is reused.
    if (QNetworkInformation *loaded = QNetworkInformation::instance())
        return loaded;
    if (QNetworkInformation::loadDefaultBackend() ||
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return QNetworkInformation::instance();
    return nullptr;
}
} // namespace

NetworkReachability &NetworkReachability::shared()
{
    return ServiceRoot::current().instance<NetworkReachability>(
        [] { return std::make_unique<SystemNetworkReachability>(); });
}

SystemNetworkReachability::SystemNetworkReachability(QObject *parent) : NetworkReachability(parent)
{
    QNetworkInformation *info = loadBackend();
    // A backend can load and still lack this feature. Returning here leaves m_info null and
    // connects no signal.
    if (!info || !info->supports(QNetworkInformation::Feature::Reachability))
        return;
    m_info = info;
    connectGuarded(info, &QNetworkInformation::reachabilityChanged, this, logger, "reachabilityChanged",
                   [this](QNetworkInformation::Reachability reachability) { Q_EMIT changed(fromQt(reachability)); });
}

// True means a backend is present; its current answer can still be `unknown`.
bool SystemNetworkReachability::isKnown() const { return m_info != nullptr; }

Reachability SystemNetworkReachability::reachability() const
{
    return m_info ? fromQt(m_info->reachability()) : Reachability::unknown;
}

Reachability SystemNetworkReachability::fromQt(QNetworkInformation::Reachability reachability)
{
    using R = QNetworkInformation::Reachability;
    switch (reachability) {
    case R::Unknown: return Reachability::unknown;
    case R::Disconnected: return Reachability::disconnected;
    case R::Local: return Reachability::local;
    case R::Site: return Reachability::site;
    case R::Online: return Reachability::online;
    }
    // Reached only by a value outside the cases above, which is treated as unknown.
    return Reachability::unknown;
}

} // namespace zelm::platform

#include "moc_SystemNetworkReachability.cpp"

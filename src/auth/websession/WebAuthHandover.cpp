/*
 * Runs a full web sign-in for the connection recovery and drops the address it yields, since only
 * the cookies in the store matter there. A shared instance is installed in the neighbours and
 * takes itself out again on destruction, so they must live longer than it does.
 */
#include "auth/websession/WebAuthHandover.h"

#include "auth/recovery/RecoveryNeighbours.h"
#include "auth/websession/WebAuthService.h"
#include "core/ServiceRoot.h"

#include <utility>

namespace zelm::auth {

WebAuthHandover::WebAuthHandover(std::unique_ptr<WebAuthService> service) : m_service(std::move(service)) {}

WebAuthHandover::~WebAuthHandover()
{
    if (m_installedIn)
        m_installedIn->uninstall(*this);
}

std::unique_ptr<WebAuthHandover> WebAuthHandover::installedIn(RecoveryNeighbours &neighbours,
                                                              std::unique_ptr<WebAuthService> service)
{
    auto handover = std::make_unique<WebAuthHandover>(std::move(service));
    neighbours.install(*handover);
    // Set only after `install` has returned, so the destructor uninstalls nothing that was not
    // installed; a directly constructed hand-over keeps null here.
    handover->m_installedIn = &neighbours;
    return handover;
}

WebAuthHandover &WebAuthHandover::installShared()
{
    return ServiceRoot::current().instance<WebAuthHandover>([] {
        // Made first, so the neighbours outlive the hand-over installed in them.
        RecoveryNeighbours &neighbours = RecoveryNeighbours::shared();
        return installedIn(neighbours, WebAuthService::live());
    });
}

WebAuthHandover &WebAuthHandover::installShared(std::unique_ptr<WebAuthService> service)
{
    return ServiceRoot::current().instance<WebAuthHandover>([&service] {
        RecoveryNeighbours &neighbours = RecoveryNeighbours::shared();
        return installedIn(neighbours, std::move(service));
    });
}

QCoro::Task<void> WebAuthHandover::establishFreshWebSession(QString route)
{
    auto life = m_guard.life();
    // The guard's token ends the sign-in when this hand-over is destroyed during the wait.
    auto handover = m_service->getAuthenticatedURL(std::move(route), std::nullopt, life.token());
    co_await std::move(handover);
    life.check();
}

} // namespace zelm::auth

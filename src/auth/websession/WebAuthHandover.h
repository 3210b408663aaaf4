#pragma once

#include "auth/recovery/WebSessionHandover.h"
#include "core/TaskGuard.h"

#include <memory>

namespace zelm::auth {

class RecoveryNeighbours;
class WebAuthService;

// The connection recovery's web-session hand-over over WebAuthService: the
// cookies go into the web views' store; the redirect address is not used.
// Main thread.
class WebAuthHandover final : public WebSessionHandover {
public:
    explicit WebAuthHandover(std::unique_ptr<WebAuthService> service);
    ~WebAuthHandover() override;
    WebAuthHandover(const WebAuthHandover &) = delete;
    WebAuthHandover &operator=(const WebAuthHandover &) = delete;

    // For main: a ServiceRoot instance over the live WebAuthService,
    // installed in RecoveryNeighbours::shared(). When it goes, the
    // neighbours fall back to a hand-over that is unavailable.
    static WebAuthHandover &installShared();
    // The same over another service (a test's, on a stand-in of the web
    // application), made now unless it exists already.
    static WebAuthHandover &installShared(std::unique_ptr<WebAuthService> service);

    QCoro::Task<void> establishFreshWebSession(QString route) override;

    WebAuthService &service() const { return *m_service; }

private:
    static std::unique_ptr<WebAuthHandover> installedIn(RecoveryNeighbours &neighbours,
                                                        std::unique_ptr<WebAuthService> service);

    std::unique_ptr<WebAuthService> m_service;
    RecoveryNeighbours *m_installedIn = nullptr;
    TaskGuard m_guard;
};

} // namespace zelm::auth

#pragma once

#include "auth/ZelmAuthProviderGeneration.h"
#include "backend/realtime/WebSocketState.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace zelm::realtime {
class ConvexClient;
}
namespace zelm::auth {
class BearerTokenSource;
}

namespace zelm::devicetools {

// The outcome of a sign-in: the failure, or none.
struct SignInOutcome {
    std::exception_ptr failure;
};

// The device-tool service's own backend session: a client of its own with a
// provider whose session state is kept apart from the application's, and
// the serialised sign-ins of that client. One per listening period. Main
// thread.
class DeviceToolSession : public QObject {
    Q_OBJECT
public:
    ~DeviceToolSession() override = default;

    virtual realtime::ConvexClient &client() = 0;
    virtual realtime::WebSocketState webSocketState() const = 0;

    // Signs the client in from the stored session, in turn with every other
    // sign-in of this client.
    virtual QCoro::Task<SignInOutcome> loginFromCache() = 0;
    // In turn: `beforeLogout` to its end, then a local logout of the
    // provider and the client's sign-out. Reports nothing.
    virtual QCoro::Task<void> retire(std::function<QCoro::Task<void>()> beforeLogout) = 0;

    // Backend tokens of this session for the presence calls.
    virtual auth::BearerTokenSource &bearerTokens() = 0;
    virtual auth::ZelmAuthPublicationLifetime capturePublicationLifetime() const = 0;
    virtual std::uint64_t authGeneration() const = 0;
    // Only a token of the sign-in `lifetime` belongs to, in that generation.
    virtual QCoro::Task<std::optional<QString>> currentAuthToken(auth::ZelmAuthPublicationLifetime lifetime,
                                                                 std::uint64_t expectedGeneration) = 0;
    virtual void invalidateCachedToken() = 0;

Q_SIGNALS:
    void webSocketStateChanged(zelm::realtime::WebSocketState state);
    // True when the client is authenticated, false when it is not (or loading).
    void authenticationChanged(bool authenticated);
};

using DeviceToolSessionFactory = std::function<std::shared_ptr<DeviceToolSession>()>;

// The live session: a ZelmAuthProvider of the isolated-client scope over the
// application's shared services, and a realtime client of the same backend
// deployment as the application's shared one.
std::shared_ptr<DeviceToolSession> makeIsolatedDeviceToolSession();

} // namespace zelm::devicetools

#include "auth/ZelmConvexAuthOperations.h"

#include "auth/ZelmAuthService.h"
#include "core/Clock.h"
#include "core/ServiceHosts.h"
#include "core/ServiceRoot.h"
#include "core/Worker.h"

namespace zelm::auth {

namespace {

QCoro::Task<void> persistWithAuthService(ZelmSession session)
{
    // Made here, on the main thread; only the keychain write blocks.
    auto service = std::make_shared<ZelmAuthService>();
    // Named: GCC 12 destroys a closure built inside a co_await expression
    // twice when the await throws.
    auto write = onWorker([service, session] { service->persistSession(session); });
    co_await write;
}

void cancelPendingBrowserLogin()
{
    ZelmAuthService().cancelPendingBrowserLogin();
}

// Own key types, so no one else's instance of the same class is mistaken
// for these.
struct ZelmConvexClientHolder {
    std::unique_ptr<realtime::ConvexClientWithAuth<ZelmCredentials>> client;
};
struct ZelmConvexAuthOperationsHolder {
    std::unique_ptr<ZelmConvexAuthOperations> operations;
};
struct ConvexClientReference {
    realtime::ConvexClient *client = nullptr;
};

ConvexClientReference &convexClientReference()
{
    return ServiceRoot::current().instance<ConvexClientReference>([] {
        // The client first, so it is destroyed after the reference.
        realtime::ConvexClient &initial = zelmConvexClient();
        auto reference = std::make_unique<ConvexClientReference>();
        reference->client = &initial;
        return reference;
    });
}

} // namespace

ZelmConvexAuthOperations::ZelmConvexAuthOperations(Client &client, ZelmAuthProvider &authProvider,
                                                   std::shared_ptr<ZelmConvexAuthOperationGate> gate,
                                                   PersistSession persistSession)
    : ConvexAuthOperations<ZelmAuthProvider>(client, authProvider, std::move(gate), std::move(persistSession),
                                             cancelPendingBrowserLogin)
{
}

ZelmConvexAuthOperations::PersistSession ZelmConvexAuthOperations::defaultPersistSession()
{
    return persistWithAuthService;
}

ZelmAuthProvider &zelmAuthProvider()
{
    return ZelmAuthProvider::root();
}

realtime::ConvexClientWithAuth<ZelmCredentials> &zelmConvexClient()
{
    return *ServiceRoot::current()
                .instance<ZelmConvexClientHolder>([] {
                    ZelmAuthProvider &provider = zelmAuthProvider();
                    auto holder = std::make_unique<ZelmConvexClientHolder>();
                    // Signed out, only the version check uses the socket:
                    // it closes once answered and opens when needed.
                    realtime::RealtimeClient::Options options;
                    options.signedOutIdle.enabled = true;
                    holder->client = std::make_unique<realtime::ConvexClientWithAuth<ZelmCredentials>>(
                        ServiceHosts::build().deploymentUrl, provider, Scheduler::system(), std::move(options));
                    return holder;
                })
                .client;
}

ZelmConvexAuthOperations &zelmConvexAuthOperations()
{
    return *ServiceRoot::current()
                .instance<ZelmConvexAuthOperationsHolder>([] {
                    auto &client = zelmConvexClient();
                    auto holder = std::make_unique<ZelmConvexAuthOperationsHolder>();
                    holder->operations = std::make_unique<ZelmConvexAuthOperations>(
                        client, zelmAuthProvider(), std::make_shared<ZelmConvexAuthOperationGate>());
                    return holder;
                })
                .operations;
}

realtime::ConvexClient &convexClient()
{
    return *convexClientReference().client;
}

void setConvexClient(realtime::ConvexClient &client)
{
    convexClientReference().client = &client;
}

} // namespace zelm::auth

/*
 * Carries a signed-in session from credentials to running services and back. bindSession() comes
 * first, start() follows once the window shows the session, and stop() ends the services that need
 * ending. Slow work is detached, so none of these steps waits for the backend.
 */
#include "mainwindow/session/PostSignInServices.h"

#include "auth/JwtClaims.h"
#include "auth/ZelmAuthError.h"
#include "backend/realtime/ConvexClient.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "mainwindow/session/RootServices.h"

namespace zelm::mainwindow {

namespace {

const Logger logger("auth");

QCoro::Task<void> registerPushToken(RootServices *services, QString token, TaskLife life)
{
    try {
        auto registering = services->convexClient().pushtokensRegister(token.toStdString(), "macos");
        co_await registering;
        // The owner may have gone during the wait, and `services` with it, so the pointer is used
        // only while `life` holds. The catch block asks again for the same reason.
        if (!life)
            co_return;
        services->log(QStringLiteral("Push token registered with backend (macOS, post-auth)"),
                      RootServices::LogLevel::Info, QStringLiteral("push"), {});
    } catch (...) {
        if (!life)
            co_return;
        services->log(QStringLiteral("Failed to register push token post-auth: ")
                          + auth::errorDescription(std::current_exception()),
                      RootServices::LogLevel::Error, QStringLiteral("push"), {});
    }
}

} // namespace

PostSignInServices::PostSignInServices(RootServices &services) : m_services(services) {}

void PostSignInServices::bindSession(const auth::ZelmCredentials &credentials, const QString &reason)
{
    m_services.saveCachedAuthInfo(credentials.email, credentials.name);
    identifyUser(credentials.convexJWT);
    // The client is switched before the synced flag and the signed-in phase are set, so code
    // reacting to either already reaches the main client.
    m_services.pointConvexClientAtMainClient();
    m_services.setIsSynced(true);
    m_services.applySession(auth::SessionPhase::SignedIn, reason);
    if (m_services.isApplicationActive())
        m_services.beginColdForeground();
}

void PostSignInServices::identifyUser(const QString &convexJWT)
{
    // A token without a readable subject leaves both the website data and the analytics identity
    // untouched.
    if (const auto subject = auth::JwtClaims::extractSubject(convexJWT)) {
        m_services.useWebsiteDataOf(*subject);
        m_services.identify(*subject);
    }
}

void PostSignInServices::start()
{
    m_services.startDesktopUI();
    m_services.startBadgeSubscription();
    detach(m_services.registerForRemoteNotificationsIfAuthorized(), logger, "registerForRemoteNotifications");
    m_services.promptForPermissionsOnboardingIfNeeded();
    m_services.startDeviceTools();
    m_services.startConnectionWatchdog();
    m_services.startAdminState();
}

QCoro::Task<void> PostSignInServices::onAuthenticated()
{
    // The registration is detached, so awaiting this task does not wait for the backend's answer.
    if (const auto token = m_services.deviceToken())
        detach(registerPushToken(&m_services, *token, m_guard.life()), logger, "registerPushToken");
    co_return;
}

void PostSignInServices::stop()
{
    // The desktop interface, push registration and onboarding have no stop call in RootServices,
    // so they are not undone here.
    m_services.stopDeviceTools();
    m_services.stopConnectionWatchdog();
    m_services.stopAdminState();
    m_services.stopBadgeSubscription();
}

void PostSignInServices::persistPendingForegrounds()
{
    detach(m_services.persistPendingForegrounds(), logger, "persistPendingForegrounds");
}

} // namespace zelm::mainwindow

/*
 * Ends the user's session in an order that lets a refusal stop it before anything is lost. A
 * logout ticket is obtained first; then the server revocation is requested, the local state and
 * tabs are cleared, and the ticket is checked again before the final logout. The revocation
 * overlaps the local work and is awaited near the end, where its failure is ignored.
 */
#include "mainwindow/session/SignOutFlow.h"

#include "backend/realtime/ConvexClient.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "mainwindow/session/RootViewModel.h"
#include "telemetry/CrashReporter.h"

namespace zelm::mainwindow {

namespace {

const Logger logger("auth");

using AuthState = RootViewModel::AuthState;
using telemetry::Breadcrumb;

} // namespace

SignOutFlow::SignOutFlow(RootViewModel &model) : m_model(model) {}

void SignOutFlow::start() { detach(signOut(), logger, "signOut"); }

QCoro::Task<void> SignOutFlow::signOut()
{
    const TaskLife life = m_guard.life();
    auto preparing = m_model.m_services.prepareForLogout();
    const std::optional<auth::ZelmLogoutTicket> ticket = co_await preparing;
    if (!life)
        co_return;
    // Nothing has been cleared yet, so returning here leaves the session as it was.
    if (!ticket) {
        m_model.m_services.showWarningAlert(
            QStringLiteral("Couldn't Sign Out"),
            QStringLiteral("The keyring refused to remove the saved session, so you're still signed in. Unlock "
                           "your keyring (or restart your computer) and try signing out again."));
        co_return;
    }

    const CancellationToken revocationCancel = CancellationToken::create();
    const CancelLink revocationByOwner(life.token(), revocationCancel);
    // Requested now but awaited only after the local logout, so a slow server does not hold back
    // the sign-in screen. The link above cancels it when the flow ends.
    auto revocation = m_model.m_services.revokeServerSession(*ticket, revocationCancel);

    m_model.m_services.clearCachedAuthInfo();
    m_model.m_services.clearLaunchAvatar();
    m_model.m_services.setIsSynced(false);
    m_model.m_services.resetEngagementForAuthenticationBoundary();
    m_model.m_services.applySession(auth::SessionPhase::SignedOut, QStringLiteral("sign_out"));
    m_model.m_postSignIn.stop();

    auto tearDown = m_model.m_tabHost.tearDown();
    co_await tearDown;
    if (!life)
        co_return;

    if (const auto token = m_model.m_services.deviceToken()) {
        try {
            auto unregistering = m_model.m_services.convexClient().pushtokensUnregister(token->toStdString());
            co_await unregistering;
        } catch (...) {
            // Ignored: the backend drops stale tokens itself.
        }
        if (!life)
            co_return;
    }

    // Tested after the tear-down and the token request, as a sign-in can begin during either.
    // Without it, logout() would end the new session.
    if (!m_model.m_services.isCurrentLogout(*ticket)) {
        // A sign-in began meanwhile: what is torn down stays torn down, the
        // new session is left alone.
        revocationCancel.cancel();
        try {
            co_await revocation;
        } catch (...) {
        }
        co_return;
    }
    auto loggingOut = m_model.m_services.logout();
    co_await loggingOut;
    if (!life)
        co_return;
    m_model.setAuthState(AuthState::Unauthenticated);
    try {
        co_await revocation;
    } catch (...) {
    }
    if (!life)
        co_return;
    // Tracked before resetAnalytics(), so the event still belongs to the user who signed out.
    m_model.m_services.track(QStringLiteral("user_signed_out"), {});
    m_model.m_services.resetAnalytics();
    m_model.breadcrumb(int(Breadcrumb::Level::Info), QStringLiteral("auth"), QStringLiteral("User signed out"));
}

} // namespace zelm::mainwindow

/*
 * Runs an interactive sign-in from the choice of method to the published session, or back to the
 * sign-in state with an error. Each run takes a new number from the model's sign-in generation and
 * goes on after the login only if that number is still current. SessionRestoreFlow compares the
 * same counter, so starting a sign-in also outdates a restore in progress.
 */
#include "mainwindow/session/SignInFlow.h"

#include "auth/ZelmAuthError.h"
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

SignInFlow::SignInFlow(RootViewModel &model) : m_model(model) {}

void SignInFlow::start(auth::ZelmAuthMethod method) { detach(signIn(method), logger, "signIn"); }

void SignInFlow::retry(bool recordRetryEvent)
{
    if (recordRetryEvent)
        m_model.m_services.track(QStringLiteral("login_browser_retry_pressed"), {});
    start(m_model.m_selectedAuthMethod);
}

// Advancing the generation is what drops a sign-in in flight: the login call itself is not
// cancelled, but its result no longer matches. A running restore is outdated in the same way.
void SignInFlow::returnToProviderSelection()
{
    ++m_model.m_signInGeneration;
    m_model.setAuthError(nullptr);
    m_model.setAuthState(AuthState::Unauthenticated);
}

QCoro::Task<void> SignInFlow::signIn(auth::ZelmAuthMethod method)
{
    const TaskLife life = m_guard.life();
    // If the counter stood at 4, this run owns 5. A second sign-in makes it 6, and the first then
    // finds 6 != 5 and leaves.
    const std::int64_t generation = ++m_model.m_signInGeneration;
    // A restore still waiting has lost the window to this sign-in.
    m_model.m_restoreCancel.cancel();
    if (m_model.m_selectedAuthMethod != method) {
        m_model.m_selectedAuthMethod = method;
        Q_EMIT m_model.selectedAuthMethodChanged();
    }
    if (!m_model.m_isInteractiveSignIn) {
        m_model.m_isInteractiveSignIn = true;
        Q_EMIT m_model.isInteractiveSignInChanged(true);
    }
    m_model.m_services.setPreferredAuthMethodOnce(method);
    // The old error goes before the state becomes Loading, so the new attempt does not start with
    // the last one's message.
    m_model.setAuthError(nullptr);
    m_model.setUnopenedSignInPage(std::nullopt);
    m_model.setAuthState(AuthState::Loading);
    m_model.m_services.track(QStringLiteral("login_button_pressed"),
                     {{QStringLiteral("app_version_full"), m_model.fullVersion()},
                      {QStringLiteral("build_number"), m_model.buildNumber()}});

    auto login = m_model.m_services.login(false);
    RootServices::LoginResult result = co_await login;
    // `life` comes first so that m_model is not read after the flow has ended. An overtaken run
    // changes no state and tracks no failure, since the screen now belongs to whoever advanced the
    // counter.
    if (!life || m_model.m_signInGeneration != generation)
        co_return;

    if (!result.hasValue()) {
        const std::exception_ptr error = result.error();
        const QString description = auth::errorDescription(error);
        // Set before the state, so that a reaction to Unauthenticated already sees the error.
        m_model.setAuthError(error);
        m_model.setAuthState(AuthState::Unauthenticated);
        m_model.m_services.track(QStringLiteral("login_failed"), {{QStringLiteral("error"), description},
                                                         {QStringLiteral("app_version_full"), m_model.fullVersion()}});
        m_model.m_services.crashReporter().captureError(description, {{QStringLiteral("subsystem"), QStringLiteral("auth")}},
                                                {{QStringLiteral("phase"), QStringLiteral("sign_in")}});
        co_return;
    }

    const auth::ZelmCredentials credentials = result.value();
    m_model.publishSignedIn(credentials, QStringLiteral("sign_in"));
    m_model.m_services.track(QStringLiteral("oauth_callback_received"), {{QStringLiteral("app_version_full"), m_model.fullVersion()}});
    m_model.breadcrumb(int(Breadcrumb::Level::Info), QStringLiteral("auth"),
               QStringLiteral("OAuth callback received, login succeeded"),
               {{QStringLiteral("app_version"), m_model.fullVersion()}});
    m_model.m_services.track(QStringLiteral("login_succeeded"), {});
    auto postSignIn = m_model.runPostSignIn();
    co_await postSignIn;
}

} // namespace zelm::mainwindow

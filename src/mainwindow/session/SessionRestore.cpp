#include "mainwindow/session/SessionRestore.h"

#include "auth/ZelmAuthError.h"
#include "core/HttpTransportError.h"
#include "platform/Keychain.h"

namespace zelm::mainwindow {

bool isNoStoredSession(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const platform::KeychainError &e) {
        return e.isItemNotFound();
    } catch (const auth::ZelmAuthError &e) {
        return e.kind() == auth::ZelmAuthError::Kind::NoSession;
    } catch (...) {
    }
    return false;
}

bool isUnreachableService(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const HttpTransportError &e) {
        // No answer at all: no connection, no route, no name, a time-out.
        return !e.isCancelled() && !e.isRedirectRefused() && !e.isBodyTooLarge();
    } catch (...) {
    }
    return false;
}

SessionRestoreFailureAction SessionRestoreFailureDecider::decide(const std::exception_ptr &error,
                                                                       bool hasAttemptsRemaining,
                                                                       bool networkConnected)
{
    if (auth::ZelmAuthError::isTerminalAuth(error))
        return SessionRestoreFailureAction::Reauthenticate;
    if (isNoStoredSession(error))
        return SessionRestoreFailureAction::ShowSignIn;
    if (!auth::ZelmAuthError::isTransient(error))
        return SessionRestoreFailureAction::ShowSignIn;
    if (hasAttemptsRemaining)
        return SessionRestoreFailureAction::Retry;
    // A service that never answered is offline to the user even where the
    // system cannot tell (no network information backend counts as online).
    if (networkConnected && !isUnreachableService(error))
        return SessionRestoreFailureAction::ShowSignIn;
    return SessionRestoreFailureAction::ShowOffline;
}

} // namespace zelm::mainwindow

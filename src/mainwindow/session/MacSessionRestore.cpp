/*
 * Turns the exception of a failed session restore into the window's next step. The tests run in a
 * fixed order, and the first match wins, so remaining attempts and network state matter only for
 * transient errors.
 */
#include "mainwindow/session/MacSessionRestore.h"

#include "auth/ZelmAuthError.h"
#include "platform/Keychain.h"

namespace zelm::mainwindow {

bool isNoStoredSession(const std::exception_ptr &error)
{
    if (!error)
        return false;
    // An exception_ptr reveals its type only by being rethrown and caught.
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

MacSessionRestoreFailureAction MacSessionRestoreFailureDecider::decide(const std::exception_ptr &error,
                                                                       bool hasAttemptsRemaining,
                                                                       bool networkConnected)
{
    if (auth::ZelmAuthError::isTerminalAuth(error))
        return MacSessionRestoreFailureAction::Reauthenticate;
    if (isNoStoredSession(error))
        return MacSessionRestoreFailureAction::ShowSignIn;
    if (!auth::ZelmAuthError::isTransient(error))
        return MacSessionRestoreFailureAction::ShowSignIn;
    // For a transient error, attempts left give Retry; with none left, a working network gives
    // ShowSignIn and a missing one gives ShowOffline.
    if (hasAttemptsRemaining)
        return MacSessionRestoreFailureAction::Retry;
    if (networkConnected)
        return MacSessionRestoreFailureAction::ShowSignIn;
    return MacSessionRestoreFailureAction::ShowOffline;
}

} // namespace zelm::mainwindow

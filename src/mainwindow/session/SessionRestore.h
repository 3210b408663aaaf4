#pragma once

#include <cstdint>
#include <exception>

namespace zelm::mainwindow {

enum class SessionRestoreFailureAction {
    ShowSignIn,     // the saved session cannot be used
    Reauthenticate, // the server refused it: tear down, sign-in with the error
    Retry,          // try again after a wait
    ShowOffline,    // no network
};

// No session is stored at all (the keychain has no item, or it holds a
// signed-out blob). Decided from the error's type, never from its text.
bool isNoStoredSession(const std::exception_ptr &error);
// The service gave no answer at all (no connection, no route, a time-out).
bool isUnreachableService(const std::exception_ptr &error);

class SessionRestoreFailureDecider {
public:
    SessionRestoreFailureDecider() = delete;

    // First match wins: server refusal; no stored session; not transient;
    // attempts left; network up and the service answered; otherwise
    // offline. A missing session is
    // never worth a retry and never an offline screen.
    static SessionRestoreFailureAction decide(const std::exception_ptr &error, bool hasAttemptsRemaining,
                                                 bool networkConnected);
};

class SessionRestorePublicationPolicy {
public:
    SessionRestorePublicationPolicy() = delete;

    static bool shouldPublish(std::int64_t restoreGeneration, std::int64_t currentRestoreGeneration,
                              std::uint64_t authGeneration, std::uint64_t currentAuthGeneration)
    {
        return restoreGeneration == currentRestoreGeneration && authGeneration == currentAuthGeneration;
    }
};

} // namespace zelm::mainwindow

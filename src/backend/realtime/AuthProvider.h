#pragma once

#include "core/Coro.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace zelm::realtime {

// What the authenticated client needs from the application's sign-in: an
// interactive login, a login from the stored session (also used whenever the
// connection needs a fresh token), a logout that may refuse, and the token
// inside the credentials. Failures are thrown.
template <class Credentials>
class AuthProvider {
public:
    // A provider may push a new token (or none) to the client at any time.
    using IdTokenCallback = std::function<void(const std::optional<QString> &token)>;

    virtual ~AuthProvider() = default;

    virtual QCoro::Task<Credentials> login(IdTokenCallback onIdToken, CancellationToken cancel) = 0;
    virtual QCoro::Task<Credentials> loginFromCache(IdTokenCallback onIdToken, CancellationToken cancel) = 0;
    // A failure means "not now": the client keeps its authentication.
    virtual QCoro::Task<void> logout() = 0;
    virtual QString extractIdToken(const Credentials &credentials) const = 0;
};

} // namespace zelm::realtime

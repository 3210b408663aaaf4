#pragma once

#include "core/Coro.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace zelm::auth {

// A source of backend tokens for the app's own HTTPS calls. No token means
// not signed in; it never throws and never starts a sign-in.
class BearerTokenSource {
public:
    virtual ~BearerTokenSource() = default;
    virtual QCoro::Task<std::optional<QString>> currentAuthToken(CancellationToken cancel = {}) = 0;
};

} // namespace zelm::auth

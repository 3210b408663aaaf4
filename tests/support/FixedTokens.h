#pragma once

#include "auth/BearerTokenSource.h"

#include <QString>

#include <optional>

namespace zelm::test {

// A signed-in user's token, or none (signed out); counts the asks.
class FixedTokens final : public auth::BearerTokenSource {
public:
    explicit FixedTokens(std::optional<QString> initial = std::nullopt) : token(std::move(initial)) {}

    QCoro::Task<std::optional<QString>> currentAuthToken(CancellationToken) override
    {
        ++asked;
        // A copy: QCoro moves from a non-const lvalue given to co_return.
        std::optional<QString> copy = token;
        co_return copy;
    }

    std::optional<QString> token;
    int asked = 0;
};

} // namespace zelm::test

#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace zelm::auth {

// Claims read from a backend token's payload. The signature is not checked:
// the token is only ever sent back to the service that issued it.
struct JwtClaims {
    static std::optional<QJsonObject> extractClaims(const QString &token);
    static std::optional<QString> extractSubject(const QString &token);
    // "exp" in seconds since 1970.
    static std::optional<double> extractExpiry(const QString &token);
};

} // namespace zelm::auth

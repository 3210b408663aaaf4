#pragma once

#include <QString>

#include <optional>

namespace zelm::standin {

// The claims of a JWT-shaped, unsigned test token as the stand-in reads them.
struct StandInToken {
    QString subject;
    qint64 issuedAt = 0;
    qint64 expiresAt = 0;

    // base64url header {"alg":"none","typ":"JWT"}, payload {"sub","iat","exp"}, signature "sig".
    static QString make(const QString &subject, qint64 issuedAtSecs, qint64 expiresAtSecs);
    // Empty unless the text has three parts, a JSON header and a payload
    // with a string "sub" and numeric "iat" and "exp". The signature is not checked.
    static std::optional<StandInToken> decode(const QString &token);
};

} // namespace zelm::standin

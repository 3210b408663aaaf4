#pragma once

#include <QString>

namespace zelm::auth {

// What the provider hands the backend client.
struct ZelmCredentials {
    QString convexJWT; // the backend token
    QString email;
    QString name;
};

} // namespace zelm::auth

#pragma once

#include <QString>

namespace zelm::auth {

// The native session the browser sign-in produces and the keychain keeps.
struct ZelmSession {
    QString sessionToken;
    QString email; // may be empty
    QString name;  // may be empty

    bool operator==(const ZelmSession &) const = default;
};

} // namespace zelm::auth

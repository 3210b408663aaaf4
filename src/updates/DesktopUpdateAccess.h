#pragma once

#include <QJsonValue>

namespace zelm {
class AnyCodable;
}

namespace zelm::updates {

// The part of the signed-in user's record that opens the internal channel.
struct DesktopUpdateAccess {
    // True only for authFlags.betaFeatures["desktop_internal_updates"] ==
    // true; a null record, a missing member or a value of another kind is no
    // access.
    static bool hasInternalAccess(const QJsonValue &currentUser);
    static bool hasInternalAccess(const AnyCodable &currentUser);
};

} // namespace zelm::updates

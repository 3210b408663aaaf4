#pragma once

#include <QJsonValue>

namespace zelm::updates {

// The part of the signed-in user's record that opens the internal channel.
struct DesktopUpdateAccess {
    // True only for authFlags.betaFeatures["desktop_internal_updates"] ==
    // true; a null record, a missing member or a value of another kind is no
    // access.
    static bool hasInternalAccess(const QJsonValue &currentUser);
};

} // namespace zelm::updates

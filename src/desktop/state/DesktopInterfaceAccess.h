#pragma once

#include "core/json/AnyCodable.h"

#include <QMap>
#include <QString>
#include <QUuid>

#include <optional>

namespace zelm::desktop {

// The part of the signed-in user's backend document that chooses the
// interface; every other field is ignored.
struct DesktopInterfaceAccess {
    struct AuthFlags {
        std::optional<QMap<QString, bool>> betaFeatures;
    };
    std::optional<AuthFlags> authFlags;

    // Off unless the account's "notification_visibility" beta feature is on.
    bool notificationVisibility() const;

    // From the query's result: none for a null document. Entries of
    // "betaFeatures" that are not Booleans are skipped; a document that is
    // not an object, or flags of the wrong shape, throw std::invalid_argument.
    static std::optional<DesktopInterfaceAccess> decode(const AnyCodable &value);
};

// Whether a user document has arrived for the current subscription
// generation.
struct DesktopInterfaceSelection {
    bool profileIsLoaded = false;
    QUuid generation = QUuid::createUuid();

    void reset()
    {
        profileIsLoaded = false;
        generation = QUuid::createUuid();
    }

    // True only for the first document of the current generation.
    bool receive(const DesktopInterfaceAccess &, const QUuid &receivedUnder)
    {
        if (receivedUnder != generation || profileIsLoaded)
            return false;
        profileIsLoaded = true;
        return true;
    }
};

} // namespace zelm::desktop

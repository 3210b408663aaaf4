#pragma once

#include "telemetry/store/AccountScope.h"

#include <QHashFunctions>
#include <QUuid>

#include <cstddef>

namespace zelm::telemetry {

// One presentation of a rolled-out feature to one account scope.
struct NativePresentation {
    QUuid id;
    store::AccountScope scope;

    bool operator==(const NativePresentation &other) const { return id == other.id && scope == other.scope; }
};

// The identifier first, then the scope's three fields.
inline std::size_t qHash(const NativePresentation &presentation, std::size_t seed = 0) noexcept
{
    return qHashMulti(seed, presentation.id, presentation.scope);
}

} // namespace zelm::telemetry

/*
 * Looks the shared neighbours up in the current service root, handing it a factory for them.
 */
#include "auth/recovery/RecoveryNeighbours.h"

#include "core/ServiceRoot.h"

#include <memory>

namespace zelm::auth {

RecoveryNeighbours &RecoveryNeighbours::shared()
{
    return ServiceRoot::current().instance<RecoveryNeighbours>([] { return std::make_unique<RecoveryNeighbours>(); });
}

} // namespace zelm::auth

#pragma once

#include "telemetry/store/AccountScope.h"
#include "telemetry/store/StoreStatus.h"

#include <QUuid>

#include <cstdint>
#include <optional>

namespace zelm::store {

// One consistent, numbered view of a scoped store.
template <class Value>
struct StoreSnapshot {
    std::optional<AccountScope> scope; // absent when the store has none
    std::uint64_t revision = 0;        // the store's publication counter
    QUuid loadID;                      // the lease of the load the value comes from
    StoreStatus status = StoreStatus::Idle;
    Value value;
    QUuid storeID; // the store instance that published it
};

} // namespace zelm::store

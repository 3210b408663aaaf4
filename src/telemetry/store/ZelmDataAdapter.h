#pragma once

#include "telemetry/store/AccountScope.h"

#include <QCoro/QCoroAsyncGenerator>

namespace zelm::store {

// The source of a scoped store's events.
template <class E>
class ZelmDataAdapter {
public:
    using Event = E;
    virtual ~ZelmDataAdapter() = default;

    // The events of `scope`. The stream may suspend before its first event
    // (until it can deliver), and may end normally or by throwing; this call
    // may also throw instead of returning a stream.
    virtual QCoro::AsyncGenerator<E> subscribe(AccountScope scope) = 0;
};

} // namespace zelm::store

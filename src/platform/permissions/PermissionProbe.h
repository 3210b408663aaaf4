#pragma once

#include "platform/permissions/PermissionStatus.h"

#include <QCoro/QCoroTask>

namespace zelm::platform {

// Whether the desktop lets the app use one capability. There is no per-app
// permission store on Linux: a probe asks the component the capability
// needs whether it is there and usable. Asked afresh on every call.
class PermissionProbe {
public:
    virtual ~PermissionProbe() = default;
    virtual PermissionStatus check() const = 0;
};

// A probe whose answer takes a round trip (a sound server); main thread.
class AsyncPermissionProbe {
public:
    virtual ~AsyncPermissionProbe() = default;
    virtual QCoro::Task<PermissionStatus> check() const = 0;
};

} // namespace zelm::platform

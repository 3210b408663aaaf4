#pragma once

#include "platform/permissions/PermissionStatus.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace zelm::platform {

// Whether the desktop lets the app use one capability. There is no per-app
// permission store on Linux: a probe asks the component the capability
// needs whether it is there and usable. Asked afresh on every call; may
// block (a D-Bus round trip, an X connection), so the app asks it through
// checkOnWorker().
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

// Runs the blocking probe on the shared worker pool and resumes on the main
// thread with its answer, so the event loop never waits for the desktop.
// The probe is shared with the worker: it must be safe to ask from there.
QCoro::Task<PermissionStatus> checkOnWorker(std::shared_ptr<const PermissionProbe> probe);

} // namespace zelm::platform

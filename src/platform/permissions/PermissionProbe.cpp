/*
 * Moves a blocking permission check off the calling thread.
 */
#include "platform/permissions/PermissionProbe.h"

#include "core/Worker.h"

#include <utility>

namespace zelm::platform {

QCoro::Task<PermissionStatus> checkOnWorker(std::shared_ptr<const PermissionProbe> probe)
{
    if (!probe)
        co_return PermissionStatus::unknown;
    // The lambda holds its own share, so the probe outlives a caller that drops it.
    auto asking = onWorker([probe = std::move(probe)] { return probe->check(); });
    const PermissionStatus status = co_await asking;
    co_return status;
}

} // namespace zelm::platform

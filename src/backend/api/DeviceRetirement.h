#pragma once

#include "backend/api/NativeToolsDevicesDeregisterRetirement.h"

namespace zelm::api {

// Why the device-tool service deregisters its device.
enum class DeviceRetirementReason {
    // The service was stopped (sign-out, quit).
    Stopped,
    // It gave up after ten failures of the pending-request subscription in a row.
    GaveUp,
};

// The retirement record the service always sends with
// "nativeTools/devices:deregister": the next heartbeat's sequence number,
// the "macos" platform, and whether the device signed out.
inline NativeToolsDevicesDeregisterRetirement deviceRetirement(double nextBeatSequence, DeviceRetirementReason reason)
{
    return NativeToolsDevicesDeregisterRetirement{nextBeatSequence,
                                                  NativeToolsDevicesDeregisterRetirementPlatform::macos,
                                                  reason == DeviceRetirementReason::Stopped};
}

} // namespace zelm::api

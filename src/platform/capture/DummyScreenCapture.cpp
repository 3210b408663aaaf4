/*
 * Completes every capture at once with captureFailed, whatever mode was asked for.
 */
#include "platform/capture/DummyScreenCapture.h"

namespace zelm::platform {

QCoro::Task<CaptureOutcome> DummyScreenCapture::capture(CaptureMode)
{
    co_return CaptureOutcome::failed(CaptureError::captureFailed);
}

} // namespace zelm::platform

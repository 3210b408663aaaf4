/*
 * Gives each capture error its message for the user.
 */
#include "platform/capture/ScreenCapture.h"

namespace zelm::platform {

QString describe(CaptureError error)
{
    switch (error) {
    case CaptureError::permissionDenied:
        return QStringLiteral("Screen capture is not allowed for Zelm on this computer.");
    case CaptureError::captureFailed:
        return QStringLiteral("Failed to capture the screen.");
    case CaptureError::cancelled:
        return QStringLiteral("Screen capture was cancelled.");
    }
    // Reached only by a value outside the enumerators. With no default label above, the compiler
    // can warn when a new error lacks its case.
    return QStringLiteral("Failed to capture the screen.");
}

} // namespace zelm::platform

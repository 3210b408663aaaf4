#pragma once

#include <QImage>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace zelm::platform {

// What a still capture takes: the whole screen under the pointer, or an area
// the user picks.
enum class CaptureMode { fullScreen, selection };

enum class CaptureError {
    // The desktop refused this app screen access.
    permissionDenied,
    // The capture ran but gave no image (an error of the capture service).
    captureFailed,
    // The user dismissed the capture.
    cancelled,
};

// The text a person reads for each error.
QString describe(CaptureError error);

struct CaptureOutcome {
    QImage image;
    std::optional<CaptureError> error;

    bool succeeded() const { return !error && !image.isNull(); }
    static CaptureOutcome failed(CaptureError e) { return CaptureOutcome{QImage(), e}; }
};

// One way of taking a still capture of the screen. Main thread; a capture
// ends (with an image or an error) and never throws.
class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    // Whether this backend can capture in this session at all.
    virtual bool isAvailable() const = 0;
    virtual QCoro::Task<CaptureOutcome> capture(CaptureMode mode) = 0;
    // For logs: "portal", "x11", "none".
    virtual QString backendName() const = 0;
};

} // namespace zelm::platform

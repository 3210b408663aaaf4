#pragma once

#include "core/TaskGuard.h"
#include "platform/capture/PortalScreenCapture.h"
#include "platform/capture/X11ScreenCapture.h"

namespace zelm::platform {

// The session's capture: the desktop portal when it answers, the X11 grab
// when the portal is missing or cannot be asked.
class SystemScreenCapture final : public ScreenCapture {
public:
    explicit SystemScreenCapture(QDBusConnection connection = QDBusConnection::sessionBus());

    bool isAvailable() const override;
    QCoro::Task<CaptureOutcome> capture(CaptureMode mode) override;
    QString backendName() const override;

private:
    PortalScreenCapture m_portal;
    X11ScreenCapture m_x11;
    TaskGuard m_guard;
};

// The backend for this session: the system's, or the dummy when nothing can
// capture.
std::unique_ptr<ScreenCapture> makeScreenCapture();

} // namespace zelm::platform

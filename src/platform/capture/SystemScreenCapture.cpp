/*
 * Tries the portal first and grabs through X11 only when request() comes back empty. Any answer
 * from the portal is final, even a failure or a cancel, so a user who dismissed its dialog is not
 * shown a second picker. makeScreenCapture() chooses between this backend and the dummy once, when
 * it is called.
 */
#include "platform/capture/SystemScreenCapture.h"

#include "platform/capture/DummyScreenCapture.h"

namespace zelm::platform {

SystemScreenCapture::SystemScreenCapture(QDBusConnection connection) : m_portal(std::move(connection)) {}

bool SystemScreenCapture::isAvailable() const { return m_portal.isAvailable() || m_x11.isAvailable(); }

QString SystemScreenCapture::backendName() const
{
    if (m_portal.isAvailable())
        return m_portal.backendName();
    return m_x11.isAvailable() ? m_x11.backendName() : QStringLiteral("none");
}

QCoro::Task<CaptureOutcome> SystemScreenCapture::capture(CaptureMode mode)
{
    const TaskLife life = m_guard.life();
    QCoro::Task<std::optional<CaptureOutcome>> asking = m_portal.request(mode);
    std::optional<CaptureOutcome> viaPortal = co_await asking;
    if (viaPortal) {
        CaptureOutcome outcome = std::move(*viaPortal);
        co_return outcome;
    }
    // This object may have been destroyed while the portal was awaited, and m_x11 with it, so the
    // fallback must not start.
    if (!life)
        co_return CaptureOutcome::failed(CaptureError::captureFailed);
    QCoro::Task<CaptureOutcome> grabbing = m_x11.capture(mode);
    CaptureOutcome viaX11 = co_await grabbing;
    co_return viaX11;
}

std::unique_ptr<ScreenCapture> makeScreenCapture()
{
    auto system = std::make_unique<SystemScreenCapture>();
    if (system->isAvailable())
        return system;
    return std::make_unique<DummyScreenCapture>();
}

} // namespace zelm::platform

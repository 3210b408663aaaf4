#include "platform/capture/ScreenCaptureManager.h"

#include "core/Logger.h"

namespace zelm::platform {

namespace {
const Logger logger("ScreenCaptureManager");
} // namespace

ScreenCaptureManager::ScreenCaptureManager(std::unique_ptr<ScreenCapture> backend, Hooks hooks, QObject *parent)
    : QObject(parent), m_backend(std::move(backend)), m_hooks(std::move(hooks))
{
}

ScreenCaptureManager::~ScreenCaptureManager() = default;

bool ScreenCaptureManager::isAvailable() const { return m_backend->isAvailable(); }

std::optional<QString> ScreenCaptureManager::unavailableSubtitle() const
{
    if (isAvailable())
        return std::nullopt;
    return QStringLiteral("Screen capture unavailable on this computer");
}

QString ScreenCaptureManager::modeText(CaptureMode mode)
{
    return mode == CaptureMode::fullScreen ? QStringLiteral("full_screen") : QStringLiteral("selection");
}

void ScreenCaptureManager::openScreenRecordingSettings()
{
    if (m_hooks.openCaptureSettings)
        m_hooks.openCaptureSettings();
    if (m_hooks.track)
        m_hooks.track(QStringLiteral("screen_recording_settings_opened"), {});
}

QCoro::Task<CaptureOutcome> ScreenCaptureManager::capture(CaptureMode mode)
{
    // Counted for the whole capture, whatever way it ends.
    struct Count {
        ScreenCaptureManager *manager;
        explicit Count(ScreenCaptureManager *m) : manager(m)
        {
            if (++manager->m_captureCount == 1)
                Q_EMIT manager->capturingChanged(true);
        }
        ~Count()
        {
            if (--manager->m_captureCount == 0)
                Q_EMIT manager->capturingChanged(false);
        }
    };
    Count count(this);
    if (!m_backend->isAvailable())
        co_return CaptureOutcome::failed(CaptureError::permissionDenied);
    CaptureOutcome outcome = co_await m_backend->capture(mode);
    if (outcome.succeeded()) {
        if (m_hooks.track)
            m_hooks.track(QStringLiteral("screen_capture_completed"),
                          {{QStringLiteral("mode"), modeText(mode)},
                           {QStringLiteral("width"), QString::number(outcome.image.width())},
                           {QStringLiteral("height"), QString::number(outcome.image.height())}});
    } else if (outcome.error) {
        logger.info(QStringLiteral("capture ended without an image (%1)").arg(describe(*outcome.error)));
    }
    co_return outcome;
}

} // namespace zelm::platform

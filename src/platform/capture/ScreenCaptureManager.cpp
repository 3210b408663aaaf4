/*
 * Wraps one capture backend, counts the captures in progress and reports to the hooks. capture()
 * raises the count, awaits the backend, tracks a success or logs an error, and hands the backend's
 * outcome on unchanged. capturingChanged is sent only when the count leaves zero or returns to it,
 * so overlapping captures look like one busy period.
 */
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
    // The manager may go while a portal dialog is up: then nothing of it is
    // touched again.
    struct Count {
        ScreenCaptureManager *manager;
        TaskLife life;
        Count(ScreenCaptureManager *m, TaskLife l) : manager(m), life(std::move(l))
        {
            // Two overlapping captures take the count through 1, 2, 1, 0: true is sent at the
            // first step and false at the last.
            if (++manager->m_captureCount == 1)
                Q_EMIT manager->capturingChanged(true);
        }
        ~Count()
        {
            // The life is tested first, so the counter of a destroyed manager is not touched.
            if (life && --manager->m_captureCount == 0)
                Q_EMIT manager->capturingChanged(false);
        }
    };
    // Stands before the availability check, so even a refused capture raises and lowers the count.
    Count count(this, m_guard.life());
    // Reported as permissionDenied rather than captureFailed, so the message speaks of access and
    // not of a failed attempt.
    if (!m_backend->isAvailable())
        co_return CaptureOutcome::failed(CaptureError::permissionDenied);
    QCoro::Task<CaptureOutcome> capturing = m_backend->capture(mode);
    CaptureOutcome outcome = co_await capturing;
    // The hooks below are members, so a manager destroyed during the await ends here: the caller
    // still gets its image, but nothing is tracked.
    if (!count.life)
        co_return outcome;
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

#include "moc_ScreenCaptureManager.cpp"

#pragma once

#include "core/MissingDependencies.h"
#include "core/TaskGuard.h"
#include "platform/capture/ScreenCapture.h"

#include <QMap>
#include <QObject>

#include <functional>
#include <memory>

namespace zelm::platform {

// The one service for still screen captures: counts the captures running
// (the reload coordinator waits while one is), records a completed capture
// and tells the launchers whether capture can be offered. Main thread.
class ScreenCaptureManager : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // A product event with its metadata.
        std::function<void(const QString &event, const QMap<QString, QString> &metadata)> track;
        // Shows the person where capture access is set up on this computer.
        std::function<void()> openCaptureSettings;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("ScreenCaptureManager"))
                .require("track", track)
                .require("openCaptureSettings", openCaptureSettings)
                .names();
        }
    };

    ScreenCaptureManager(std::unique_ptr<ScreenCapture> backend, Hooks hooks, QObject *parent = nullptr);
    ~ScreenCaptureManager() override;

    QCoro::Task<CaptureOutcome> capture(CaptureMode mode);

    bool isCapturing() const { return m_captureCount > 0; }
    bool isAvailable() const;
    // The capture rows' subtitle while capture cannot be offered.
    std::optional<QString> unavailableSubtitle() const;
    void openScreenRecordingSettings();

    static QString modeText(CaptureMode mode);
    ScreenCapture &backend() { return *m_backend; }

Q_SIGNALS:
    void capturingChanged(bool capturing);

private:
    std::unique_ptr<ScreenCapture> m_backend;
    Hooks m_hooks;
    int m_captureCount = 0;
    TaskGuard m_guard;
};

} // namespace zelm::platform

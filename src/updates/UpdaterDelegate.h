#pragma once

#include "updates/Appcast.h"
#include "updates/UpdaterError.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace zelm::updates {

class UpdateLog;
class UpdaterController;

// The updater's reports: each becomes one line of the update log; errors
// that matter become crash reports; a finished download marks the
// controller's update as downloaded (on the main thread).
class UpdaterDelegate {
public:
    enum class CheckType { automatic, userInitiated };
    using CaptureError =
        std::function<void(const QString &description, const QMap<QString, QString> &tags, const QVariantMap &extras)>;

    UpdaterDelegate(UpdateLog &log, CaptureError captureError, QString currentBuild);

    void setController(UpdaterController *controller) { m_controller = controller; }

    void didAbort(const UpdaterError &error);
    void didFinishUpdateCycle(CheckType type, const std::optional<UpdaterError> &error);
    void didFindValidUpdate(const AppcastItem &item);
    void didNotFindUpdate();
    void didDownloadUpdate(const AppcastItem &item);
    void willExtractUpdate(const AppcastItem &item);
    void willInstallUpdate(const AppcastItem &item);

    static QString checkTypeText(CheckType type);

private:
    void report(const UpdaterError &error, const QMap<QString, QString> &extras);

    UpdateLog &m_log;
    CaptureError m_captureError;
    QString m_currentBuild;
    QPointer<UpdaterController> m_controller;
    // Reports are queued; one still queued when the delegate goes is dropped
    // with this context, so it never reaches an owner that has gone too.
    QObject m_reportContext;
};

} // namespace zelm::updates

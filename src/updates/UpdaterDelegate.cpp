/*
 * Records what the updater does and passes on the events that others must act on. Each event
 * method writes its log line at once, on the caller's stack. The two error events then go through
 * report(), which drops the ordinary failures and hands the rest to the crash capture. That
 * capture and the controller's downloaded mark are queued calls, so neither runs before the method
 * that queued them has returned to the event loop.
 */
#include "updates/UpdaterDelegate.h"

#include "updates/UpdateLog.h"
#include "updates/UpdaterController.h"

#include "core/Logger.h"
#include "core/Safely.h"

#include <QStringList>

namespace zelm::updates {

namespace {
const Logger logger("updater");
}

QString UpdaterError::userInfoText() const
{
    // QMap iterates in key order, so {url: x, status: 404} comes out as "{status: 404, url: x}"
    // however it was filled. An empty map gives "{}".
    QStringList parts;
    for (auto it = userInfo.begin(); it != userInfo.end(); ++it)
        parts << it.key() + QStringLiteral(": ") + it.value();
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// The log is kept by reference and must outlive the delegate. An empty captureError is allowed:
// report() then does nothing.
UpdaterDelegate::UpdaterDelegate(UpdateLog &log, CaptureError captureError, QString currentBuild)
    : m_log(log), m_captureError(std::move(captureError)), m_currentBuild(std::move(currentBuild))
{
}

QString UpdaterDelegate::checkTypeText(CheckType type)
{
    return type == CheckType::automatic ? QStringLiteral("automatic") : QStringLiteral("user-initiated");
}

void UpdaterDelegate::didAbort(const UpdaterError &error)
{
    const QString code = QString::number(error.code);
    // All three values go into one arg() call. Chained calls would also replace a "%2" that
    // happened to stand inside an earlier value.
    m_log.write(QStringLiteral("didAbortWithError: domain=%1 code=%2 desc=%3")
                    .arg(QString::fromLatin1(UpdaterError::domain), code, error.description),
                UpdateLog::Level::Error,
                {{QStringLiteral("domain"), QString::fromLatin1(UpdaterError::domain)},
                 {QStringLiteral("code"), code},
                 {QStringLiteral("description"), error.description},
                 {QStringLiteral("userInfo"), error.userInfoText()}});
    report(error, {});
}

void UpdaterDelegate::didFinishUpdateCycle(CheckType type, const std::optional<UpdaterError> &error)
{
    if (!error) {
        m_log.write(QStringLiteral("didFinishUpdateCycle OK: type=") + checkTypeText(type));
        return;
    }
    const QString code = QString::number(error->code);
    m_log.write(QStringLiteral("didFinishUpdateCycle ERROR: type=%1 domain=%2 code=%3 desc=%4")
                    .arg(checkTypeText(type), QString::fromLatin1(UpdaterError::domain), code, error->description),
                UpdateLog::Level::Error,
                {{QStringLiteral("checkType"), checkTypeText(type)},
                 {QStringLiteral("domain"), QString::fromLatin1(UpdaterError::domain)},
                 {QStringLiteral("code"), code},
                 {QStringLiteral("description"), error->description},
                 {QStringLiteral("userInfo"), error->userInfoText()}});
    report(*error, {{QStringLiteral("checkType"), checkTypeText(type)}});
}

void UpdaterDelegate::didFindValidUpdate(const AppcastItem &item)
{
    // The log gets the address without query and fragment: "app.zip?t=1#x" is written as
    // "app.zip".
    const QString file = item.fileUrl.isValid() ? item.fileUrl.toString(QUrl::RemoveQuery | QUrl::RemoveFragment)
                                                : QStringLiteral("nil");
    m_log.write(QStringLiteral("didFindValidUpdate: version=%1 build=%2 fileURL=%3")
                    .arg(item.displayVersion, item.buildVersion, file));
}

void UpdaterDelegate::didNotFindUpdate()
{
    m_log.write(QStringLiteral("didNotFindUpdate: currentVersion=") +
                (m_currentBuild.isEmpty() ? QStringLiteral("?") : m_currentBuild));
}

void UpdaterDelegate::didDownloadUpdate(const AppcastItem &item)
{
    m_log.write(QStringLiteral("didDownloadUpdate: version=%1 build=%2").arg(item.displayVersion, item.buildVersion));
    // Null before setController() and again once the controller is destroyed; the download is then
    // only logged.
    QPointer<UpdaterController> controller = m_controller;
    if (!controller)
        return;
    // Runs on the controller's thread. Qt discards the queued call if the controller is destroyed
    // first.
    QMetaObject::invokeMethod(
        controller.data(), [controller] {
            callSafely(logger, "UpdaterDelegate::downloaded", [&] {
                if (controller)
                    controller->markUpdateDownloaded();
            });
        },
        Qt::QueuedConnection);
}

void UpdaterDelegate::willExtractUpdate(const AppcastItem &item)
{
    m_log.write(QStringLiteral("willExtractUpdate: version=%1 build=%2").arg(item.displayVersion, item.buildVersion));
}

void UpdaterDelegate::willInstallUpdate(const AppcastItem &item)
{
    m_log.write(QStringLiteral("willInstallUpdate: version=%1 build=%2").arg(item.displayVersion, item.buildVersion));
}

void UpdaterDelegate::report(const UpdaterError &error, const QMap<QString, QString> &extras)
{
    // Both callers have already logged the error, so what is dropped here still stands in the log.
    // For example, downloadFailed stops here and signatureInvalid goes on.
    if (!error.needsCrashReport() || !m_captureError)
        return;
    QVariantMap values;
    for (auto it = extras.begin(); it != extras.end(); ++it)
        values.insert(it.key(), it.value());
    // Inserted after the extras, because insert() replaces: an extra that used one of these keys
    // would lose to the error's own value.
    values.insert(QStringLiteral("domain"), QString::fromLatin1(UpdaterError::domain));
    values.insert(QStringLiteral("code"), error.code);
    values.insert(QStringLiteral("userInfo"), error.userInfoText());
    // The queued lambda works on copies: the caller's error may be gone by the time it runs.
    const CaptureError capture = m_captureError;
    const QString description = error.description;
    const QMap<QString, QString> tags{{QStringLiteral("subsystem"), QStringLiteral("updater")}};
    QMetaObject::invokeMethod(
        &m_reportContext, [capture, description, tags, values] {
            callSafely(logger, "UpdaterDelegate::report", [&] { capture(description, tags, values); });
        },
        Qt::QueuedConnection);
}

} // namespace zelm::updates

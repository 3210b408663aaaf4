/*
 * Carries feedback from the form to the backend: a diagnostics bundle prepared in the background,
 * attachment uploads and the final submission. The capture hands over its result through a latch
 * in m_diagnosticsTask, which submit() waits on before it uploads the blob and sends the storage
 * ids with the message. The view may go away while a coroutine is suspended, so the TaskLife taken
 * at the start is checked before members are used again. Missing diagnostics or attachments don't
 * stop the message.
 */
#include "telemetry/feedback/SendFeedbackView.h"

#include "backend/realtime/ConvexClient.h"
#include "core/Coro.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/Worker.h"
#include "platform/HttpClient.h"
#include "telemetry/AppVersion.h"

#include <QGuiApplication>
#include <QLocale>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSysInfo>
#include <QTimeZone>

namespace zelm::telemetry {

namespace {

const Logger logger("feedback");

QString operatingSystemVersion()
{
    const QString pretty = QSysInfo::prettyProductName();
    return pretty.isEmpty() ? QSysInfo::productVersion() : pretty;
}

} // namespace

api::FeedbackMutationsSubmitFeedbackDeviceInfo SendFeedbackView::makeDeviceInfo()
{
    const QString os = operatingSystemVersion();
    QSizeF points(0, 0);
    qreal scale = 1;
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        points = screen->geometry().size();
        scale = screen->devicePixelRatio();
    }
    const auto size = [](qreal w, qreal h) {
        // The cast cuts off fractions: 1366 points at a scale of 1.25 are 1707.5 pixels and become
        // 1707.
        return QStringLiteral("%1x%2").arg(static_cast<qint64>(w)).arg(static_cast<qint64>(h)).toStdString();
    };
    api::FeedbackMutationsSubmitFeedbackDeviceInfo info;
    info.userAgent = (QStringLiteral("ZelmAssistantMac/") + AppVersion::current() + QStringLiteral(" (build ") +
                      AppVersion::buildNumber() + QStringLiteral(") macOS/") + os)
                         .toStdString();
    info.platform = (QStringLiteral("macOS ") + os).toStdString();
    info.language = QLocale::system().name().toStdString();
    // Qt reports geometry in device-independent units, so the physical size needs the scale:
    // 1440x900 at 2 gives 2880x1800. windowSize below gets the unscaled size of the screen,
    // 1440x900, not that of a window.
    info.screenResolution = size(points.width() * scale, points.height() * scale);
    info.windowSize = size(points.width(), points.height());
    info.timezone = QString::fromUtf8(QTimeZone::systemTimeZoneId()).toStdString();
    info.appName = "ZelmAssistantMac";
    info.appVersion = AppVersion::current().toStdString();
    info.appBuild = AppVersion::buildNumber().toStdString();
    return info;
}

void SendFeedbackView::startDiagnosticsCapture()
{
    // An earlier capture makes this return at once, so submit() can call it unconditionally and
    // join the one under way. Without a client or a diagnostics source m_diagnosticsTask stays
    // empty.
    if (m_diagnosticsTask || !m_deps.client || !m_deps.diagnostics)
        return;
    OneShot<std::optional<PreparedDiagnostics>> latch;
    m_diagnosticsTask = latch;
    detach(runDiagnosticsCapture(latch, &m_deps.client(), m_deps.scheduler, m_deps.diagnostics, m_deps.reporterTimeout,
                                 m_deps.log),
           logger, "feedback diagnostics capture");
}

// Runs to its end whatever happens to the view; its result waits in the latch.
QCoro::Task<void> SendFeedbackView::runDiagnosticsCapture(OneShot<std::optional<PreparedDiagnostics>> latch,
                                                             realtime::ConvexClient *client, Scheduler *scheduler,
                                                             std::shared_ptr<FeedbackDiagnosticsSource> source,
                                                             Duration reporterTimeout, LogSink log)
{
    // A failed lookup is no reason to give up: the capture goes on with no reporter.
    std::optional<DiagnosticsReporter> reporter;
    try {
        auto fetch = fetchReporter(*client, *scheduler, reporterTimeout);
        reporter = co_await fetch;
    } catch (...) {
        reporter.reset();
    }
    DiagnosticsPreparation preparation;
    try {
        // The lambda holds its own copies because it runs on a worker; the shared pointer keeps
        // the source alive even if the view goes away.
        auto work = onWorker([source, reporter] { return prepareDiagnosticsBlob(*source, reporter); });
        preparation = co_await work;
    } catch (...) {
        logEscapedException(logger, "feedback diagnostics", std::current_exception());
    }
    if (preparation.bundleError && log)
        log(QStringLiteral("macOS feedback diagnostics bundle failed — falling back to text logs"),
            Analytics::LogLevel::Warn, Analytics::Metadata{{QStringLiteral("error"), *preparation.bundleError}});
    // Both steps above swallow their exceptions so that this line is reached and submit() isn't
    // left waiting on the latch.
    latch.set(preparation.prepared);
}

// Returns the storage id, or nothing when the upload fails, and submit() then sends the feedback
// without logs. The failure is logged only while the view is alive, since log() is called on it.
QCoro::Task<std::optional<QString>> SendFeedbackView::uploadDiagnosticsBlob(PreparedDiagnostics prepared)
{
    const TaskLife life = m_guard.life();
    realtime::ConvexClient &client = m_deps.client();
    std::optional<QString> storageId;
    std::exception_ptr failure;
    try {
        auto upload = uploadToStorage(client, *m_deps.http, std::move(prepared.data), std::move(prepared.contentType));
        storageId = co_await upload;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && life)
        log(QStringLiteral("macOS feedback logs upload failed"), Analytics::LogLevel::Warn, describeFailure(failure));
    co_return storageId;
}

QCoro::Task<void> SendFeedbackView::uploadAttachment(QString attachmentId, QByteArray data, QString mimeType)
{
    const TaskLife life = m_guard.life();
    realtime::ConvexClient &client = m_deps.client();
    std::optional<QString> storageId;
    std::exception_ptr failure;
    try {
        auto upload = uploadToStorage(client, *m_deps.http, std::move(data), std::move(mimeType));
        storageId = co_await upload;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!life)
        co_return;
    if (failure)
        log(QStringLiteral("macOS feedback attachment upload failed"), Analytics::LogLevel::Warn,
            describeFailure(failure));
    // Covers both an exception, which left storageId empty, and an upload that returned no id.
    if (!storageId) {
        markAttachmentFailed(attachmentId);
        co_return;
    }
    // Looked up by id, because the list may have changed while the upload ran. If the attachment
    // is no longer there, the loop finds nothing and the result is dropped.
    for (FeedbackAttachment &attachment : m_attachments) {
        if (attachment.id == attachmentId) {
            attachment.state = FeedbackAttachment::State::uploaded;
            attachment.storageId = storageId;
            rebuildChips();
            break;
        }
    }
}

// Resolves the logs first, then collects the attachment ids, then sends everything in one call.
// m_isSubmitting and the busy property change together, and the failure path resets both so that
// the user can try again.
QCoro::Task<void> SendFeedbackView::submit()
{
    if (!canSubmit())
        co_return;
    const TaskLife life = m_guard.life();
    realtime::ConvexClient &client = m_deps.client();
    m_isSubmitting = true;
    setProperty("busy", true);
    m_errorMessage.reset();
    m_editor->clearFocus();
    rebuildChips();

    std::optional<std::string> appLogsStorageId;
    if (m_includeLogs) {
        // An id left by an earlier attempt is reused, so a retry after a failed submission doesn't
        // upload the blob again.
        if (m_uploadedDiagnosticsId) {
            appLogsStorageId = m_uploadedDiagnosticsId->toStdString();
        } else {
            startDiagnosticsCapture();
            if (m_diagnosticsTask) {
                auto wait = m_diagnosticsTask->wait();
                const std::optional<PreparedDiagnostics> prepared = co_await wait;
                life.check();
                if (prepared) {
                    auto upload = uploadDiagnosticsBlob(*prepared);
                    const std::optional<QString> id = co_await upload;
                    life.check();
                    if (id) {
                        m_uploadedDiagnosticsId = id;
                        appLogsStorageId = id->toStdString();
                    }
                }
            }
        }
    }

    // Read only now: attachments that finished meanwhile go along.
    std::vector<std::string> storageIds;
    // Attachments that are still uploading or have failed are left out and don't hold up the
    // message.
    for (const FeedbackAttachment &attachment : m_attachments) {
        if (attachment.state == FeedbackAttachment::State::uploaded && attachment.storageId)
            storageIds.push_back(attachment.storageId->toStdString());
    }
    std::optional<std::vector<std::string>> attachmentStorageIds;
    // With no uploaded attachment the argument stays absent; it is not sent as an empty list.
    if (!storageIds.empty())
        attachmentStorageIds = std::move(storageIds);

    std::exception_ptr failure;
    try {
        auto call = client.feedbackMutationsSubmitFeedback(trimmedMessage().toStdString(), std::nullopt, std::nullopt,
                                                           std::move(attachmentStorageIds), std::move(appLogsStorageId),
                                                           makeDeviceInfo());
        co_await call;
    } catch (...) {
        failure = std::current_exception();
    }
    life.check();
    if (failure) {
        m_errorMessage = QStringLiteral("Couldn't submit feedback. Please try again.");
        log(QStringLiteral("macOS feedback submit failed"), Analytics::LogLevel::Error, describeFailure(failure));
        m_isSubmitting = false;
        setProperty("busy", false);
        rebuildChips();
        co_return;
    }

    m_didSubmit = true;
    refresh();
    try {
        // The token ties the pause to the view's life. Cancelled is swallowed here, and the check
        // after it decides whether to go on.
        auto pause = sleep(*m_deps.scheduler, m_deps.dismissDelay, life.token());
        co_await pause;
    } catch (const Cancelled &) {
    }
    life.check();
    if (m_onDismiss)
        m_onDismiss();
    // The callback may destroy the view, so its life is checked once more before members are
    // written.
    life.check();
    m_isSubmitting = false;
    setProperty("busy", false);
    refresh();
}

} // namespace zelm::telemetry

#pragma once

#include "core/Clock.h"
#include "core/MissingDependencies.h"
#include "core/TaskGuard.h"
#include "design/ColorScheme.h"
#include "feedback/FeedbackAttachment.h"
#include "feedback/FeedbackDiagnosticsCapture.h"
#include "feedback/FeedbackFilePicker.h"
#include "feedback/FeedbackSupport.h"
#include "telemetry/Analytics.h"

#include <QList>
#include <QUrl>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QKeyEvent;
class QMimeData;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QScrollArea;
class QStackedLayout;
class QHBoxLayout;

namespace zelm {
class Appearance;
}
namespace zelm::api {
struct FeedbackMutationsSubmitFeedbackDeviceInfo;
}
namespace zelm::platform {
class HttpClient;
}

namespace zelm::feedback {

class FeedbackKeyMonitor;

// The content of the "Send Feedback" window: a message, attachments (file
// picker, Ctrl+V), the diagnostics checkbox and Send. Attachments upload as
// soon as they are added; the diagnostics capture starts when the view is
// first shown. The form's state, its widgets and Send live here; its parts
// have their own types: the chips (FeedbackAttachmentChip), the key monitor
// (FeedbackKeyMonitor), the picker (FeedbackFilePicker), file reads
// (FeedbackAttachmentFile), MIME types (FeedbackMimeType), device details
// (FeedbackDeviceInfo), the diagnostics (FeedbackDiagnosticsCapture) and the
// backend calls (FeedbackSubmission). Main thread.
class SendFeedbackView final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *windowTitle = "Send Feedback";
    static constexpr int contentWidth = 460;
    static constexpr int contentHeight = 460;
    // Attachments are read whole into memory and posted in one request.
    static constexpr qint64 defaultMaxAttachmentBytes = 25 * 1024 * 1024;

    // Shows the system's picker; `done` gets the chosen files in order (none
    // when cancelled) or the picker's failure.
    using FilePicker = FeedbackFilePicker::Show;
    using LogSink = FeedbackDiagnosticsCapture::LogSink;

    struct Dependencies {
        // The backend client, taken afresh when each call starts.
        std::function<realtime::ConvexClient &()> client;
        platform::HttpClient *http = nullptr;
        Scheduler *scheduler = nullptr;
        std::shared_ptr<FeedbackDiagnosticsSource> diagnostics;
        // "app_log" records of the subsystem "feedback".
        LogSink log;
        FilePicker pickFiles;
        // Follows this appearance when set; otherwise setColorScheme decides.
        Appearance *appearance = nullptr;
        qint64 maxAttachmentBytes = defaultMaxAttachmentBytes;
        Duration reporterTimeout = std::chrono::seconds(5);
        Duration dismissDelay = std::chrono::milliseconds(1400);
        // How long Send waits for the service to take the feedback.
        Duration sendLimit = std::chrono::seconds(20);
        // How long an attachment or the diagnostics may take to upload.
        Duration uploadLimit = std::chrono::seconds(60);

        // The application's client, HTTP client, scheduler, collectors,
        // analytics, QFileDialog and appearance.
        static Dependencies standard();

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("SendFeedbackView"))
                .require("client", client)
                .require("http", http)
                .require("diagnostics", diagnostics)
                .require("log", log)
                .require("pickFiles", pickFiles)
                .names();
        }
    };

    explicit SendFeedbackView(std::function<void()> onDismiss, QWidget *parent = nullptr);
    SendFeedbackView(std::function<void()> onDismiss, Dependencies dependencies, QWidget *parent = nullptr);
    ~SendFeedbackView() override;

    // State.
    QString message() const;
    void setMessage(const QString &message);
    QString trimmedMessage() const { return message().trimmed(); }
    bool includeLogs() const { return m_includeLogs; }
    void setIncludeLogs(bool include);
    const std::vector<FeedbackAttachment> &attachments() const { return m_attachments; }
    bool isFilePickerPresented() const { return m_isFilePickerPresented; }
    // Also the dynamic property "busy", which the hosting window reads so a
    // form replaced during a Send lives until the Send ends.
    bool isSubmitting() const { return m_isSubmitting; }
    bool didSubmit() const { return m_didSubmit; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    bool hasUploadingAttachment() const;
    bool canSubmit() const;
    bool isKeyMonitorInstalled() const { return m_keyMonitor != nullptr; }
    ColorScheme colorScheme() const { return m_scheme; }
    void setColorScheme(ColorScheme scheme);

    // MIME type of a file: by the name's last extension, else by the bytes.
    static QString mimeType(const QByteArray &data, const std::optional<QString> &fileName);
    static api::FeedbackMutationsSubmitFeedbackDeviceInfo makeDeviceInfo();

    // Adds an attachment and starts its upload; data over the size cap is
    // refused with an error line instead.
    void enqueueAttachment(const QByteArray &data, const QString &fileName, const QString &mimeType);
    // Reads the files on a worker, in order, and enqueues each; an unreadable
    // or too large file sets the error line and is skipped.
    QCoro::Task<void> addAttachments(QList<QUrl> urls);
    QCoro::Task<void> addAttachment(QUrl url);
    void removeAttachment(const QString &id);
    void markAttachmentFailed(const QString &id);
    void presentFilePicker();

    void installKeyMonitor();
    void removeKeyMonitor();
    // True when the event was consumed (Ctrl+Return, a paste of files or images).
    bool handleKeyEvent(QObject *receiver, QKeyEvent *event);

    QCoro::Task<void> submit();
    QCoro::Task<void> uploadAttachment(QString attachmentId, QByteArray data, QString mimeType);
    void startDiagnosticsCapture();
    bool hasDiagnosticsTask() const { return m_diagnostics.hasStarted(); }
    bool isDiagnosticsCaptureFinished() const { return m_diagnostics.isFinished(); }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void buildUi();
    void refresh();
    void rebuildChips();
    void restyle();
    bool handlePaste();
    void startUpload(const QString &id, const QByteArray &data, const QString &mimeType);
    void startSubmit();
    void log(const QString &message, telemetry::Analytics::LogLevel level, const QString &error);
    QCoro::Task<std::optional<QString>> uploadDiagnosticsBlob(PreparedDiagnostics prepared);

    std::function<void()> m_onDismiss;
    Dependencies m_deps;
    ColorScheme m_scheme = ColorScheme::light;

    bool m_includeLogs = true;
    std::vector<FeedbackAttachment> m_attachments;
    bool m_isFilePickerPresented = false;
    bool m_isSubmitting = false;
    bool m_didSubmit = false;
    std::optional<QString> m_errorMessage;
    FeedbackKeyMonitor *m_keyMonitor = nullptr;
    FeedbackDiagnosticsCapture m_diagnostics;
    // A retried Send reuses the diagnostics that already reached storage.
    std::optional<QString> m_uploadedDiagnosticsId;
    bool m_shownOnce = false;

    QStackedLayout *m_pages = nullptr;
    QLabel *m_description = nullptr;
    QPlainTextEdit *m_editor = nullptr;
    QWidget *m_editorFrame = nullptr;
    QLabel *m_attachmentsTitle = nullptr;
    QToolButton *m_chooseButton = nullptr;
    QLabel *m_hint = nullptr;
    QScrollArea *m_chipScroll = nullptr;
    QWidget *m_chipRow = nullptr;
    QHBoxLayout *m_chipLayout = nullptr;
    QCheckBox *m_includeLogsBox = nullptr;
    QLabel *m_includeLogsLabel = nullptr;
    QLabel *m_error = nullptr;
    QWidget *m_divider = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_sendButton = nullptr;
    QWidget *m_sendProgress = nullptr;
    QWidget *m_successIcon = nullptr;
    QLabel *m_successTitle = nullptr;
    QLabel *m_successText = nullptr;

    TaskGuard m_guard;
};

} // namespace zelm::feedback

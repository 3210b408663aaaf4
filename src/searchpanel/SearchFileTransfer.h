#pragma once

#include "core/Clock.h"
#include "core/TaskGuard.h"
#include "searchpanel/SearchFileQueue.h"
#include "searchpanel/SearchPageReadiness.h"
#include "searchpanel/SearchPanelEnvironment.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <vector>

class QWebEnginePage;
class QWidget;

namespace zelm::searchpanel {

// Files and captures on their way into the search page: checked against
// the transfer limits, images encoded off the main thread, and handed to the
// page one at a time until it confirms each. Main thread.
class SearchFileTransfer {
public:
    static inline const QString transferLimitText = QStringLiteral(
        "Some files couldn’t be added. Use readable files under 20 MB, with up to 20 files and 40 MB waiting to "
        "transfer. Try the remaining files after these finish.");
    static inline const QString imageErrorText =
        QStringLiteral("Couldn’t read the image, or it exceeds the 20 MB desktop transfer limit.");
    static inline const QString fileErrorText =
        QStringLiteral("Couldn’t read the file, or it exceeds the 20 MB desktop transfer limit.");
    static constexpr Duration captureDelay = std::chrono::milliseconds(200);

    // What the transfer needs of the panel it serves.
    class Host {
    public:
        virtual ~Host() = default;
        virtual bool isCurrentSession() const = 0;
        // The web session the panel was built for; none when torn down.
        virtual std::optional<quint64> builtForGeneration() const = 0;
        virtual const SearchPageReadiness &readiness() const = 0;
        // The page did not take the file it was handed.
        virtual void fileRefused() = 0;
        virtual bool isSearchPageShown() const = 0;
        virtual QWebEnginePage *searchPage() const = 0;
        virtual QWidget *alertParent() const = 0;
        virtual void prewarm() = 0;
        virtual void show() = 0;
        virtual void hide() = 0;
        virtual void wakePage() = 0;
        virtual void freezeWhenIdle() = 0;
    };

    // `host` and `env` outlive the transfer.
    SearchFileTransfer(Host &host, const SearchPanelEnvironment &env, Scheduler &scheduler);

    void openFiles(const QStringList &paths);
    void openFiles(const std::vector<QImage> &images, const std::vector<SearchFileQueue::File> &files);
    void performCapture(platform::CaptureMode mode);

    // Hands the next file to the page when it can take one.
    void flush();
    // The page confirmed the file `id` of `document`.
    void consumed(const QString &document, const QString &id);
    // A new document: a file handed to the old one is not waited for.
    void documentReplaced();
    // Drops everything waiting and ends every task (the panel goes).
    void clear();

    // Nothing waiting, encoding or in the page's hands.
    bool isIdle() const;
    const SearchFileQueue &queue() const { return m_files; }
    bool hasFileInFlight() const { return m_fileInFlight.has_value(); }

private:
    void prepareNextImage();
    QCoro::Task<void> runImageEncoding(QUuid id, QImage image, std::optional<quint64> generation);
    QCoro::Task<void> runFileTransfer(SearchFileQueue::File file, qint64 document, std::optional<quint64> generation);
    QCoro::Task<void> runCapture(platform::CaptureMode mode, std::optional<quint64> generation);
    void showFileError(const QString &message);
    void showTransferLimitError();
    void armFileTimeout();

    Host &m_host;
    const SearchPanelEnvironment &m_env;
    Scheduler &m_scheduler;
    SearchFileQueue m_files;
    struct PendingImage {
        QUuid id;
        QImage image;
    };
    std::vector<PendingImage> m_pendingImages;
    bool m_imageTaskRunning = false;
    bool m_fileTaskRunning = false;
    std::optional<QUuid> m_fileInFlight;
    ScopedTimer m_fileTimeout;
    // Last, so running tasks end first; cancelled by clear().
    TaskGuard m_tasks;
};

} // namespace zelm::searchpanel

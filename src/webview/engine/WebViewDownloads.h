#pragma once

#include "core/TaskGuard.h"
#include "telemetry/Analytics.h"
#include "telemetry/CrashReporter.h"

#include <QCoro/QCoroTask>

#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWebEngineDownloadRequest;
class QWebEnginePage;
class QWebEngineProfile;
class QWidget;

namespace zelm::webview {

// The downloads of one tab: those its page starts (links and responses the
// engine turns into downloads, and the bridge's "downloadFile"), and those
// its pop-ups hand over. Each asks the user for the destination with the
// proposed name reduced to a safe file name, and is logged and reported
// when it ends. Main thread.
//
// The save dialog never blocks: the page, its bridge and the engine go on
// while it is open. Qt WebEngine 6.4 drops a download not accepted during
// its request, so each is accepted at once into a private folder of its own
// and moved to the chosen place once both the dialog has answered and the
// download is complete; a cancelled dialog cancels it and leaves nothing.
// One dialog shows at a time; the others wait their turn.
//
// With the tab's pop-ups: `setPopupHandOff` with
// WebViewPopupControllers::handOffDownload, and the controllers' download
// handler calling `handle`.
class WebViewDownloads : public QObject {
    Q_OBJECT
public:
    // Asks where to save, without blocking, and answers through `done`
    // exactly once: the destination the user chose, or none to cancel.
    // `window` is the tab's window while the tab is shown (the dialog is
    // modal to it); none means application-modal.
    using SaveDialog = std::function<void(QWidget *window, const QString &proposedPath,
                                          std::function<void(std::optional<QString>)> done)>;

    // Where an ended download is reported (app_log record, crash reporter).
    struct Reporting {
        // Optional: the "app_log" record; empty, none.
        std::function<void(const QString &message, telemetry::Analytics::LogLevel level)> appLog;
        // Optional: the crash reporter's error; empty, none.
        std::function<void(const QString &description, const telemetry::CrashReporter::Tags &tags,
                           const QVariantMap &extras)>
            captureError;
        static Reporting shared();
    };

    // The system's save dialog, opening in the user's Downloads folder.
    static SaveDialog systemSaveDialog();
    // Where downloads wait for their destination, each in a folder of its
    // own named "staging-" and six letters or digits.
    static QString stagingFolder();
    // Removes the staging folders a previous run left there (a download cut
    // short by a crash or a kill leaves its partial file), on a worker. Only
    // those that exist when it is called: what this
    // run stages afterwards stays. Nothing else in or beyond the folder is
    // touched (a link is removed, never followed). Called once at start, by
    // the one instance that runs.
    static QCoro::Task<void> sweepStaging();

    WebViewDownloads(QWebEngineProfile &profile, QWebEnginePage *page, QWidget *view, QObject *parent = nullptr);
    ~WebViewDownloads() override;

    void setSaveDialog(SaveDialog dialog) { m_dialog = std::move(dialog); }
    void setReporting(Reporting reporting) { m_reporting = std::move(reporting); }
    // Asked for downloads of other pages: true when a pop-up of this tab
    // started it (the pop-up then hands it back through `handle`).
    void setPopupHandOff(std::function<bool(QWebEngineDownloadRequest *)> handOff)
    {
        m_popupHandOff = std::move(handOff);
    }

    // The bridge's "downloadFile", as the page's own request (its cookies)
    // with the headers of `request` added (the tab's bearer): false when the
    // URL may not be downloaded this way (anything but an http(s) address or
    // the page's own data: and blob: URLs).
    // The page's file name is reduced like any suggested name, and the save
    // dialog asks like for a link's download.
    bool downloadFile(const QNetworkRequest &request, const QString &filename);
    bool downloadFile(const QUrl &url, const QString &filename) { return downloadFile(QNetworkRequest(url), filename); }

    // Decides the destination of a download of this tab and starts or
    // cancels it; only during the profile's download request.
    void handle(QWebEngineDownloadRequest *download);

Q_SIGNALS:
    void downloadFinished(const QString &path);
    void downloadFailed(const QString &description);

private:
    struct Pending;

    void onRequested(QWebEngineDownloadRequest *download);
    void track(const std::shared_ptr<Pending> &pending);
    void stateChanged(const std::shared_ptr<Pending> &pending);
    void askNext();
    void answered(const std::shared_ptr<Pending> &pending, const std::optional<QString> &chosen);
    QCoro::Task<void> save(std::shared_ptr<Pending> pending);
    void reportFailure(const QString &description);
    void forget(const std::shared_ptr<Pending> &pending);

    QPointer<QWebEnginePage> m_page;
    QPointer<QWidget> m_view;
    SaveDialog m_dialog;
    Reporting m_reporting;
    std::function<bool(QWebEngineDownloadRequest *)> m_popupHandOff;
    // Accepted downloads that still wait for their dialog, their data or
    // their move; and those whose dialog is still to show, in order.
    std::vector<std::shared_ptr<Pending>> m_pending;
    std::deque<std::weak_ptr<Pending>> m_toAsk;
    bool m_asking = false;
    TaskGuard m_tasks;
};

} // namespace zelm::webview

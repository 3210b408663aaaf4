#pragma once

#include "core/Clock.h"
#include "core/MissingDependencies.h"
#include "core/TaskGuard.h"
#include "updates/Appcast.h"
#include "updates/UpdateChannel.h"
#include "updates/UpdateFeed.h"
#include "updates/UpdateInstallKind.h"
#include "updates/UpdaterDelegate.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zelm {
class UserDefaults;
namespace platform {
class HttpClient;
}
} // namespace zelm

namespace zelm::updates {

class UpdateLog;

// The one updater: follows the feed of the reconciled channel, checks in
// the background and on request, streams a newer release to disk (https
// only), offers it only once its signature holds (checked on a worker),
// keeps only the newest download, and installs it as its kind allows:
// replaces the AppImage it runs as and relaunches, opens a package in the
// software installer, or shows anything else in its folder. Main thread.
class UpdaterController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(bool updateDownloaded READ updateDownloaded NOTIFY updateDownloadedChanged)
public:
    using Metadata = QMap<QString, QString>;

    // What a check the user asked for tells the user.
    struct Presenter {
        std::function<void(const QString &currentVersion)> upToDate;
        std::function<void(const QString &message)> failed;
        // A verified update is waiting; `install` installs it, and
        // `installTitle` says how ("Restart to Update", "Open Installer", ...).
        std::function<void(const QString &version, const QString &installTitle, std::function<void()> install)>
            updateReady;
    };

    struct Dependencies {
        platform::HttpClient *http = nullptr;
        Scheduler *scheduler = nullptr;
        UserDefaults *defaults = nullptr;
        UpdateLog *log = nullptr;
        UpdateFeed feed;
        QString currentVersion;
        QString currentBuild;
        // Downloads go here (created at start). The updater's own: anything
        // else in it is removed once a newer download is in place.
        QString downloadFolder;
        // The single executable file this build runs as (an AppImage), which
        // a download of the same kind replaces; empty when a package manager
        // installed the app.
        QString runningExecutable;
        std::function<void(const QString &name, const Metadata &metadata)> track;
        UpdaterDelegate::CaptureError captureError;
        // Opens a file (or a folder) with the desktop's handler; false when
        // none took it.
        std::function<bool(const QString &path)> openFile;
        // Quits through the app's quit path and starts runningExecutable
        // again once this process is gone.
        std::function<void()> relaunch;
        Presenter presenter;
        Duration firstAutomaticCheck = std::chrono::hours(1);
        Duration automaticCheckInterval = std::chrono::hours(24);
        qint64 maxFeedBytes = 4 * 1024 * 1024;
        qint64 maxDownloadBytes = qint64(512) * 1024 * 1024;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("UpdaterController"))
                .require("http", http)
                .require("scheduler", scheduler)
                .require("defaults", defaults)
                .require("log", log)
                .require("track", track)
                .require("captureError", captureError)
                .require("openFile", openFile)
                .require("relaunch", relaunch)
                .require("presenter.upToDate", presenter.upToDate)
                .require("presenter.failed", presenter.failed)
                .require("presenter.updateReady", presenter.updateReady)
                .names();
        }
    };

    // Reconciles the channel (once, here) and points at its feed; the
    // updater starts one scheduler turn later.
    explicit UpdaterController(Dependencies dependencies, QObject *parent = nullptr);
    ~UpdaterController() override;

    bool canCheckForUpdates() const { return m_canCheck; }
    bool updateDownloaded() const { return m_updateDownloaded; }
    UpdateChannel channel() const { return m_channel; }
    QUrl feedUrl() const { return m_feedUrl; }
    // The verified download waiting to be installed; empty before one.
    QString downloadedFile() const { return m_downloadedFile; }
    // What installing does, for what the window says about it; before a
    // download, what an update of the kind this build runs as would do.
    UpdateInstallKind installKind() const;

    // A check the user asked for: its outcome reaches the presenter.
    void checkForUpdates();
    // Follows `channel` from now on and checks at once; the internal
    // channel needs access.
    void switchChannel(UpdateChannel channel, bool hasInternalAccess);
    // `trigger`: "settings", "toolbar_indicator", ... for analytics.
    void installDownloadedUpdate(const QString &trigger);

    // From the delegate, on the main thread.
    void markUpdateDownloaded();

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);
    void updateDownloadedChanged(bool downloaded);
    void channelChanged();
    // A different download is waiting (its install kind may differ).
    void downloadChanged();

private:
    using CheckType = UpdaterDelegate::CheckType;
    void start();
    void scheduleAutomaticCheck(Duration delay);
    void setCanCheck(bool canCheck);
    void log(const QString &message);
    void track(const QString &name, const Metadata &metadata);
    QCoro::Task<void> runCheck(CheckType type);
    QCoro::Task<void> install();
    void present(CheckType type, const std::function<void()> &show);
    void offerInstall(CheckType type, const QString &version);
    QString fileNameFor(const AppcastItem &item) const;
    void setDownloaded(const AppcastItem &item, const QString &path);

    Dependencies m_deps;
    UpdaterDelegate m_delegate;
    UpdateChannel m_channel = UpdateChannel::stable;
    QUrl m_feedUrl;
    bool m_started = false;
    bool m_canCheck = false;
    bool m_checking = false;
    bool m_updateDownloaded = false;
    std::optional<AppcastItem> m_downloadedItem;
    QString m_downloadedFile;
    ScopedTimer m_startTimer;
    ScopedTimer m_automaticTimer;
    TaskGuard m_guard;
};

} // namespace zelm::updates

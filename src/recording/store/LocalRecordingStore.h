#pragma once

#include "auth/recovery/AnalyticsSink.h"
#include "auth/recovery/RecordingUploadRetry.h"
#include "core/Clock.h"
#include "core/TaskGuard.h"
#include "recording/store/LocalRecording.h"
#include "recording/store/PersistedRecordingQueue.h"
#include "recording/store/RecordingFolder.h"
#include "recording/store/UploadTaskRegistry.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace zelm {
class UserDefaults;
}
namespace zelm::auth {
class ConvexAuthState;
class NetworkMonitor;
}
namespace zelm::telemetry {
class CrashReporter;
}

namespace zelm::auth {
class RecoveryNeighbours;
}

namespace zelm::recording {

class RecordingUploader;
class UploadRetryTriggers;

// The single owner of the local recording queue ("macLocalRecordings"), the
// Recordings folder and the upload tasks: one attempt per recording at a
// time, retried automatically within limits and reset when it stalls or a
// network outage cut its transfer. Main thread.
//
// Its parts: the stored queue (PersistedRecordingQueue), the folder
// (RecordingFolder), the launch rescue of recordings cut short by a crash
// and of WAV files without a record (LaunchRecovery), the bookkeeping of the
// running attempts (UploadTaskRegistry) and what triggers retries
// (UploadRetryTriggers). The store holds the records and their operations.
class LocalRecordingStore : public QObject, public auth::RecordingUploadRetry {
    Q_OBJECT
public:
    static constexpr const char *defaultsKey = PersistedRecordingQueue::defaultsKey;
    // Where an unreadable queue value is set aside before it is replaced.
    static constexpr const char *unreadableDefaultsKey = PersistedRecordingQueue::unreadableDefaultsKey;
    static constexpr auto retryInterval = std::chrono::seconds(300);
    static constexpr auto stallCeiling = std::chrono::seconds(8100);
    static constexpr auto minimumOutage = std::chrono::seconds(10);
    static constexpr auto restartDelay = std::chrono::seconds(3);
    static constexpr std::int64_t maxAutoRetryCount = 2;

    struct Dependencies {
        Scheduler *scheduler = nullptr; // null: Scheduler::system()
        UserDefaults *defaults = nullptr; // null: nothing is read or stored
        // Empty: standardStorageRoot().
        QString storageRoot;
        telemetry::CrashReporter *crashReporter = nullptr;
        auth::AnalyticsSink analytics;
        // Null: never synced / never connected, so no automatic retry runs.
        auth::ConvexAuthState *authState = nullptr;
        auth::NetworkMonitor *network = nullptr;
        // May be set later with setUploader; until then no upload starts.
        RecordingUploader *uploader = nullptr;
    };

    // Performs the start-up: folder, load, prune, launch recovery, orphan
    // adoption, retry timer and connectivity observation. Starts no upload.
    explicit LocalRecordingStore(Dependencies dependencies, QObject *parent = nullptr);
    ~LocalRecordingStore() override;

    // Over the system scheduler, the standard defaults and the shared
    // services; the uploader is installed by whoever owns the attempt.
    static LocalRecordingStore &shared();
    // $XDG_DATA_HOME/zelm-assistant/Recordings (the temporary folder as the
    // base when no data folder can be had).
    static QString standardStorageRoot();

    // Must outlive the store or be replaced (null to remove).
    void setUploader(RecordingUploader *uploader);

    QString storageRoot() const { return m_folder.root(); }
    const QList<LocalRecording> &recordings() const { return m_recordings; }
    std::optional<LocalRecording> recording(const QString &id) const;
    // Stored elements that could not be read; kept and written back as they are.
    const QList<QByteArray> &unreadableRecords() const { return m_unreadable; }

    // `<storageRoot>/<id>.wav`; an empty URL for an id that is not plain.
    QUrl newRecordingURL(const QString &id) const;
    // Always derived from the Recordings folder and the id, never from the
    // stored fileURL; empty for an id that is not plain.
    QUrl resolveFileURL(const LocalRecording &recording) const;
    QString filePath(const QString &id) const;

    // False (nothing stored) for an id that is not plain or already queued.
    // The record's location is the one derived from the id; a different
    // `fileURL` is logged and not stored.
    bool beginRecording(const QString &id, const QUrl &fileURL, double sampleRate);
    void finalizeRecording(const QString &id, double durationMs, const std::optional<QString> &transcription);
    void cancelRecording(const QString &id) { removeEntry(id); }
    void discardRecording(const QString &id) { removeEntry(id); }
    void markUploaded(const QString &id) { removeEntry(id); }

    void startUpload(const QString &id);
    void retryUpload(const QString &id);
    QCoro::Task<void> retryAllPending() override;

    void markUploading(const QString &id);
    void markObjectUploadStarted(const QString &id);
    void markObjectUploaded(const QString &id, const QString &uploadedRecordingId);
    int outageResetCount(const QString &id) const;
    void clearUploadedRecordingId(const QString &id);
    void markFailed(const QString &id, const QString &error);

    bool hasRecoverableRecordings() const;
    QList<LocalRecording> inFlightUploads() const;
    int inFlightUploadCount() const { return int(inFlightUploads().size()); }
    bool hasInFlightUploadWork() const { return inFlightUploadCount() > 0; }
    bool hasUploadTask(const QString &id) const { return m_uploadTasks.has(id); }

    static bool isAutoRetriable(const LocalRecording &recording);

Q_SIGNALS:
    // After every change of `recordings`.
    void recordingsChanged();

private:
    void persist();
    void removeEntry(const QString &id);
    void updateStatus(const QString &id, LocalRecording::UploadStatus status,
                      const std::optional<QString> &errorMessage);
    void autoRetryUpload(const QString &id);
    void restartIfRecovered(const QString &id);
    void recoverStuckUploads();
    void recoverUpload(qsizetype index, MonotonicTime now, const QString &reason, bool countsAsAttempt,
                       const QVariantMap &extraData);
    void recoverUploadsInterruptedByOutage(MonotonicTime disconnectedAt, MonotonicTime reconnectedAt);
    bool hasRetryWork() const;
    bool syncedAndConnected() const;
    qsizetype indexOf(const QString &id) const;
    LocalRecording *find(const QString &id);

    QCoro::Task<void> runUpload(QString id, std::uint64_t generation, CancellationToken cancel);
    QCoro::Task<void> restartAfterDelay(QString id);

    Dependencies m_deps;
    // Where shared() installed this store for the connection recovery's retry.
    auth::RecoveryNeighbours *m_installedIn = nullptr;
    RecordingFolder m_folder;
    PersistedRecordingQueue m_stored;
    QList<LocalRecording> m_recordings;
    QList<QByteArray> m_unreadable;
    UploadTaskRegistry m_uploadTasks;
    std::unique_ptr<UploadRetryTriggers> m_triggers;
    TaskGuard m_guard;
};

} // namespace zelm::recording

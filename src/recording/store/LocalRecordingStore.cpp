/*
 * Takes a recording from its first record to a confirmed upload, moving it through Recording,
 * Pending, Uploading and Failed and storing the list after changes. startUpload registers a task
 * and detaches runUpload, which calls the uploader on a later turn, then takes the task off the
 * registry and asks restartIfRecovered whether to go again. Both recoveries, for stalls and for
 * outages, cancel the task and set the record back to Pending. The next attempt has to wait until
 * the old body has ended, which is what keeps a recording to one attempt at a time.
 */
#include "recording/store/LocalRecordingStore.h"

#include "recording/wav/RiffChunkWalk.h"

#include "auth/recovery/ConvexAuthState.h"
#include "auth/recovery/NetworkMonitor.h"
#include "auth/recovery/RecoveryNeighbours.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "recording/store/LaunchRecovery.h"
#include "recording/store/RecordingUploader.h"
#include "recording/store/UploadRecoveryDeciders.h"
#include "recording/store/UploadRetryTriggers.h"
#include "telemetry/Analytics.h"
#include "telemetry/CrashReporter.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace zelm::recording {

namespace {

const Logger logger("recording");

using Status = LocalRecording::UploadStatus;
using Level = auth::AnalyticsSink::Level;

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString valueText(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return boolText(value.toBool());
    return value.toString();
}

// Whole microseconds, as the stored form keeps them.
WallTime localStoredPrecision(WallTime time)
{
    return WallTime(std::chrono::duration_cast<WallTime::duration>(
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch())));
}

} // namespace

// The folder and the stored queue are built from m_deps, not from the moved-from argument, so
// m_deps must stay declared before them.
LocalRecordingStore::LocalRecordingStore(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_folder(m_deps.storageRoot)
    , m_stored(m_deps.defaults, m_deps.crashReporter)
{
    if (!m_deps.scheduler)
        m_deps.scheduler = &Scheduler::system();
    PersistedRecordingQueue::Loaded loaded = m_stored.load();
    m_recordings = std::move(loaded.recordings);
    m_unreadable = std::move(loaded.unreadable);
    // This persist runs before m_triggers exists, which is why persist checks the pointer.
    // Skipping the write when nothing changed leaves the stored value untouched.
    if (LaunchRecovery(m_folder, m_deps.crashReporter).run(m_recordings, m_unreadable))
        persist();
    UploadRetryTriggers::Callbacks callbacks;
    callbacks.retryAll = [this] { detach(retryAllPending(), logger, "periodic retry"); };
    callbacks.outageEnded = [this](MonotonicTime disconnectedAt, MonotonicTime reconnectedAt) {
        recoverUploadsInterruptedByOutage(disconnectedAt, reconnectedAt);
    };
    // The callbacks capture this, so the triggers must not outlive the store; the destructor drops
    // them first.
    m_triggers = std::make_unique<UploadRetryTriggers>(*m_deps.scheduler, m_deps.network, retryInterval,
                                                       restartDelay, std::move(callbacks));
    // Makes up for the persist above, which had no triggers to tell, and covers a launch where
    // nothing was persisted at all.
    m_triggers->setRetryWanted(hasRetryWork());
    m_triggers->start();
}

LocalRecordingStore::~LocalRecordingStore()
{
    // Triggers go before the tasks are cancelled, so no retry or outage callback can start or
    // reset an upload while the store is being taken apart.
    m_triggers.reset();
    m_uploadTasks.cancelAll();
    if (m_installedIn)
        m_installedIn->uninstall(*this);
}

LocalRecordingStore &LocalRecordingStore::shared()
{
    return ServiceRoot::current().instance<LocalRecordingStore>([] {
        Dependencies deps;
        deps.scheduler = &Scheduler::system();
        deps.defaults = &UserDefaults::standard();
        deps.crashReporter = &telemetry::CrashReporter::shared();
        deps.analytics = auth::AnalyticsSink::of(telemetry::Analytics::shared());
        deps.authState = &auth::ConvexAuthState::shared();
        deps.network = &auth::NetworkMonitor::shared();
        // Made first, so the neighbours outlive the store installed in them.
        auth::RecoveryNeighbours &neighbours = auth::RecoveryNeighbours::shared();
        auto store = std::make_unique<LocalRecordingStore>(std::move(deps));
        neighbours.install(*store);
        // Remembered so the destructor can uninstall the store; one built directly leaves this
        // null and skips that step.
        store->m_installedIn = &neighbours;
        return store;
    });
}

QString LocalRecordingStore::standardStorageRoot() { return RecordingFolder::standardRoot(); }

void LocalRecordingStore::setUploader(RecordingUploader *uploader) { m_deps.uploader = uploader; }

std::optional<LocalRecording> LocalRecordingStore::recording(const QString &id) const
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        return std::nullopt;
    return m_recordings[i];
}

qsizetype LocalRecordingStore::indexOf(const QString &id) const
{
    for (qsizetype i = 0; i < m_recordings.size(); ++i) {
        if (m_recordings[i].id == id)
            return i;
    }
    return -1;
}

// The pointer goes into m_recordings, so it must not be kept across a call that adds or removes
// records.
LocalRecording *LocalRecordingStore::find(const QString &id)
{
    const qsizetype i = indexOf(id);
    return i < 0 ? nullptr : &m_recordings[i];
}

QString LocalRecordingStore::filePath(const QString &id) const { return m_folder.filePath(id); }

QUrl LocalRecordingStore::newRecordingURL(const QString &id) const { return m_folder.fileURL(id); }

QUrl LocalRecordingStore::resolveFileURL(const LocalRecording &recording) const
{
    return newRecordingURL(recording.id);
}

// Every change to a record has to end here, since this brings the retry timer, the listeners and
// the stored queue into line. The signal goes out before the write, so directly connected slots
// run while the old queue is still stored.
void LocalRecordingStore::persist()
{
    if (m_triggers)
        m_triggers->setRetryWanted(hasRetryWork());
    Q_EMIT recordingsChanged();
    m_stored.write(m_recordings, m_unreadable);
}

// ---- Record operations ----

bool LocalRecordingStore::beginRecording(const QString &id, const QUrl &fileURL, double sampleRate)
{
    if (!isPlainRecordingId(id)) {
        logger.error(QStringLiteral("beginRecording: refused an id that is not a plain identifier"));
        return false;
    }
    // An id names one file, so a second record with the same id would share its audio, and
    // removing either would delete it for both.
    if (indexOf(id) >= 0) {
        logger.error(QStringLiteral("beginRecording: %1 is already queued").arg(id));
        return false;
    }
    const QUrl derived = newRecordingURL(id);
    // Only the given path is cleaned, so "/r/x/../a.wav" matches a derived "/r/a.wav". An invalid
    // URL is accepted without a warning, as the derived location is used anyway.
    if (fileURL.isValid() && QDir::cleanPath(fileURL.toLocalFile()) != derived.toLocalFile())
        logger.warning(QStringLiteral("beginRecording: %1 was given a file outside its place; the record keeps %2")
                           .arg(id, derived.toLocalFile()));
    LocalRecording r;
    r.id = id;
    r.fileURL = derived.toString(QUrl::FullyEncoded);
    r.sampleRate = sampleRate;
    // Cut to microseconds so the record in memory equals the one read back later: 1.2345678 s
    // becomes 1.234567 s.
    r.createdAt = localStoredPrecision(m_deps.scheduler->wallNow());
    r.uploadStatus = Status::Recording;
    // New records go to the front, which shifts the index of the others; work that spans a change
    // should hold on to ids, not indexes.
    m_recordings.prepend(r);
    persist();
    return true;
}

// Makes the recording eligible for upload but starts none: the caller does that, or the periodic
// retry picks up the Pending record.
void LocalRecordingStore::finalizeRecording(const QString &id, double durationMs,
                                               const std::optional<QString> &transcription)
{
    LocalRecording *r = find(id);
    if (!r)
        return;
    r->durationMs = durationMs;
    r->transcription = transcription;
    r->uploadStatus = Status::Pending;
    persist();
}

void LocalRecordingStore::removeEntry(const QString &id)
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        return;
    // Files go before the record. If the process ends in between, launch recovery drops a record
    // without a file; the other way round, it would adopt the leftover WAV as a partial recording.
    m_folder.removeFiles(id);
    m_recordings.removeAt(i);
    // Makes a still running body find its task gone in runUpload, so it ends without a restart or
    // touching a later task under the same id.
    m_uploadTasks.forget(id);
    persist();
}

void LocalRecordingStore::updateStatus(const QString &id, Status status, const std::optional<QString> &errorMessage)
{
    LocalRecording *r = find(id);
    if (!r)
        return;
    r->uploadStatus = status;
    r->errorMessage = errorMessage;
    persist();
}

void LocalRecordingStore::markUploading(const QString &id)
{
    // Checked here although updateStatus checks too, because otherwise a start time would be noted
    // for an id without a record.
    if (indexOf(id) < 0)
        return;
    updateStatus(id, Status::Uploading, std::nullopt);
    m_uploadTasks.markStarted(id, m_deps.scheduler->now());
}

void LocalRecordingStore::markObjectUploadStarted(const QString &id)
{
    const LocalRecording *r = find(id);
    // After a recovery has set the record to Pending, a late call from the cancelled attempt must
    // not note a new transfer. Nothing is persisted, as no record field changes.
    if (!r || r->uploadStatus != Status::Uploading)
        return;
    m_uploadTasks.markObjectUploadStarted(id, m_deps.scheduler->now());
}

void LocalRecordingStore::markObjectUploaded(const QString &id, const QString &uploadedRecordingId)
{
    LocalRecording *r = find(id);
    if (!r)
        return;
    // The record stays Uploading, since only the transfer is over; markUploaded removes it in the
    // end. Storing the id now lets it survive a restart of the app.
    r->uploadedRecordingId = uploadedRecordingId;
    m_uploadTasks.objectUploadEnded(id);
    // The count of outage resets concerns the transfer, so it starts again from zero once one has
    // gone through.
    m_uploadTasks.clearOutageResets(id);
    persist();
}

int LocalRecordingStore::outageResetCount(const QString &id) const
{
    return m_uploadTasks.outageResetCount(id);
}

void LocalRecordingStore::clearUploadedRecordingId(const QString &id)
{
    LocalRecording *r = find(id);
    if (!r)
        return;
    r->uploadedRecordingId.reset();
    persist();
}

void LocalRecordingStore::markFailed(const QString &id, const QString &error)
{
    LocalRecording *r = find(id);
    if (!r)
        return;
    r->uploadStatus = Status::Failed;
    r->errorMessage = error;
    // This count limits automatic retries: after the third failure in a row it is 3, above
    // maxAutoRetryCount, and the record waits for retryUpload.
    r->retryCount += 1;
    m_uploadTasks.attemptEnded(id);
    persist();
}

// ---- Uploads ----

void LocalRecordingStore::startUpload(const QString &id)
{
    // A registered task blocks a new one even when it is already cancelled, because its body may
    // still be running.
    if (hasUploadTask(id) || indexOf(id) < 0)
        return;
    if (!m_deps.uploader) {
        logger.warning(QStringLiteral("startUpload: no uploader installed; %1 waits").arg(id));
        return;
    }
    if (!QFileInfo::exists(filePath(id))) {
        m_deps.analytics.log(QStringLiteral("startUpload: recording file missing, dropping entry"), Level::Error,
                             QStringLiteral("recording"));
        removeEntry(id);
        return;
    }
    // The Uploading status is stored before the attempt runs, so a crash during it is recognised
    // as an interrupted upload at the next launch.
    markUploading(id);
    // Registered before the body can run, so no second attempt can start.
    const UploadTaskRegistry::Task task = m_uploadTasks.add(id);
    detach(runUpload(id, task.generation, task.cancel), logger, "upload task");
}

// The id is taken by value because the coroutine outlives its caller. After each co_await the
// store may be gone, so life is checked before any member is touched.
QCoro::Task<void> LocalRecordingStore::runUpload(QString id, std::uint64_t generation, CancellationToken cancel)
{
    const TaskLife life = m_guard.life();
    // The body runs on a later turn, never inside the caller.
    auto start = yieldTo(*m_deps.scheduler, life.token());
    co_await start;
    if (!life)
        co_return;
    // Read after the wait, so a setUploader call made in the meantime counts. Without an uploader,
    // or when cancelled, the body still goes on to release its task below.
    RecordingUploader *uploader = m_deps.uploader;
    if (uploader && !cancel.isCancelled()) {
        try {
            auto attempt = uploader->uploadRecording(id, cancel);
            co_await attempt;
        } catch (...) {
            // The attempt has recorded its failure itself (or, cancelled, nothing).
        }
    }
    if (!life)
        co_return;
    // Whatever way the attempt ended, the registry changes on a turn of its own.
    auto settle = yieldTo(*m_deps.scheduler, life.token());
    co_await settle;
    if (!life)
        co_return;
    // The generation tells this task from a later one with the same id. The task must be released
    // before restartIfRecovered, or startUpload would refuse the new attempt.
    if (!m_uploadTasks.finish(id, generation))
        co_return; // removed meanwhile: a later task's entries stay as they are
    restartIfRecovered(id);
}

void LocalRecordingStore::restartIfRecovered(const QString &id)
{
    // An outage takes two passes: the first finds the mark and waits for restartDelay, the second
    // comes from restartAfterDelay and goes on to the checks below. This relies on the take
    // clearing the mark; otherwise the wait would repeat.
    if (m_uploadTasks.takeOutageRecovered(id)) {
        detach(restartAfterDelay(id), logger, "upload restart");
        return;
    }
    if (!syncedAndConnected())
        return;
    const LocalRecording *r = find(id);
    // Only Pending restarts at once, which is how a recovery leaves the record. A Failed one waits
    // for the periodic retry, so a failing upload does not loop without a pause.
    if (r && r->uploadStatus == Status::Pending && isAutoRetriable(*r))
        autoRetryUpload(id);
}

QCoro::Task<void> LocalRecordingStore::restartAfterDelay(QString id)
{
    const TaskLife life = m_guard.life();
    auto pause = sleep(*m_deps.scheduler, restartDelay, life.token());
    co_await pause;
    if (!life)
        co_return;
    // The record may have been removed, or the connection lost again, during the pause, so
    // everything is checked anew instead of uploading directly.
    restartIfRecovered(id);
}

void LocalRecordingStore::autoRetryUpload(const QString &id)
{
    LocalRecording *r = find(id);
    // The uploader is checked before the error is cleared, so a failed record keeps its message
    // when nothing can be started. Unlike retryUpload, this keeps retryCount, so the limit still
    // holds.
    if (!r || !(r->uploadStatus == Status::Pending || r->uploadStatus == Status::Failed) || hasUploadTask(id) ||
        !m_deps.uploader)
        return;
    r->errorMessage.reset();
    startUpload(id);
}

void LocalRecordingStore::retryUpload(const QString &id)
{
    LocalRecording *r = find(id);
    if (!r || !(r->uploadStatus == Status::Pending || r->uploadStatus == Status::Failed) || hasUploadTask(id))
        return;
    if (!m_deps.uploader) {
        logger.warning(QStringLiteral("retryUpload: no uploader installed; %1 waits").arg(id));
        return;
    }
    r->errorMessage.reset();
    // An explicit retry gives a fresh allowance: with the count at zero and the partial mark gone,
    // isAutoRetriable accepts the record again if this attempt fails.
    r->retryCount = 0;
    r->isPartial = false;
    startUpload(id);
}

QCoro::Task<void> LocalRecordingStore::retryAllPending()
{
    // Runs even when offline or not synced, and comes first so that records it sets to Pending can
    // be picked below. One whose cancelled task is still ending is passed over here and restarted
    // by runUpload.
    recoverStuckUploads();
    if (syncedAndConnected()) {
        // Ids are collected first because startUpload removes a record whose file is missing,
        // which would upset a loop over m_recordings.
        QStringList ids;
        for (const auto &r : m_recordings) {
            if (isAutoRetriable(r))
                ids.push_back(r.id);
        }
        for (const QString &id : ids)
            autoRetryUpload(id);
    }
    co_return;
}

bool LocalRecordingStore::isAutoRetriable(const LocalRecording &r)
{
    // A retryCount of 2 still passes and 3 does not. Partial recordings are left out until
    // retryUpload clears their mark.
    return !r.isPartial && r.retryCount <= maxAutoRetryCount &&
           (r.uploadStatus == Status::Pending || r.uploadStatus == Status::Failed);
}

bool LocalRecordingStore::hasRetryWork() const
{
    // What the periodic retry acts on: uploads that may be stuck, and
    // recordings an automatic retry may still send.
    return std::any_of(m_recordings.cbegin(), m_recordings.cend(), [](const LocalRecording &r) {
        return r.uploadStatus == Status::Uploading || isAutoRetriable(r);
    });
}

bool LocalRecordingStore::syncedAndConnected() const
{
    return m_deps.authState && m_deps.authState->isSynced() && m_deps.network && m_deps.network->isConnected();
}

void LocalRecordingStore::recoverStuckUploads()
{
    const MonotonicTime now = m_deps.scheduler->now();
    bool changed = false;
    for (qsizetype i = 0; i < m_recordings.size(); ++i) {
        if (m_recordings[i].uploadStatus != Status::Uploading)
            continue;
        const QString &id = m_recordings[i].id;
        const std::optional<MonotonicTime> startedAt = m_uploadTasks.startedAt(id);
        if (StuckUploadDecider::shouldRecover(hasUploadTask(id), startedAt, now, stallCeiling)) {
            // Counts as an attempt, so an upload that keeps stalling runs out of automatic
            // retries. The call neither removes nor reorders records, so the loop index stays
            // valid.
            recoverUpload(i, now, QStringLiteral("ceiling"), true, {});
            changed = true;
        }
    }
    if (changed)
        persist();
}

// Resets one record and reports it, but leaves persist to the caller, so several recoveries share
// one write and one signal.
void LocalRecordingStore::recoverUpload(qsizetype index, MonotonicTime now, const QString &reason,
                                           bool countsAsAttempt, const QVariantMap &extraData)
{
    LocalRecording &r = m_recordings[index];
    const QString id = r.id;
    // Start time and task state are read before the cancel and attemptEnded below, which change
    // that bookkeeping, so the report describes the upload as it was.
    const std::optional<MonotonicTime> startedAt = m_uploadTasks.startedAt(id);
    const bool hadLiveTask = hasUploadTask(id);
    // The task stays registered until its body has ended.
    m_uploadTasks.cancel(id);
    r.uploadStatus = Status::Pending;
    r.errorMessage.reset();
    if (countsAsAttempt)
        r.retryCount += 1;
    m_uploadTasks.attemptEnded(id);

    QVariantMap data{{QStringLiteral("recordingId"), id},
                     {QStringLiteral("reason"), reason},
                     {QStringLiteral("hadLiveTask"), hadLiveTask},
                     {QStringLiteral("retryCount"), qint64(r.retryCount)}};
    if (startedAt)
        data.insert(QStringLiteral("stuckDurationSeconds"),
                    qint64(std::chrono::duration_cast<std::chrono::seconds>(now - *startedAt).count()));
    // Comes last, so an extra entry replaces a standard one with the same key.
    for (auto it = extraData.begin(); it != extraData.end(); ++it)
        data.insert(it.key(), it.value());

    if (m_deps.crashReporter) {
        telemetry::Breadcrumb crumb;
        crumb.level = telemetry::Breadcrumb::Level::Warning;
        crumb.category = QStringLiteral("upload");
        crumb.message = QStringLiteral("Recovering stuck mac upload");
        crumb.data = data;
        m_deps.crashReporter->addBreadcrumb(crumb);
    }
    auth::AnalyticsSink::Metadata metadata;
    for (auto it = data.begin(); it != data.end(); ++it)
        metadata.insert(it.key(), valueText(it.value()));
    m_deps.analytics.log(QStringLiteral("Recovering mac upload"), Level::Warn, QStringLiteral("recording"), metadata);
}

void LocalRecordingStore::recoverUploadsInterruptedByOutage(MonotonicTime disconnectedAt,
                                                               MonotonicTime reconnectedAt)
{
    const qint64 outageSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(reconnectedAt - disconnectedAt).count();
    bool changed = false;
    for (qsizetype i = 0; i < m_recordings.size(); ++i) {
        const QString id = m_recordings[i].id;
        // Without a task there is no running transfer for the outage to have cut; such records are
        // left to recoverStuckUploads.
        if (m_recordings[i].uploadStatus != Status::Uploading || !hasUploadTask(id))
            continue;
        const std::optional<MonotonicTime> putStartedAt = m_uploadTasks.startedAt(id);
        if (!OutageResetDecider::shouldReset(m_uploadTasks.isObjectUploadInFlight(id), putStartedAt, disconnectedAt,
                                             reconnectedAt, minimumOutage))
            continue;
        const int previous = outageResetCount(id);
        m_uploadTasks.setOutageResetCount(id, previous + 1);
        // The first three resets (previous 0, 1 and 2) leave retryCount alone, so a poor network
        // does not use up the retries at once; from the fourth on each adds one.
        recoverUpload(i, reconnectedAt, QStringLiteral("network_outage"), previous > 2,
                      {{QStringLiteral("outageSeconds"), outageSeconds},
                       {QStringLiteral("outageResets"), qint64(previous + 1)}});
        // Read by restartIfRecovered once the cancelled body has ended, so the new attempt begins
        // after restartDelay instead of immediately on reconnecting.
        m_uploadTasks.markOutageRecovered(id);
        changed = true;
    }
    if (changed)
        persist();
}

// ---- Queries ----

bool LocalRecordingStore::hasRecoverableRecordings() const
{
    // A recording still being made does not count unless it is marked partial.
    return std::any_of(m_recordings.begin(), m_recordings.end(),
                       [](const LocalRecording &r) { return r.isPartial || r.uploadStatus != Status::Recording; });
}

QList<LocalRecording> LocalRecordingStore::inFlightUploads() const
{
    QList<LocalRecording> out;
    for (const auto &r : m_recordings) {
        // Failed never counts, even when an automatic retry may follow. Pending counts only while
        // such a retry is allowed: with a retryCount of 2 it does, with 3 it does not.
        const bool counts = r.uploadStatus == Status::Recording || r.uploadStatus == Status::Uploading ||
                            (r.uploadStatus == Status::Pending && !r.isPartial && r.retryCount <= maxAutoRetryCount);
        if (counts)
            out.push_back(r);
    }
    return out;
}

} // namespace zelm::recording

#include "moc_LocalRecordingStore.cpp"

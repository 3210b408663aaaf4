#include "recording/store/LocalRecordingStore.h"

#include "recording/wav/RiffChunkWalk.h"

#include "auth/recovery/ConvexAuthState.h"
#include "auth/recovery/NetworkMonitor.h"
#include "auth/recovery/RecoveryNeighbours.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "core/json/AnyCodable.h"
#include "core/json/CodingError.h"
#include "recording/store/RecordingUploader.h"
#include "recording/store/UploadRecoveryDeciders.h"
#include "recording/store/WavHeaderRepair.h"
#include "telemetry/Analytics.h"
#include "telemetry/CrashReporter.h"
#include "telemetry/TelemetryOutput.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace zelm::recording {

namespace {

const Logger logger("recording");

using Status = LocalRecording::UploadStatus;
using Level = auth::AnalyticsSink::Level;

void print(const QString &text) { telemetry::printLine(QStringLiteral("[LocalRecordingStore] ") + text); }

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString valueText(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return boolText(value.toBool());
    return value.toString();
}

WallTime toWallTime(const QDateTime &time)
{
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::milliseconds(time.toMSecsSinceEpoch())));
}

// Whole microseconds, as the stored form keeps them.
WallTime storedPrecision(WallTime time)
{
    return WallTime(std::chrono::duration_cast<WallTime::duration>(
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch())));
}

double durationFromData(std::int64_t fileSize, std::int64_t audioStart, double sampleRate)
{
    const double bytesPerSecond = sampleRate * 2;
    if (!(bytesPerSecond > 0))
        return 0;
    return double(std::max<std::int64_t>(fileSize - audioStart, 0)) / bytesPerSecond * 1000;
}

// The sample rate of a WAV's "fmt " chunk, found by walking the chunks.
std::optional<double> wavSampleRate(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray head = file.read(WAVHeaderRepair::searchWindow);
    if (!RiffChunkWalk::isRiffWave(head))
        return std::nullopt;
    RiffChunkWalk chunks(head);
    while (const std::optional<RiffChunk> chunk = chunks.next()) {
        if (chunk->is("fmt ") && chunk->offset + 16 <= head.size()) {
            const auto *p = reinterpret_cast<const unsigned char *>(head.constData() + chunk->offset + 12);
            const std::uint32_t rate =
                std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
            if (rate == 0)
                return std::nullopt;
            return double(rate);
        }
        if (chunk->is("data"))
            return std::nullopt;
    }
    return std::nullopt;
}

// The "id" of a stored element that could not be read, when it has one.
std::optional<QString> rawElementId(const QByteArray &raw)
{
    try {
        const AnyCodable value = AnyCodable::fromJson(std::string_view(raw.constData(), std::size_t(raw.size())));
        if (const AnyCodable *id = value.find("id"); id && id->string())
            return QString::fromStdString(*id->string());
    } catch (const coding::DecodingError &) {
    }
    return std::nullopt;
}

} // namespace

LocalRecordingStore::LocalRecordingStore(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
    if (!m_deps.scheduler)
        m_deps.scheduler = &Scheduler::system();
    m_storageRoot = m_deps.storageRoot.isEmpty() ? standardStorageRoot() : QDir::cleanPath(m_deps.storageRoot);
    // A failure shows later, when the recorder cannot create its file.
    QDir().mkpath(m_storageRoot);
    loadFromDisk();
    pruneMissingFiles();
    recoverInterruptedRecordings();
    adoptOrphanFiles();
    startAutoRetryTriggers();
}

LocalRecordingStore::~LocalRecordingStore()
{
    if (m_retryTimer != 0)
        m_deps.scheduler->cancel(m_retryTimer);
    for (auto &[id, task] : m_uploadTasks)
        task.cancel.cancel();
    if (m_installedIn && &m_installedIn->recordings() == this) {
        static auth::RecordingUploadRetry::NoRecordings none;
        m_installedIn->install(none);
    }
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
        store->m_installedIn = &neighbours;
        return store;
    });
}

QString LocalRecordingStore::standardStorageRoot()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    return QDir::cleanPath(base + QStringLiteral("/zelm-assistant/Recordings"));
}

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

LocalRecording *LocalRecordingStore::find(const QString &id)
{
    const qsizetype i = indexOf(id);
    return i < 0 ? nullptr : &m_recordings[i];
}

QString LocalRecordingStore::filePath(const QString &id) const
{
    if (!isPlainRecordingId(id))
        return {};
    return m_storageRoot + QLatin1Char('/') + id + QStringLiteral(".wav");
}

QUrl LocalRecordingStore::newRecordingURL(const QString &id) const
{
    const QString path = filePath(id);
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

QUrl LocalRecordingStore::resolveFileURL(const LocalRecording &recording) const
{
    return newRecordingURL(recording.id);
}

// ---- Start-up ----

void LocalRecordingStore::loadFromDisk()
{
    if (!m_deps.defaults)
        return;
    const std::optional<DefaultsValue> stored = m_deps.defaults->value(QString::fromLatin1(defaultsKey));
    if (!stored)
        return;
    const QByteArray *bytes = stored->toData();
    RecordingQueueContents contents;
    if (bytes) {
        contents = RecordingQueueCodec::decode(*bytes);
    } else {
        contents.wholeValueUnreadable = true;
        contents.problems.push_back(QStringLiteral("the stored value is not a data value"));
    }
    for (const QString &problem : contents.problems)
        print(QStringLiteral("failed to decode persisted recordings: ") + problem);
    if (contents.wholeValueUnreadable) {
        // Kept aside at the first write instead of being overwritten.
        m_setAsideOnWrite = *stored;
        logger.error(QStringLiteral("stored recording queue is unreadable; it is set aside under \"%1\" at the next write")
                         .arg(QLatin1String(unreadableDefaultsKey)));
        return;
    }
    if (!contents.unreadable.isEmpty())
        logger.error(QStringLiteral("%1 stored recording(s) could not be read; they are kept as stored")
                         .arg(contents.unreadable.size()));
    m_recordings = std::move(contents.recordings);
    m_unreadable = std::move(contents.unreadable);
}

void LocalRecordingStore::pruneMissingFiles()
{
    const qsizetype before = m_recordings.size();
    m_recordings.removeIf([this](const LocalRecording &r) { return !QFileInfo::exists(filePath(r.id)); });
    if (m_recordings.size() != before)
        persist();
}

void LocalRecordingStore::recoverInterruptedRecordings()
{
    int recovered = 0;
    int interrupted = 0;
    QStringList dropped;
    for (LocalRecording &r : m_recordings) {
        switch (r.uploadStatus) {
        case Status::Pending:
        case Status::Failed: break;
        case Status::Uploading:
            r.uploadStatus = Status::Failed;
            r.errorMessage = QString::fromLatin1(LocalRecording::interruptedMessage);
            ++interrupted;
            break;
        case Status::Recording: {
            const QString path = filePath(r.id);
            const QFileInfo info(path);
            if (!info.exists() || !info.isFile() || info.size() < 45) {
                dropped.push_back(r.id);
                break;
            }
            const std::int64_t size = info.size();
            const std::int64_t audioStart = WAVHeaderRepair::repair(path, size, m_deps.crashReporter);
            r.durationMs = durationFromData(size, audioStart, r.sampleRate);
            r.uploadStatus = Status::Pending;
            r.isPartial = true;
            r.partialReason = QString::fromLatin1(LocalRecording::recoveredReason);
            ++recovered;
            break;
        }
        }
    }
    for (const QString &id : dropped)
        removeEntry(id);
    if (recovered > 0 || interrupted > 0 || !dropped.isEmpty()) {
        print(QStringLiteral("recovered=%1 interruptedUploads=%2 dropped=%3").arg(recovered).arg(interrupted).arg(dropped.size()));
        if (m_deps.crashReporter) {
            telemetry::Breadcrumb crumb;
            crumb.level = telemetry::Breadcrumb::Level::Warning;
            crumb.category = QStringLiteral("recording");
            crumb.message = QStringLiteral("Recovered interrupted mac recordings");
            crumb.data = {{QStringLiteral("recovered"), recovered},
                          {QStringLiteral("interruptedUploads"), interrupted},
                          {QStringLiteral("dropped"), int(dropped.size())}};
            m_deps.crashReporter->addBreadcrumb(crumb);
        }
    }
    if (recovered > 0 || interrupted > 0)
        persist();
}

// A WAV in the Recordings folder without a record (its queue entry lost to
// an unreadable queue or a write that never landed) is taken back as a
// partial recording, so the user can still upload or discard it.
void LocalRecordingStore::adoptOrphanFiles()
{
    QSet<QString> known;
    for (const auto &r : m_recordings)
        known.insert(r.id);
    for (const QByteArray &raw : m_unreadable) {
        if (auto id = rawElementId(raw))
            known.insert(*id);
    }

    QList<LocalRecording> adopted;
    const QFileInfoList files =
        QDir(m_storageRoot).entryInfoList({QStringLiteral("*.wav")}, QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : files) {
        const QString name = info.fileName();
        const QString id = name.left(name.size() - 4);
        if (!name.endsWith(QLatin1String(".wav")) || !isPlainRecordingId(id) || known.contains(id))
            continue;
        if (info.size() < 45)
            continue; // no audio to rescue; left as it is
        const std::int64_t size = info.size();
        const std::int64_t audioStart = WAVHeaderRepair::repair(info.filePath(), size, m_deps.crashReporter);
        LocalRecording r;
        r.id = id;
        r.fileURL = newRecordingURL(id).toString(QUrl::FullyEncoded);
        r.sampleRate = wavSampleRate(info.filePath()).value_or(44100);
        r.durationMs = durationFromData(size, audioStart, r.sampleRate);
        QDateTime created = info.birthTime();
        if (!created.isValid())
            created = info.lastModified();
        r.createdAt = storedPrecision(toWallTime(created));
        r.uploadStatus = Status::Pending;
        r.isPartial = true;
        r.partialReason = QString::fromLatin1(LocalRecording::recoveredReason);
        adopted.push_back(r);
    }
    if (adopted.isEmpty())
        return;
    // Older than anything queued: after the queue, newest first.
    std::stable_sort(adopted.begin(), adopted.end(),
                     [](const LocalRecording &a, const LocalRecording &b) { return a.createdAt > b.createdAt; });
    m_recordings.append(adopted);
    print(QStringLiteral("adopted=%1").arg(adopted.size()));
    if (m_deps.crashReporter) {
        telemetry::Breadcrumb crumb;
        crumb.level = telemetry::Breadcrumb::Level::Warning;
        crumb.category = QStringLiteral("recording");
        crumb.message = QStringLiteral("Adopted orphan mac recordings");
        crumb.data = {{QStringLiteral("adopted"), int(adopted.size())}};
        m_deps.crashReporter->addBreadcrumb(crumb);
    }
    persist();
}

void LocalRecordingStore::startAutoRetryTriggers()
{
    if (m_deps.network) {
        connect(m_deps.network, &auth::NetworkMonitor::isConnectedChanged, this, [this] {
            callSafely(logger, "connectivity change",
                       [&] { detach(handleConnectivityChange(m_guard.life()), logger, "connectivity change"); });
        });
    }
    armRetryTimer();
}

void LocalRecordingStore::armRetryTimer()
{
    m_retryTimer = m_deps.scheduler->schedule(retryInterval, [this] {
        m_retryTimer = 0;
        armRetryTimer();
        callSafely(logger, "retry timer", [&] { detach(retryAllPending(), logger, "periodic retry"); });
    });
}

// ---- Persisting ----

void LocalRecordingStore::persist()
{
    Q_EMIT recordingsChanged();
    if (!m_deps.defaults)
        return;
    auto report = [this](const QString &error) {
        logger.error(QStringLiteral("cannot store the recording queue: %1").arg(error));
        // The detail names local paths; the report carries a fixed text.
        if (m_deps.crashReporter)
            m_deps.crashReporter->captureError(QStringLiteral("The recording queue could not be stored"),
                                               {{QStringLiteral("subsystem"), QStringLiteral("recording")}},
                                               {{QStringLiteral("phase"), QStringLiteral("persist")}});
    };
    if (m_setAsideOnWrite) {
        if (!m_deps.defaults->set(QString::fromLatin1(unreadableDefaultsKey), *m_setAsideOnWrite)) {
            // Never replace what could not be kept.
            report(m_deps.defaults->lastError());
            return;
        }
        m_setAsideOnWrite.reset();
    }
    const QByteArray json = RecordingQueueCodec::encode(m_recordings, m_unreadable);
    if (!m_deps.defaults->set(QString::fromLatin1(defaultsKey), DefaultsValue(json)))
        report(m_deps.defaults->lastError());
}

// ---- Record operations ----

bool LocalRecordingStore::beginRecording(const QString &id, const QUrl &fileURL, double sampleRate)
{
    if (!isPlainRecordingId(id)) {
        logger.error(QStringLiteral("beginRecording: refused an id that is not a plain identifier"));
        return false;
    }
    if (indexOf(id) >= 0) {
        logger.error(QStringLiteral("beginRecording: %1 is already queued").arg(id));
        return false;
    }
    const QUrl derived = newRecordingURL(id);
    if (fileURL.isValid() && QDir::cleanPath(fileURL.toLocalFile()) != derived.toLocalFile())
        logger.warning(QStringLiteral("beginRecording: %1 was given a file outside its place; the record keeps %2")
                           .arg(id, derived.toLocalFile()));
    LocalRecording r;
    r.id = id;
    r.fileURL = derived.toString(QUrl::FullyEncoded);
    r.sampleRate = sampleRate;
    r.createdAt = storedPrecision(m_deps.scheduler->wallNow());
    r.uploadStatus = Status::Recording;
    m_recordings.prepend(r);
    persist();
    return true;
}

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

void LocalRecordingStore::cleanupFile(const QString &id)
{
    const QString wav = filePath(id);
    if (wav.isEmpty())
        return;
    QFile::remove(wav);
    QFile::remove(wav.left(wav.size() - 3) + QStringLiteral("m4a"));
}

void LocalRecordingStore::removeEntry(const QString &id)
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        return;
    cleanupFile(id);
    m_recordings.removeAt(i);
    if (auto it = m_uploadTasks.find(id); it != m_uploadTasks.end()) {
        const CancellationToken cancel = it->second.cancel;
        m_uploadTasks.erase(it);
        cancel.cancel();
    }
    m_uploadStartedAt.erase(id);
    m_objectUploadInFlight.remove(id);
    m_outageRecoveredIds.remove(id);
    m_outageResetCounts.erase(id);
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
    if (indexOf(id) < 0)
        return;
    updateStatus(id, Status::Uploading, std::nullopt);
    m_uploadStartedAt[id] = m_deps.scheduler->now();
}

void LocalRecordingStore::markObjectUploadStarted(const QString &id)
{
    const LocalRecording *r = find(id);
    if (!r || r->uploadStatus != Status::Uploading)
        return;
    m_uploadStartedAt[id] = m_deps.scheduler->now();
    m_objectUploadInFlight.insert(id);
}

void LocalRecordingStore::markObjectUploaded(const QString &id, const QString &uploadedRecordingId)
{
    LocalRecording *r = find(id);
    if (!r)
        return;
    r->uploadedRecordingId = uploadedRecordingId;
    m_objectUploadInFlight.remove(id);
    m_outageResetCounts.erase(id);
    persist();
}

int LocalRecordingStore::outageResetCount(const QString &id) const
{
    auto it = m_outageResetCounts.find(id);
    return it == m_outageResetCounts.end() ? 0 : it->second;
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
    r->retryCount += 1;
    m_uploadStartedAt.erase(id);
    m_objectUploadInFlight.remove(id);
    persist();
}

// ---- Uploads ----

void LocalRecordingStore::startUpload(const QString &id)
{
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
    markUploading(id);
    const std::uint64_t generation = m_nextUploadGeneration++;
    const CancellationToken cancel = CancellationToken::create();
    // Registered before the body can run, so no second attempt can start.
    m_uploadTasks[id] = UploadTask{generation, cancel};
    detach(runUpload(id, generation, cancel, m_guard.life()), logger, "upload task");
}

QCoro::Task<void> LocalRecordingStore::runUpload(QString id, std::uint64_t generation, CancellationToken cancel,
                                                    TaskLife life)
{
    // The body runs on a later turn, never inside the caller.
    auto start = yieldTo(*m_deps.scheduler, life.token());
    co_await start;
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
    auto it = m_uploadTasks.find(id);
    if (it == m_uploadTasks.end() || it->second.generation != generation)
        co_return; // removed meanwhile: a later task's entries stay as they are
    m_uploadTasks.erase(it);
    restartIfRecovered(id);
}

void LocalRecordingStore::restartIfRecovered(const QString &id)
{
    if (m_outageRecoveredIds.remove(id)) {
        detach(restartAfterDelay(id, m_guard.life()), logger, "upload restart");
        return;
    }
    if (!syncedAndConnected())
        return;
    const LocalRecording *r = find(id);
    if (r && r->uploadStatus == Status::Pending && isAutoRetriable(*r))
        autoRetryUpload(id);
}

QCoro::Task<void> LocalRecordingStore::restartAfterDelay(QString id, TaskLife life)
{
    auto pause = sleep(*m_deps.scheduler, restartDelay, life.token());
    co_await pause;
    restartIfRecovered(id);
}

void LocalRecordingStore::autoRetryUpload(const QString &id)
{
    LocalRecording *r = find(id);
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
    r->retryCount = 0;
    r->isPartial = false;
    startUpload(id);
}

QCoro::Task<void> LocalRecordingStore::retryAllPending()
{
    recoverStuckUploads();
    if (syncedAndConnected()) {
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
    return !r.isPartial && r.retryCount <= maxAutoRetryCount &&
           (r.uploadStatus == Status::Pending || r.uploadStatus == Status::Failed);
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
        std::optional<MonotonicTime> startedAt;
        if (auto it = m_uploadStartedAt.find(id); it != m_uploadStartedAt.end())
            startedAt = it->second;
        if (StuckUploadDecider::shouldRecover(hasUploadTask(id), startedAt, now, stallCeiling)) {
            recoverUpload(i, now, QStringLiteral("ceiling"), true, {});
            changed = true;
        }
    }
    if (changed)
        persist();
}

void LocalRecordingStore::recoverUpload(qsizetype index, MonotonicTime now, const QString &reason,
                                           bool countsAsAttempt, const QVariantMap &extraData)
{
    LocalRecording &r = m_recordings[index];
    const QString id = r.id;
    std::optional<MonotonicTime> startedAt;
    if (auto it = m_uploadStartedAt.find(id); it != m_uploadStartedAt.end())
        startedAt = it->second;
    const bool hadLiveTask = hasUploadTask(id);
    // The task stays registered until its body has ended.
    if (auto it = m_uploadTasks.find(id); it != m_uploadTasks.end())
        it->second.cancel.cancel();
    r.uploadStatus = Status::Pending;
    r.errorMessage.reset();
    if (countsAsAttempt)
        r.retryCount += 1;
    m_uploadStartedAt.erase(id);
    m_objectUploadInFlight.remove(id);

    QVariantMap data{{QStringLiteral("recordingId"), id},
                     {QStringLiteral("reason"), reason},
                     {QStringLiteral("hadLiveTask"), hadLiveTask},
                     {QStringLiteral("retryCount"), qint64(r.retryCount)}};
    if (startedAt)
        data.insert(QStringLiteral("stuckDurationSeconds"),
                    qint64(std::chrono::duration_cast<std::chrono::seconds>(now - *startedAt).count()));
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
        if (m_recordings[i].uploadStatus != Status::Uploading || !hasUploadTask(id))
            continue;
        std::optional<MonotonicTime> putStartedAt;
        if (auto it = m_uploadStartedAt.find(id); it != m_uploadStartedAt.end())
            putStartedAt = it->second;
        if (!OutageResetDecider::shouldReset(m_objectUploadInFlight.contains(id), putStartedAt, disconnectedAt,
                                             reconnectedAt, minimumOutage))
            continue;
        const int previous = outageResetCount(id);
        m_outageResetCounts[id] = previous + 1;
        recoverUpload(i, reconnectedAt, QStringLiteral("network_outage"), previous > 2,
                      {{QStringLiteral("outageSeconds"), outageSeconds},
                       {QStringLiteral("outageResets"), qint64(previous + 1)}});
        m_outageRecoveredIds.insert(id);
        changed = true;
    }
    if (changed)
        persist();
}

QCoro::Task<void> LocalRecordingStore::handleConnectivityChange(TaskLife life)
{
    if (!m_deps.network)
        co_return;
    if (m_deps.network->isConnected()) {
        const MonotonicTime now = m_deps.scheduler->now();
        if (m_disconnectedAt) {
            const MonotonicTime since = *std::exchange(m_disconnectedAt, std::nullopt);
            recoverUploadsInterruptedByOutage(since, now);
        }
        auto pause = sleep(*m_deps.scheduler, restartDelay, life.token());
        co_await pause;
        auto retry = retryAllPending();
        co_await retry;
    } else if (!m_disconnectedAt) {
        // An outage is timed from its first detection.
        m_disconnectedAt = m_deps.scheduler->now();
    }
}

// ---- Queries ----

bool LocalRecordingStore::hasRecoverableRecordings() const
{
    return std::any_of(m_recordings.begin(), m_recordings.end(),
                       [](const LocalRecording &r) { return r.isPartial || r.uploadStatus != Status::Recording; });
}

QList<LocalRecording> LocalRecordingStore::inFlightUploads() const
{
    QList<LocalRecording> out;
    for (const auto &r : m_recordings) {
        const bool counts = r.uploadStatus == Status::Recording || r.uploadStatus == Status::Uploading ||
                            (r.uploadStatus == Status::Pending && !r.isPartial && r.retryCount <= maxAutoRetryCount);
        if (counts)
            out.push_back(r);
    }
    return out;
}

} // namespace zelm::recording

/*
 * Takes one queued recording through encoding, upload and confirmation, and writes the progress to
 * the store so that a later attempt can resume. uploadRecording() drives the whole sequence: a
 * recording without an uploaded id is encoded and sent first, while one that has an id goes
 * directly to the confirmation. Errors from these steps are gathered in one place, where
 * cancellation is passed on unrecorded and other failures are marked, logged and rethrown. Success
 * is reported only after the confirmation has returned.
 */
#include "recording/upload/RecordingUploadAttempt.h"

#include "core/HttpTransportError.h"
#include "recording/encoder/AacEncoder.h"
#include "recording/store/LocalRecording.h"
#include "recording/store/RecordingError.h"
#include "recording/upload/RecordingUploadNavigation.h"
#include "recording/upload/UploadAttemptStore.h"
#include "recording/upload/UploadError.h"
#include "recording/upload/RecordingUploadClient.h"
#include "telemetry/CrashReporter.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace zelm::recording {

namespace {

using Level = auth::AnalyticsSink::Level;
using Metadata = auth::AnalyticsSink::Metadata;

const QString subsystem = QStringLiteral("recording");

// The file an attempt sends.
struct EncodedUpload {
    QString path;
    QString contentType;
    bool isTranscoded = false;
};

// Deletes the M4A once, however the steps that send it end.
class TranscodedFile {
public:
    // Starts without a path, which means there is nothing to delete.
    TranscodedFile() = default;
    TranscodedFile(const TranscodedFile &) = delete;
    TranscodedFile &operator=(const TranscodedFile &) = delete;
    ~TranscodedFile() { remove(); }

    // A WAV fallback leaves the path empty, so the user's own recording is not deleted here; only
    // a transcoded copy is.
    void arm(const EncodedUpload &encoded)
    {
        if (encoded.isTranscoded)
            m_path = encoded.path;
    }
    void remove()
    {
        // The exchange empties the path along with the removal, so the destructor does nothing
        // after an explicit remove().
        if (!m_path.isEmpty())
            QFile::remove(std::exchange(m_path, QString()));
    }

private:
    QString m_path;
};

// Cancellation arrives in two forms, as Cancelled or as a transport error that says it was
// cancelled. Anything else, including an exception of unknown type, counts as a real failure.
bool isCancellation(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled &) {
        return true;
    } catch (const HttpTransportError &e) {
        return e.isCancelled();
    } catch (...) {
    }
    return false;
}

// True only for an HTTP status error of exactly 404. Other statuses and transport errors leave
// open whether the service still has the object.
bool isNotFound(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const UploadError &e) {
        return e.kind() == UploadError::Kind::httpStatus && e.status() == 404;
    } catch (...) {
    }
    return false;
}

QVariantMap asData(const Metadata &metadata)
{
    QVariantMap data;
    for (auto it = metadata.begin(); it != metadata.end(); ++it)
        data.insert(it.key(), it.value());
    return data;
}

} // namespace

RecordingUploadAttempt::RecordingUploadAttempt(Dependencies dependencies) : m_deps(std::move(dependencies))
{
    // An encoder given by the caller is kept; the default fills only an empty slot, so
    // uploadRecording() can call encode without testing it.
    if (!m_deps.encode)
        m_deps.encode = [](QString wavPath, CancellationToken cancel) {
            return AudioEncoder::encodeToAAC(std::move(wavPath), std::move(cancel));
        };
}

void RecordingUploadAttempt::console(const QString &line) const
{
    if (m_deps.console) {
        m_deps.console(line);
        return;
    }
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    // Flushed per line so that the text appears at once even when standard output is buffered.
    std::fflush(stdout);
}

QCoro::Task<void> RecordingUploadAttempt::uploadRecording(QString id, CancellationToken cancel)
{
    // This object can be destroyed while the coroutine waits, hence the life.check() calls after
    // waits and before the store or the members are used again.
    const TaskLife life = m_guard.life();
    // Ends with the store's cancel or with this object.
    const LinkedCancellation linked(cancel, life.token());
    const CancellationToken &token = linked.token();
    UploadAttemptStore &store = *m_deps.store;

    // A copy taken at the start: the store updates made below do not change the values read from
    // it later in this attempt.
    const std::optional<LocalRecording> entry = store.recording(id);
    if (!entry) {
        // There is no entry to mark as failed, so this error is only logged and thrown.
        m_deps.analytics.log(QStringLiteral("uploadRecording: no entry or file for id"), Level::Error, subsystem);
        throw RecordingError::uploadFailed();
    }
    const QString wavPath = store.filePath(id);
    Metadata metadata;
    // A missing transcript and an empty one both count as "false".
    metadata.insert(QStringLiteral("hasTranscript"),
                    entry->transcription && !entry->transcription->isEmpty() ? QStringLiteral("true")
                                                                             : QStringLiteral("false"));
    metadata.insert(QStringLiteral("retryCount"), QString::number(entry->retryCount));
    metadata.insert(QStringLiteral("outageResets"), QString::number(store.outageResetCount(id)));

    // Exactly one of these two is set after the block below: failure when a step threw, saved when
    // the confirmation returned.
    std::exception_ptr failure;
    std::optional<Saved> saved;
    try {
        QString recordingId;
        // The object is already with the service, so encoding, preparing and sending are skipped,
        // and the metadata gets no contentType.
        if (entry->uploadedRecordingId) {
            metadata.insert(QStringLiteral("resumed"), QStringLiteral("true"));
            recordingId = *entry->uploadedRecordingId;
        } else {
            EncodedUpload encoded;
            try {
                auto encode = m_deps.encode(wavPath, token);
                const QString m4a = co_await encode;
                encoded = {m4a, QStringLiteral("audio/mp4"), true};
            } catch (const EncodingError &e) {
                const QString description = e.localizedDescription();
                console(QStringLiteral("[RecordingUpload] AAC encoding failed, falling back to WAV upload: ") +
                        description);
                if (m_deps.crashReporter)
                    m_deps.crashReporter->addBreadcrumb({telemetry::Breadcrumb::Level::Warning, subsystem,
                                                         QStringLiteral("AAC encode failed, falling back to WAV"),
                                                         QVariantMap{{QStringLiteral("error"), description}}});
                encoded = {wavPath, QStringLiteral("audio/wav"), false};
            }
            // Armed before the checks that follow, so a cancellation noticed there still deletes
            // the finished M4A.
            TranscodedFile transcoded;
            transcoded.arm(encoded);
            life.check();
            token.throwIfCancelled();

            const QFileInfo info(encoded.path);
            if (info.exists())
                console(QStringLiteral("[RecordingUpload] Upload file size: %1 bytes (type: %2)")
                            .arg(static_cast<quint64>(info.size()))
                            .arg(encoded.contentType));

            auto prepare = m_deps.upload->prepare(encoded.contentType, entry->durationMs, entry->transcription, token);
            const Upload upload = co_await prepare;
            life.check();

            // Recorded before the transfer begins, so the entry shows a started upload even if the
            // transfer is then cut off.
            store.markObjectUploadStarted(id);
            auto send = m_deps.upload->uploadObject(upload, encoded.path, token);
            co_await send;
            life.check();

            // Stored before the confirmation is tried. If the PUT succeeds and the confirmation
            // then fails with status 500, the next attempt finds this id and only confirms.
            store.markObjectUploaded(id, upload.recordingId);
            metadata.insert(QStringLiteral("contentType"), encoded.contentType);
            metadata.insert(QStringLiteral("resumed"), QStringLiteral("false"));
            // No encoded copy lingers through the confirmation's retries.
            transcoded.remove();
            recordingId = upload.recordingId;
        }

        // The error is kept rather than handled in the catch block, so that life.check() runs
        // before the store is touched.
        std::exception_ptr confirmFailure;
        try {
            auto confirm = m_deps.upload->confirm(recordingId, token);
            saved = co_await confirm;
        } catch (...) {
            confirmFailure = std::current_exception();
        }
        life.check();
        if (confirmFailure) {
            // The service no longer knows the object: the next attempt sends it again.
            if (isNotFound(confirmFailure))
                store.clearUploadedRecordingId(id);
            // Goes on to the outer handler, so a 404 both clears the uploaded id and marks the
            // entry as failed.
            std::rethrow_exception(confirmFailure);
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        // Tested before anything is recorded: a cancelled attempt leaves the entry without a
        // failure mark. The token is asked as well because a cancelled step may surface as some
        // other error.
        if (isCancellation(failure) || token.isCancelled())
            std::rethrow_exception(failure);
        const QString description = describeUploadFailure(failure);
        store.markFailed(id, description);
        m_deps.analytics.log(QStringLiteral("Recording upload failed: ") + description, Level::Error, subsystem);
        if (m_deps.crashReporter)
            m_deps.crashReporter->captureError(description, {{QStringLiteral("subsystem"), subsystem}},
                                               {{QStringLiteral("phase"), QStringLiteral("upload")}});
        std::rethrow_exception(failure);
    }

    // Removing the entry ends the store's task for it; nothing below waits.
    store.markUploaded(id);
    // Reading saved is valid here, since each path that leaves it empty has set failure and thrown
    // above.
    if (m_deps.navigation)
        m_deps.navigation->uploaded(id, saved->recordingId);
    m_deps.analytics.track(QStringLiteral("mac_recording_uploaded"), metadata);
    if (m_deps.crashReporter)
        m_deps.crashReporter->addBreadcrumb({telemetry::Breadcrumb::Level::Info, subsystem,
                                             QStringLiteral("Recording uploaded successfully"), asData(metadata)});
}

} // namespace zelm::recording

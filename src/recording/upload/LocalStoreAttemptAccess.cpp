/*
 * Lets an upload attempt read and mark entries of the local recording store through a narrow
 * interface, and builds the one attempt the application shares. The access methods pass straight
 * to the store and keep no state beyond the pointer to it. installSharedRecordingUploader()
 * creates the attempt on first use, wires it to the shared client, navigation and telemetry, and
 * then hands it to the store, which is given null again when the holder is destroyed.
 */
#include "recording/upload/LocalStoreAttemptAccess.h"

#include "core/ServiceRoot.h"
#include "recording/store/LocalRecordingStore.h"
#include "recording/upload/RecordingUploadAttempt.h"
#include "recording/upload/RecordingUploadNavigation.h"
#include "recording/upload/RecordingUploadClient.h"
#include "telemetry/Analytics.h"
#include "telemetry/CrashReporter.h"

namespace zelm::recording {

std::optional<LocalRecording> LocalStoreAttemptAccess::recording(const QString &id) const
{
    return m_store->recording(id);
}

QString LocalStoreAttemptAccess::filePath(const QString &id) const { return m_store->filePath(id); }

int LocalStoreAttemptAccess::outageResetCount(const QString &id) const { return m_store->outageResetCount(id); }

void LocalStoreAttemptAccess::markObjectUploadStarted(const QString &id) { m_store->markObjectUploadStarted(id); }

void LocalStoreAttemptAccess::markObjectUploaded(const QString &id, const QString &uploadedRecordingId)
{
    m_store->markObjectUploaded(id, uploadedRecordingId);
}

void LocalStoreAttemptAccess::clearUploadedRecordingId(const QString &id) { m_store->clearUploadedRecordingId(id); }

void LocalStoreAttemptAccess::markUploaded(const QString &id) { m_store->markUploaded(id); }

void LocalStoreAttemptAccess::markFailed(const QString &id, const QString &error) { m_store->markFailed(id, error); }

namespace {
// The attempt with the store view it reads through.
struct SharedUploader {
    // The attempt receives a pointer to the access member, so access is declared before attempt:
    // it is built earlier and destroyed later.
    explicit SharedUploader(LocalRecordingStore &store) : store(&store), access(store)
    {
        RecordingUploadAttempt::Dependencies deps;
        deps.store = &access;
        deps.upload = &RecordingUploadClient::shared();
        deps.navigation = &RecordingUploadNavigation::shared();
        deps.analytics = auth::AnalyticsSink::of(telemetry::Analytics::shared());
        deps.crashReporter = &telemetry::CrashReporter::shared();
        attempt = std::make_unique<RecordingUploadAttempt>(std::move(deps));
    }
    // The store was made first and goes last: it must not keep the attempt.
    ~SharedUploader() { store->setUploader(nullptr); }
    // The attempt points into this object, so the object must stay at one address.
    SharedUploader(const SharedUploader &) = delete;
    SharedUploader &operator=(const SharedUploader &) = delete;

    LocalRecordingStore *store;
    LocalStoreAttemptAccess access;
    std::unique_ptr<RecordingUploadAttempt> attempt;
};
} // namespace

RecordingUploadAttempt &installSharedRecordingUploader()
{
    // Set only by the factory below, so a later call returns the same attempt without installing
    // it in the store again.
    bool made = false;
    LocalRecordingStore &store = LocalRecordingStore::shared();
    SharedUploader &shared = ServiceRoot::current().instance<SharedUploader>([&] {
        made = true;
        return std::make_unique<SharedUploader>(store);
    });
    if (made)
        store.setUploader(shared.attempt.get());
    return *shared.attempt;
}

} // namespace zelm::recording

#pragma once

#include "recording/upload/UploadAttemptStore.h"

namespace zelm::recording {

// An attempt's view of the application's local recording store.
class LocalStoreAttemptAccess final : public UploadAttemptStore {
public:
    explicit LocalStoreAttemptAccess(LocalRecordingStore &store) : m_store(&store) {}

    std::optional<LocalRecording> recording(const QString &id) const override;
    QString filePath(const QString &id) const override;
    int outageResetCount(const QString &id) const override;
    void markObjectUploadStarted(const QString &id) override;
    void markObjectUploaded(const QString &id, const QString &uploadedRecordingId) override;
    void clearUploadedRecordingId(const QString &id) override;
    void markUploaded(const QString &id) override;
    void markFailed(const QString &id, const QString &error) override;

private:
    LocalRecordingStore *m_store;
};

class RecordingUploadAttempt;

// The app's upload attempt over the shared store, the shared upload client,
// navigation and telemetry (ServiceRoot instance), installed as the shared
// store's uploader on first use.
RecordingUploadAttempt &installSharedRecordingUploader();

} // namespace zelm::recording

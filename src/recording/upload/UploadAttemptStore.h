#pragma once

#include "recording/store/LocalRecording.h"

#include <QString>

#include <optional>

namespace zelm::recording {

class LocalRecordingStore;

// What one upload attempt reads and marks of the local recording store.
// Main thread.
class UploadAttemptStore {
public:
    virtual ~UploadAttemptStore() = default;
    virtual std::optional<LocalRecording> recording(const QString &id) const = 0;
    // The recording's WAV, derived from the Recordings folder and the id.
    virtual QString filePath(const QString &id) const = 0;
    virtual int outageResetCount(const QString &id) const = 0;
    virtual void markObjectUploadStarted(const QString &id) = 0;
    virtual void markObjectUploaded(const QString &id, const QString &uploadedRecordingId) = 0;
    virtual void clearUploadedRecordingId(const QString &id) = 0;
    virtual void markUploaded(const QString &id) = 0;
    virtual void markFailed(const QString &id, const QString &error) = 0;
};

} // namespace zelm::recording

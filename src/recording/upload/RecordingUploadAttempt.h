#pragma once

// One attempt to bring a queued recording to the service: encode to AAC
// (the WAV when that fails), prepare, PUT, confirm; each step is recorded in
// the store, and success removes the recording and hands it to the
// post-upload navigation. An attempt whose object already reached the
// service only confirms.

#include "auth/recovery/AnalyticsSink.h"
#include "core/Coro.h"
#include "core/TaskGuard.h"
#include "recording/store/RecordingUploader.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

namespace zelm::telemetry {
class CrashReporter;
}

namespace zelm::recording {

class RecordingUploadNavigation;
class UploadAttemptStore;
class RecordingUploadClient;

class RecordingUploadAttempt final : public RecordingUploader {
public:
    // The M4A's path; throws EncodingError when the WAV could not be encoded.
    using Encode = std::function<QCoro::Task<QString>(QString wavPath, CancellationToken cancel)>;

    struct Dependencies {
        UploadAttemptStore *store = nullptr;
        RecordingUploadClient *upload = nullptr;
        RecordingUploadNavigation *navigation = nullptr;
        // Optional; empty: AudioEncoder::encodeToAAC.
        Encode encode;
        auth::AnalyticsSink analytics;
        telemetry::CrashReporter *crashReporter = nullptr;
        // Optional: console diagnostics; empty: standard output.
        std::function<void(const QString &line)> console;
    };

    explicit RecordingUploadAttempt(Dependencies dependencies);

    // Throws RecordingError::uploadFailed when the queue has no such
    // recording; the protocol's errors after recording them in the entry;
    // Cancelled (or a cancelled transfer) without recording anything.
    QCoro::Task<void> uploadRecording(QString id, CancellationToken cancel) override;

private:
    void console(const QString &line) const;

    Dependencies m_deps;
    TaskGuard m_guard;
};

} // namespace zelm::recording

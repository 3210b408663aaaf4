#pragma once

#include "core/Coro.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace zelm::recording {

// What the store's upload task runs: one attempt to bring the recording `id`
// to the service (encode, prepare, send, confirm). The attempt reports its
// progress through the store's marking operations (markObjectUploadStarted,
// markObjectUploaded, clearUploadedRecordingId, markUploaded, markFailed);
// the store drops whatever it throws. Main thread.
//
// `cancel` is cancelled when the store discards or resets the recording
// while the attempt runs; the attempt then ends at its next await by
// throwing zelm::Cancelled and marks nothing. The store registers no second
// attempt for the id until this one's task has ended.
class RecordingUploader {
public:
    virtual ~RecordingUploader() = default;
    virtual QCoro::Task<void> uploadRecording(QString id, CancellationToken cancel) = 0;
};

} // namespace zelm::recording

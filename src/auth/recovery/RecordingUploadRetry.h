#pragma once

#include <QCoro/QCoroTask>

namespace zelm::auth {

// The recording store's retry of uploads left pending. Main thread, never
// fails; it checks the session and the network itself.
class RecordingUploadRetry {
public:
    virtual ~RecordingUploadRetry() = default;

    virtual QCoro::Task<void> retryAllPending() = 0;

    // Until the recording store is installed there are no uploads to retry.
    class NoRecordings;
};

class RecordingUploadRetry::NoRecordings final : public RecordingUploadRetry {
public:
    QCoro::Task<void> retryAllPending() override { co_return; }
};

} // namespace zelm::auth

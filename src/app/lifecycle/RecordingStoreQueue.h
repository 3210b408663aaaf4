#pragma once

#include "app/lifecycle/LifecycleNeighbours.h"

namespace zelm::recording {
class LocalRecordingStore;
}

namespace zelm::app {

// The local recording store as launch, activation and quit see it: what is
// still recording, uploading or waiting for an automatic retry, and the
// retry of every pending upload. The store must outlive it. Main thread.
class RecordingStoreQueue final : public LocalRecordingQueue {
public:
    explicit RecordingStoreQueue(recording::LocalRecordingStore &store) : m_store(store) {}

    // Over LocalRecordingStore::shared(); a ServiceRoot instance made after
    // the store, so it goes first.
    static RecordingStoreQueue &shared();

    bool hasInFlightUploadWork() const override;
    int inFlightUploadCount() const override;
    QCoro::Task<void> retryAllPending() override;

private:
    recording::LocalRecordingStore &m_store;
};

} // namespace zelm::app

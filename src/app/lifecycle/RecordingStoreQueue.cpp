/*
 * Forwards upload questions and the retry to the local recording store, keeping no state of its
 * own beyond the reference.
 */
#include "app/lifecycle/RecordingStoreQueue.h"

#include "core/ServiceRoot.h"
#include "recording/store/LocalRecordingStore.h"

#include <memory>

namespace zelm::app {

RecordingStoreQueue &RecordingStoreQueue::shared()
{
    return ServiceRoot::current().instance<RecordingStoreQueue>([] {
        // Fetched inside the factory, so the store exists before the queue that refers to it.
        recording::LocalRecordingStore &store = recording::LocalRecordingStore::shared();
        return std::make_unique<RecordingStoreQueue>(store);
    });
}

bool RecordingStoreQueue::hasInFlightUploadWork() const { return m_store.hasInFlightUploadWork(); }

int RecordingStoreQueue::inFlightUploadCount() const { return m_store.inFlightUploadCount(); }

QCoro::Task<void> RecordingStoreQueue::retryAllPending()
{
    // The store checks the session and the network itself.
    auto retry = m_store.retryAllPending();
    // The named task lives in this coroutine's frame until the retry ends.
    co_await retry;
}

} // namespace zelm::app

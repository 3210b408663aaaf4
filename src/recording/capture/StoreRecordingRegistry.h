/*
 * Adapts the local recording store to the registry interface the recorder works with, so the
 * recorder deals in plain path strings.
 */
#pragma once

#include "recording/capture/RecordingRegistry.h"

namespace zelm::recording {

class LocalRecordingStore;

// The recorder's view of the local recording store.
class StoreRecordingRegistry final : public RecordingRegistry {
public:
    explicit StoreRecordingRegistry(LocalRecordingStore &store) : m_store(store) {}

    QString newRecordingPath(const QString &id) override;
    bool beginRecording(const QString &id, const QString &filePath, double sampleRate) override;
    void cancelRecording(const QString &id) override;

private:
    // Held by reference and not owned, so the store must outlive this object.
    LocalRecordingStore &m_store;
};

} // namespace zelm::recording

/*
 * Passes the recorder's requests on to the local recording store, turning the store's file URLs
 * into plain paths and the recorder's paths back into file URLs on the way.
 */
#include "recording/capture/StoreRecordingRegistry.h"

#include "recording/store/LocalRecordingStore.h"

namespace zelm::recording {

QString StoreRecordingRegistry::newRecordingPath(const QString &id)
{
    return m_store.newRecordingURL(id).toLocalFile();
}

bool StoreRecordingRegistry::beginRecording(const QString &id, const QString &filePath, double sampleRate)
{
    return m_store.beginRecording(id, QUrl::fromLocalFile(filePath), sampleRate);
}

void StoreRecordingRegistry::cancelRecording(const QString &id)
{
    m_store.cancelRecording(id);
}

} // namespace zelm::recording

#pragma once

#include <QString>

namespace zelm::recording {

// What the recorder needs of the local recording store: where a new
// recording's file goes, and entering or dropping its queue entry.
class RecordingRegistry {
public:
    virtual ~RecordingRegistry() = default;
    // "<Recordings folder>/<id>.wav".
    virtual QString newRecordingPath(const QString &id) = 0;
    // The file exists; list the recording with status "recording" so that
    // crash recovery finds it. False when the store refused the entry.
    virtual bool beginRecording(const QString &id, const QString &filePath, double sampleRate) = 0;
    // A started recording is abandoned: delete its files and entry.
    virtual void cancelRecording(const QString &id) = 0;
};

} // namespace zelm::recording

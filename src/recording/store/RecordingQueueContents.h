#pragma once

#include "recording/store/LocalRecording.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace zelm::recording {

// The persisted queue ("macLocalRecordings"): a JSON array of record objects,
// newest first. Records decode one by one: an element that does not decode
// (or names a file outside the Recordings folder) is kept verbatim in
// `unreadable` and written back unchanged, so one bad element never costs
// the others.
struct RecordingQueueContents {
    QList<LocalRecording> recordings;
    QList<QByteArray> unreadable; // compact JSON of each element, in order
    QList<QString> problems;      // one description per unreadable element
    bool wholeValueUnreadable = false; // not a JSON array at all
};

} // namespace zelm::recording

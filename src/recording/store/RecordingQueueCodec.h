#pragma once

#include "recording/store/LocalRecording.h"
#include "recording/store/RecordingQueueContents.h"

#include <QByteArray>
#include <QList>

namespace zelm::recording {

class RecordingQueueCodec {
public:
    static RecordingQueueContents decode(const QByteArray &json);
    // Compact JSON, record keys in declaration order, optional fields without
    // a value left out; the unreadable elements follow the records.
    static QByteArray encode(const QList<LocalRecording> &recordings, const QList<QByteArray> &unreadable = {});

    static QByteArray encodeRecord(const LocalRecording &recording);
};

} // namespace zelm::recording

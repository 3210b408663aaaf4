#pragma once

#include "recording/store/LocalRecording.h"

#include <QByteArray>
#include <QList>

namespace zelm::telemetry {
class CrashReporter;
}

namespace zelm::recording {

class RecordingFolder;

// What the queue needs at launch after a crash or a lost write: records
// whose file is gone are dropped, recordings cut short are repaired and
// queued as partial, uploads that were running are marked interrupted, and
// WAV files without a record are adopted as partial recordings.
class LaunchRecovery {
public:
    LaunchRecovery(const RecordingFolder &folder, telemetry::CrashReporter *crashReporter);

    // All three steps in order; true when `recordings` changed.
    bool run(QList<LocalRecording> &recordings, const QList<QByteArray> &unreadable) const;

    bool pruneMissingFiles(QList<LocalRecording> &recordings) const;
    bool recoverInterruptedRecordings(QList<LocalRecording> &recordings) const;
    // A WAV in the Recordings folder without a record (its queue entry lost to
    // an unreadable queue or a write that never landed) is taken back as a
    // partial recording, so the user can still upload or discard it.
    bool adoptOrphanFiles(QList<LocalRecording> &recordings, const QList<QByteArray> &unreadable) const;

private:
    const RecordingFolder &m_folder;
    telemetry::CrashReporter *m_crashReporter;
};

} // namespace zelm::recording

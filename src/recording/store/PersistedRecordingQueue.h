#pragma once

#include "core/DefaultsValue.h"
#include "recording/store/LocalRecording.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace zelm {
class UserDefaults;
}
namespace zelm::telemetry {
class CrashReporter;
}

namespace zelm::recording {

// The recording queue as the user defaults keep it ("macLocalRecordings").
// A stored value that cannot be read at all is never overwritten: it is set
// aside under "macLocalRecordings.unreadable" at the first write, and a
// write that cannot set it aside stores nothing.
class PersistedRecordingQueue {
public:
    static constexpr const char *defaultsKey = "macLocalRecordings";
    static constexpr const char *unreadableDefaultsKey = "macLocalRecordings.unreadable";

    struct Loaded {
        QList<LocalRecording> recordings;
        // Elements that could not be read; written back as they are.
        QList<QByteArray> unreadable;
    };

    // Null `defaults`: nothing is read or stored.
    PersistedRecordingQueue(UserDefaults *defaults, telemetry::CrashReporter *crashReporter);

    Loaded load();
    void write(const QList<LocalRecording> &recordings, const QList<QByteArray> &unreadable);

private:
    void reportWriteFailure(const QString &error) const;

    UserDefaults *m_defaults;
    telemetry::CrashReporter *m_crashReporter;
    std::optional<DefaultsValue> m_setAsideOnWrite;
};

} // namespace zelm::recording

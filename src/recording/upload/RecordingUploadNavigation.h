#pragma once

// Opens the channel of the recording the user stopped last, once its upload
// is confirmed, unless the user has navigated since: polls the channel
// look-up and posts "recordingChannelReady" with {"channelId": ...}.

#include "core/Clock.h"
#include "core/TaskGuard.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <map>

namespace zelm {
class NotificationCenter;
}

namespace zelm::recording {

class RecordingUploadClient;

class RecordingUploadNavigation {
public:
    struct Dependencies {
        RecordingUploadClient *upload = nullptr;
        Scheduler *scheduler = nullptr;
        NotificationCenter *notifications = nullptr;
    };

    static constexpr Duration pollInterval = std::chrono::milliseconds(500);
    static constexpr Duration pollLimit = std::chrono::seconds(30);

    explicit RecordingUploadNavigation(Dependencies dependencies);
    RecordingUploadNavigation(const RecordingUploadNavigation &) = delete;
    RecordingUploadNavigation &operator=(const RecordingUploadNavigation &) = delete;

    // ServiceRoot instance over the shared upload client and notification centre.
    static RecordingUploadNavigation &shared();

    // All main thread; none of them fails.
    void begin(const QString &localRecordingId);
    void didNavigate();
    // Starts the polling when this is still the recording to open.
    void uploaded(const QString &localRecordingId, const QString &recordingId);

    std::uint64_t generation() const { return m_generation; }
    bool isPending(const QString &localRecordingId) const { return m_pending.count(localRecordingId) > 0; }

private:
    QCoro::Task<void> poll(std::uint64_t generation, QString recordingId);

    Dependencies m_deps;
    std::uint64_t m_generation = 0;
    // At most one entry: the recording stopped last, until the user navigates.
    std::map<QString, std::uint64_t> m_pending;
    TaskGuard m_guard;
};

} // namespace zelm::recording

#pragma once

#include "auth/ZelmAuthProviderGeneration.h"
#include "auth/recovery/AnalyticsSink.h"
#include "core/Clock.h"
#include "core/TaskGuard.h"
#include "notifications/NotificationInboxSnapshot.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zelm {
class NotificationCenter;
}

namespace zelm::notifications {

class NotificationInboxStore;

// Opening what a clicked notification is about: the main window's web app
// navigates there (through "navigateInWebView") and the app comes forward.
// Only the latest click acts, and only under the sign-in it was made in.
// Main thread.
class NotificationOpener : public QObject {
    Q_OBJECT
public:
    using Lifetime = auth::ZelmAuthPublicationLifetime;
    using UserInfo = QMap<QString, QString>;

    struct Dependencies {
        std::function<Lifetime()> captureLifetime;
        NotificationInboxStore *inbox = nullptr;
        NotificationCenter *center = nullptr;
        // Unhides and raises the main window when there is one.
        std::function<void()> bringForward;
        auth::AnalyticsSink analytics;
    };

    NotificationOpener(Dependencies dependencies, Scheduler &scheduler, QObject *parent = nullptr);
    ~NotificationOpener() override;

    // "Open thread": the session's thread, or the approval's destination.
    // Nothing without a session.
    QCoro::Task<void> openThread(UserInfo userInfo);
    // A click on the notification itself: its destination path, else the
    // approval's destination, else the session's thread; comes forward even
    // without a destination.
    QCoro::Task<void> openDefault(UserInfo userInfo);

    // A new click; the first of a process is 1.
    std::uint64_t beginClick() { return ++m_latestClick; }
    bool isLatestClick(std::uint64_t click) const { return click == m_latestClick; }
    // Runs `action` only while `lifetime` is current and `click` the latest.
    bool publishClickIfCurrent(std::uint64_t click, const Lifetime &lifetime, const std::function<void()> &action);

private:
    QCoro::Task<std::vector<NotificationInboxSnapshot::Item>> approvalInboxItems(std::optional<QString> approvalId,
                                                                                 std::optional<QString> sessionId);
    void navigate(const QString &path);

    Dependencies m_deps;
    Scheduler &m_scheduler;
    std::uint64_t m_latestClick = 0;
    TaskGuard m_guard;
};

} // namespace zelm::notifications

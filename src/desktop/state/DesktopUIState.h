#pragma once

#include "auth/recovery/AnalyticsSink.h"
#include "auth/recovery/DesktopUIStateControl.h"
#include "backend/realtime/Subscription.h"
#include "core/Clock.h"
#include "core/MissingDependencies.h"
#include "desktop/state/DesktopInterfaceAccess.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

namespace zelm::realtime {
class ConvexClient;
}

namespace zelm::desktop {

// Which interface the signed-in account uses: the web application's desktop
// shell ("messaging") once the user's backend document first arrives after a
// sign-in, the classic one before that and after sign-out. Follows
// "users/users:getCurrentUser" on the shared backend client; the same
// document carries the notification inbox's "notification_visibility" flag.
// Main thread.
class DesktopUIState final : public QObject, public auth::DesktopUIStateControl {
    Q_OBJECT
    Q_PROPERTY(bool isMessaging READ isMessaging NOTIFY changed)
    Q_PROPERTY(bool isResolved READ isResolved NOTIFY changed)
    Q_PROPERTY(int revision READ revision NOTIFY changed)

public:
    // What the first resolution switches over, and the notification inbox.
    // Empty functions do nothing (that neighbour is not installed yet); the
    // running app installs every one (missing()).
    struct Neighbours {
        std::function<void(bool)> setNotificationAccess;
        std::function<bool()> tabHostHasTabs;
        std::function<void()> resetTabsForInterfaceChange;
        std::function<void()> resetLaunchersForAuthenticationBoundary;
        std::function<void()> stopWindowDragMonitor;
        std::function<void()> applyTaskbarIcon;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("DesktopUIState::Neighbours"))
                .require("setNotificationAccess", setNotificationAccess)
                .require("tabHostHasTabs", tabHostHasTabs)
                .require("resetTabsForInterfaceChange", resetTabsForInterfaceChange)
                .require("resetLaunchersForAuthenticationBoundary", resetLaunchersForAuthenticationBoundary)
                .require("stopWindowDragMonitor", stopWindowDragMonitor)
                .require("applyTaskbarIcon", applyTaskbarIcon)
                .names();
        }
    };
    struct Dependencies {
        // The shared client as it is when a subscription starts.
        std::function<realtime::ConvexClient &()> client;
        std::function<bool()> signedIn;
        auth::AnalyticsSink analytics;
        // Installed later with setNeighbours.
        Neighbours neighbours;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("DesktopUIState"))
                .require("client", client)
                .require("signedIn", signedIn)
                .names();
        }
    };

    // A failed subscription is tried again after this wait, every time:
    // after an outage the desktop shell follows within seconds.
    static constexpr Duration retryDelay = std::chrono::seconds(2);

    DesktopUIState(Dependencies dependencies, Scheduler &scheduler, QObject *parent = nullptr);
    ~DesktopUIState() override;

    // The ServiceRoot instance on the shared backend client; installed as the
    // desktop state that sign-out stops.
    static DesktopUIState &shared();

    void setNeighbours(Neighbours neighbours) { m_deps.neighbours = std::move(neighbours); }

    bool isMessaging() const { return m_access.profileIsLoaded; }
    bool isResolved() const { return m_access.profileIsLoaded; }
    const DesktopInterfaceSelection &access() const { return m_access; }
    int revision() const { return m_revision; }

    // Starts following the user document; nothing while a subscription was
    // started and not stopped (also one that ended at a sign-out).
    void start();
    // Forgets the resolution and ends the subscription.
    void stop() override;

    // For tests: a subscription was started and has not ended.
    bool isFollowing() const { return m_started && !m_ended; }

    // Chooses between two contents by `isMessaging`.
    template <class T>
    const T &desktopUI(const T &messaging, const T &classic) const
    {
        return isMessaging() ? messaging : classic;
    }

Q_SIGNALS:
    void changed();

private:
    void subscribe(QUuid generation);
    void onValue(const AnyCodable &value, QUuid generation, std::uint64_t epoch);
    void onFailure(QUuid generation, std::uint64_t epoch);
    void endTask();
    void dropSubscription();
    bool taskMayContinue(const QUuid &generation) const;
    void apply(const DesktopInterfaceAccess &value, const QUuid &generation);

    Dependencies m_deps;
    Scheduler &m_scheduler;
    DesktopInterfaceSelection m_access;
    int m_revision = 0;

    // The subscription task: started, ended (by a result after
    // sign-out or a stale generation), its live subscription and retry.
    bool m_started = false;
    bool m_ended = false;
    realtime::Subscription m_subscription;
    // Callbacks of an earlier subscription carry an older epoch.
    std::uint64_t m_epoch = 0;
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
    ScopedTimer m_retry;
};

} // namespace zelm::desktop

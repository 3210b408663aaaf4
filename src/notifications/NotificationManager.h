#pragma once

#include "auth/ZelmAuthProviderGeneration.h"
#include "core/MissingDependencies.h"
#include "auth/recovery/AnalyticsSink.h"
#include "core/Clock.h"
#include "core/Coro.h"
#include "core/TaskGuard.h"
#include "notifications/ApprovalDecisions.h"
#include "notifications/ApprovalNotifier.h"
#include "notifications/BadgeSources.h"
#include "notifications/LocalNotifications.h"
#include "notifications/NotificationBadge.h"
#include "notifications/NotificationOpener.h"
#include "notifications/NotificationResponder.h"
#include "notifications/ResubscribingQuery.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zelm::realtime {
class ConvexClient;
}

namespace zelm::notifications {

class NotificationInboxStore;

// The badge's life with the signed-in session: after sign-in it observes the
// inbox store and subscribes to the pending-approvals count (and, through
// the approval notifications, to the approvals themselves); at sign-out it drops
// all of it and shows 0. A subscription that fails is opened again with a
// growing wait; each activation of the app restarts whatever runs. Main
// thread.
class NotificationManager : public QObject {
    Q_OBJECT
public:
    using Lifetime = auth::ZelmAuthPublicationLifetime;

    // Every member is required of the running app (missing() names those left
    // empty); a test leaves out what it does not look at.
    struct Dependencies {
        // Read afresh at each subscription: the client of the current sign-in.
        std::function<realtime::ConvexClient &()> client;
        std::function<Lifetime()> captureLifetime;
        NotificationInboxStore *inbox = nullptr;
        auth::AnalyticsSink analytics;
        NotificationBadge::ApplyLabel applyLabel;
        NotificationBadge::ApplySystem applySystem;
        platform::DesktopNotifications *desktop = nullptr;
        std::function<bool()> isAppActive;
        std::function<QString()> currentPath;
        // Where "navigateInWebView" is posted.
        NotificationCenter *center = nullptr;
        std::function<void()> bringForward;
        std::function<std::optional<bool>()> attributionSupported;
        std::function<std::optional<QString>()> foregroundSessionId;
        // Whether a launcher entry shows the badge (for the settings line).
        std::function<bool()> badgeShown;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("NotificationManager"))
                .require("client", client)
                .require("captureLifetime", captureLifetime)
                .require("inbox", inbox)
                .require("applyLabel", applyLabel)
                .require("applySystem", applySystem)
                .require("desktop", desktop)
                .require("isAppActive", isAppActive)
                .require("currentPath", currentPath)
                .require("center", center)
                .require("bringForward", bringForward)
                .require("attributionSupported", attributionSupported)
                .require("foregroundSessionId", foregroundSessionId)
                .require("badgeShown", badgeShown)
                .names();
        }
    };

    NotificationManager(Dependencies dependencies, Scheduler &scheduler, QObject *parent = nullptr);
    ~NotificationManager() override;

    std::int64_t badgeCount() const { return m_badge.count(); }
    NotificationBadge &badge() { return m_badge; }
    BadgeSources &badgeSources() { return m_sources; }
    ApprovalNotifier &approvals() { return m_approvals; }
    NotificationOpener &opener() { return m_opener; }
    NotificationResponder &responder() { return m_responder; }

    // Once per process: registers the approval category, answers the
    // desktop's clicks and logs whether notifications can be shown.
    void start();
    // Asks the desktop for permission to show notifications: whether they
    // can be shown. A failed request is logged and answers false.
    QCoro::Task<bool> requestPermission();
    // The web app's "sendNotification"; returns the request's identifier.
    QString send(const QString &title, const QString &body, const std::optional<QString> &category = std::nullopt,
                 const std::optional<QString> &sessionId = std::nullopt,
                 const std::optional<QString> &destinationPath = std::nullopt)
    {
        return m_local.send(title, body, category, sessionId, destinationPath);
    }

    // After sign-in or a restored session: observe the inbox (or refresh it
    // when already observed) and start both subscriptions unless they run.
    void startBadgeSubscription();
    // Sign-out and re-authentication: drop everything and show 0.
    void stopBadgeSubscription();
    // The app came to the front: restart what runs; nothing when nothing
    // runs. Safe to call any number of times.
    void activated();
    // The web app's badge ("setBadgeCount" text, "clearBadge" as "0").
    void setBadgeFromBridge(const QString &text) { m_sources.setBadgeFromBridge(text); }

    bool isObservingInbox() const { return static_cast<bool>(m_inboxObservation); }
    bool isCountSubscribed() const { return static_cast<bool>(m_countQuery); }
    bool isListSubscribed() const { return static_cast<bool>(m_listQuery); }

Q_SIGNALS:
    void badgeCountChanged(std::int64_t count);
    // A subscription ended: its name ("count", "list").
    void subscriptionFailed(const QString &which);

private:
    void observeInbox();
    void startCountSubscription();
    void startListSubscription();
    void resetSubscriptions();
    void receiveCount(const AnyCodable &value, const Lifetime &lifetime);
    QCoro::Task<void> logSettings();

    Dependencies m_deps;
    Scheduler &m_scheduler;
    NotificationBadge m_badge;
    BadgeSources m_sources;
    ApprovalNotifier m_approvals;
    ApprovalDecisions m_decisions;
    NotificationOpener m_opener;
    NotificationResponder m_responder;
    LocalNotifications m_local;
    bool m_started = false;
    std::unique_ptr<ResubscribingQuery> m_countQuery;
    std::unique_ptr<ResubscribingQuery> m_listQuery;
    CancellationToken m_inboxObservation;
    std::unique_ptr<QObject> m_inboxObserver;
    TaskGuard m_guard;
};

} // namespace zelm::notifications

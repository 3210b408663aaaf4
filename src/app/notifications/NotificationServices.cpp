/*
 * Builds the inbox store and the notification manager out of callbacks and pointers, then leaves
 * the work to the manager. The constructor fills a dependency struct for each, reports its empty
 * entries to WiringAudit and moves it into the object, inbox first because the manager is given a
 * pointer to it. Badge changes come out of the manager as this object's own signal, and requests
 * from the page go in through shared(). Starting is a separate step after construction that
 * forwards to the manager.
 */
#include "app/notifications/NotificationServices.h"

#include "app/window/MainWindowManager.h"
#include "auth/ZelmConvexAuthOperations.h"
#include "auth/ZelmAuthProvider.h"
#include "core/WiringAudit.h"
#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "core/ServiceRoot.h"
#include "core/SystemScheduler.h"
#include "engagement/NativeEngagementAnalytics.h"
#include "notifications/InboxLoad.h"
#include "notifications/InboxRevisionWatch.h"
#include "platform/notifications/DesktopNotificationsFactory.h"
#include "platform/shell/LauncherBadge.h"
#include "tabhost/content/LiveTabHost.h"
#include "tabhost/handshake/NavigationState.h"
#include "telemetry/Analytics.h"

#include <QDBusConnection>
#include <QGuiApplication>

namespace zelm::app {

namespace {
const Logger logger("notifications");

QCoro::Task<void> noSystemBadge(std::int64_t)
{
    // The launcher entry is this desktop's only badge, applied with the label.
    co_return;
}
} // namespace

// Delegates, so both ways of building share one wiring and differ just in the desktop service.
NotificationServices::NotificationServices()
    : NotificationServices(platform::makeDesktopNotifications(QDBusConnection::sessionBus()))
{
}

NotificationServices::NotificationServices(std::unique_ptr<platform::DesktopNotifications> desktop)
    : m_desktop(std::move(desktop)), m_launcher(LauncherBadge::create(QDBusConnection::sessionBus()))
{
    notifications::NotificationInboxStore::Dependencies inbox;
    inbox.load = [] { return notifications::loadInbox(auth::convexClient()); };
    inbox.captureLifetime = [] { return auth::zelmAuthProvider().capturePublicationLifetime(); };
    inbox.watchRevision = [](std::function<void()> onChange, std::function<void()> onCompletion) {
        return notifications::watchInboxRevision(auth::zelmConvexClient(), std::move(onChange),
                                                 std::move(onCompletion));
    };
    // Read before the move on the next line: afterwards the callbacks belong to the store and this
    // struct can no longer be relied on.
    WiringAudit::shared().note(inbox.missing());
    m_inbox = std::make_unique<notifications::NotificationInboxStore>(std::move(inbox), Scheduler::system());

    notifications::NotificationManager::Dependencies deps;
    deps.client = []() -> realtime::ConvexClient & { return auth::convexClient(); };
    deps.captureLifetime = [] { return auth::zelmAuthProvider().capturePublicationLifetime(); };
    deps.inbox = m_inbox.get();
    deps.analytics = auth::AnalyticsSink::of(telemetry::Analytics::shared());
    // The lambdas below capture this bare pointer. It stays valid for them because the destructor
    // drops the manager, which holds them, before m_launcher goes.
    LauncherBadge *launcher = m_launcher.get();
    deps.applyLabel = [launcher](std::optional<std::int64_t> count) { launcher->setCount(count); };
    deps.applySystem = noSystemBadge;
    deps.badgeShown = [launcher] { return launcher->isAvailable(); };
    deps.desktop = m_desktop.get();
    deps.isAppActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    deps.currentPath = [] { return tabhost::LiveTabHost::shared().navigation().currentPath(); };
    deps.center = &NotificationCenter::defaultCenter();
    deps.bringForward = [] { MainWindowManager::showOrRecreate(); };
    deps.attributionSupported = [] {
        return telemetry::NativeAnalyticsSchemaCompatibility::shared().isAttributionSupported();
    };
    deps.foregroundSessionId = [] { return telemetry::NativeEngagementAnalytics::shared().foregroundSessionId(); };
    WiringAudit::shared().note(deps.missing());
    m_manager = std::make_unique<notifications::NotificationManager>(std::move(deps), Scheduler::system());
    connect(m_manager.get(), &notifications::NotificationManager::badgeCountChanged, this,
            &NotificationServices::badgeCountChanged);
}

NotificationServices::~NotificationServices()
{
    // The manager reads the inbox and the desktop service: it goes first.
    m_manager.reset();
    // The launcher and the desktop service follow as members, in reverse order of declaration,
    // once the manager holding their raw pointers is gone.
    m_inbox.reset();
}

NotificationServices &NotificationServices::shared()
{
    return ServiceRoot::current().instance<NotificationServices>([] { return std::make_unique<NotificationServices>(); });
}

void NotificationServices::start()
{
    m_manager->start();
}

void NotificationTabBridge::send(const QString &title, const QString &body, const std::optional<QString> &category,
                                 const std::optional<QString> &sessionId,
                                 const std::optional<QString> &destinationPath)
{
    // An empty title ends here with a log line, before the shared services are touched; an empty
    // body is let through.
    if (title.isEmpty()) {
        logger.notice(QStringLiteral("a notification without a title dropped"));
        return;
    }
    NotificationServices::shared().manager().send(title, body, category, sessionId, destinationPath);
}

void NotificationTabBridge::setBadge(const QString &count)
{
    // The count goes on as the page's text, with no parsing or check here.
    NotificationServices::shared().manager().setBadgeFromBridge(count);
}

} // namespace zelm::app

#include "moc_NotificationServices.cpp"

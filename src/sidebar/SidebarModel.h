#pragma once

#include "sidebar/SidebarConfig.h"
#include "core/MissingDependencies.h"
#include "sidebar/SidebarLiveQuery.h"
#include "sidebar/SidebarProfile.h"
#include "sidebar/SidebarThread.h"

#include "core/Clock.h"
#include "core/TaskGuard.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <string>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zelm {
class UserDefaults;
}
namespace zelm::realtime {
class ConvexClient;
}
namespace zelm::api {
class ConvexCalls;
}

namespace zelm::sidebar {

class SidebarThreadPrefs;

struct CachedIdentity {
    std::optional<QString> name;
    QString email;
};

// One row of the team sub-navigation.
struct TeamSubnavRow {
    QString id;
    QString title;
    QString href;
    bool operator==(const TeamSubnavRow &) const = default;
};

// The sidebar's state: the seven live backend queries and what they
// delivered, the selected row and open groups as they follow the active
// path, and the thread actions with their failure. The view draws from it
// and calls its click operations. Belongs to one sidebar on screen, so to
// one signed-in account. Main thread.
class SidebarModel : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        // The backend client of the current sign-in; none while signed out.
        std::function<realtime::ConvexClient *()> client;
        // The active tab's path, "/" without one.
        std::function<QString()> currentPath;
        std::function<void(const QString &path)> navigate;
        std::function<void(const QString &threadId, const std::optional<QString> &title)> navigateToThread;
        // The quick-launch panel (the Search row).
        std::function<void()> toggleQuickLaunch;
        // Invite attribution of an in-app path (unchanged for other paths).
        std::function<QString(const QString &path)> inviteRoute;
        // Whether the backend takes attribution arguments (none: not known yet)
        // and the open foreground episode.
        std::function<std::optional<bool>()> attributionSupported;
        std::function<std::optional<QString>()> foregroundSessionId;
        // The account caches ("cachedNimbetRow", "cachedProfileImageUrl").
        UserDefaults *defaults = nullptr;
        // The cached sign-in identity (name, e-mail), for the footer before
        // the profile arrives.
        std::function<std::optional<CachedIdentity>()> cachedIdentity;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("SidebarModel"))
                .require("client", client)
                .require("currentPath", currentPath)
                .require("navigate", navigate)
                .require("navigateToThread", navigateToThread)
                .require("toggleQuickLaunch", toggleQuickLaunch)
                .require("inviteRoute", inviteRoute)
                .require("attributionSupported", attributionSupported)
                .require("foregroundSessionId", foregroundSessionId)
                .require("defaults", defaults)
                .require("cachedIdentity", cachedIdentity)
                .names();
        }
    };

    // How long a pinned task's unpin waits to learn whether attribution is
    // supported, polling; after that it goes without attribution.
    static constexpr Duration attributionPoll = std::chrono::milliseconds(25);
    static constexpr Duration attributionWaitLimit = std::chrono::seconds(2);
    static constexpr int recentsLimit = 5;

    SidebarModel(Dependencies dependencies, SidebarThreadPrefs &prefs, Scheduler &scheduler, QObject *parent = nullptr);
    ~SidebarModel() override;

    SidebarThreadPrefs &prefs() const { return m_prefs; }
    Scheduler &scheduler() const { return m_scheduler; }

    // On screen / off screen.
    void startSubscriptions();
    void stopSubscriptions();
    bool isSubscribed() const { return static_cast<bool>(m_profileQuery); }
    // The query of each backend function, for tests and diagnostics.
    const SidebarLiveQuery *query(const QString &udfPath) const;

    // The active tab's path changed (or the active tab did).
    void currentPathChanged();

    // State.
    const std::vector<NavItem> &navItems() const { return m_navItems; }
    const std::vector<FooterModule> &footerModules() const { return m_footerModules; }
    const std::vector<SidebarThread> &recentThreads() const { return m_recentThreads; }
    const std::vector<SidebarThread> &pinnedThreads() const { return m_pinnedThreads; }
    const std::vector<PinnedTask> &pinnedTasks() const { return m_pinnedTasks; }
    // Advances whenever the pinned threads or tasks are replaced.
    quint64 pinnedRevision() const { return m_pinnedRevision; }
    const std::vector<SidebarSquare> &teamSquares() const { return m_teamSquares; }
    std::int64_t approvalCount() const { return m_approvalCount; }
    const std::optional<QString> &selection() const { return m_selection; }
    const std::optional<QString> &optimisticPath() const { return m_optimisticPath; }
    const QSet<QString> &expandedNavGroupIds() const { return m_expanded; }
    bool teamSubnavExpanded() const { return m_teamSubnavExpanded; }
    const std::optional<NimbetRowState> &nimbetRow() const { return m_nimbetRow; }
    const std::optional<QString> &firstName() const { return m_firstName; }
    const std::optional<QString> &lastName() const { return m_lastName; }
    const std::optional<QString> &email() const { return m_email; }
    const std::optional<QString> &profileImageUrl() const { return m_profileImageUrl; }
    QString cachedProfileImageUrl() const;
    const std::optional<QString> &threadActionError() const { return m_threadActionError; }
    void clearThreadActionError();

    // Derived.
    QString currentPath() const;
    QString effectivePath() const;
    std::optional<QString> activeTeamSquareId() const;
    std::optional<FooterModule> shareModule() const;
    bool hasFooterModules() const;
    std::vector<SidebarThread> pinnedShown() const;
    std::vector<PinnedTask> pinnedTasksShown() const;
    // The recents that pass the filters, at most `recentsLimit`.
    std::vector<SidebarThread> recentsShown() const;
    bool showsPinnedSection() const;
    bool showsRecentsSection() const;
    // Team group.
    const NavItem *teamItem() const;
    QString teamLabel() const;
    QString teamNavBaseHref() const;
    std::vector<TeamSubnavRow> teamSubnavItems() const;
    std::optional<QString> activeTeamSubnavHref() const;
    const SidebarSquare *activeTeamSquare() const;
    bool isOnTeamPath() const;
    bool teamRowActive() const;
    bool teamShowsToggle() const;
    // Configured groups.
    bool isGroupExpanded(const QString &id) const { return m_expanded.contains(id); }
    std::optional<QString> activeChildRoute(const NavItem &item) const;
    bool isGroupActive(const NavItem &item) const;
    // Footer.
    QString userDisplayName() const;
    std::optional<QString> userEmail() const;
    QString userInitials() const;
    // The avatar to load: https only.
    std::optional<QString> resolvedAvatarUrl() const;

    // Clicks.
    void handleSelection(const QString &rowId);
    void openGroup(const NavItem &item);
    void openChild(const NavChild &child);
    void toggleGroup(const QString &id);
    void openTeamRow();
    void openTeamSubnav(const QString &href);
    void toggleTeamSubnav();
    void openThread(const SidebarThread &thread);
    void openPinnedTask(const PinnedTask &task);
    void openFooterModule(const FooterModule &module);
    void openApprovals();
    // A plain navigation (account menu, agent row).
    void navigate(const QString &path);

    // Thread actions: nothing changes locally; the live lists follow the
    // backend. A failure sets threadActionError.
    void pinThread(const SidebarThread &thread);
    void unpinThread(const SidebarThread &thread);
    void markThreadRead(const SidebarThread &thread);
    void markThreadUnread(const SidebarThread &thread);
    // Does nothing for a name that is empty once trimmed.
    void renameThread(const SidebarThread &thread, const QString &name);
    // Leaves the thread's page first when it is open.
    void deleteThread(const SidebarThread &thread);
    void unpinTask(const PinnedTask &task);
    // Every unread thread once, one after the other; failures are skipped.
    void markAllThreadsRead();

    // Test hooks: a delivery as the query would make it.
    void applyProfile(const std::optional<CurrentUserProfile> &profile);
    void applyApprovals(const AnyCodable &value);
    void applyConfig(const SidebarConfig &config);
    void applyThreads(std::vector<SidebarThread> recent, std::vector<SidebarThread> pinned);

Q_SIGNALS:
    // Anything the view draws changed.
    void changed();
    void threadActionErrorChanged(const std::optional<QString> &message);

private:
    using Operation = std::function<QCoro::Task<void>(realtime::ConvexClient &client)>;
    void runThreadAction(Operation operation, const char *what);
    using ThreadMutation = QCoro::Task<AnyCodable> (api::ConvexCalls::*)(std::string threadId);
    void runThreadMutation(const SidebarThread &thread, ThreadMutation mutation, const char *what);
    QCoro::Task<void> runAction(Operation operation, QString what);
    QCoro::Task<void> runUnpinTask(QString taskId, std::optional<QString> foregroundSession);
    QCoro::Task<void> runMarkAll(QStringList ids);
    // A configured route opens only when it is a path of the web app.
    bool acceptsRoute(const QString &route) const;
    void subscribeSidebarConfig();
    void renewConfigIfTeamChanged();
    void notify();
    std::unique_ptr<SidebarLiveQuery> makeQuery(const QString &path, std::optional<AnyCodable::Object> args,
                                                std::function<void(const AnyCodable &)> onValue);

    Dependencies m_deps;
    SidebarThreadPrefs &m_prefs;
    Scheduler &m_scheduler;

    std::vector<NavItem> m_navItems{NavItem::home()};
    std::vector<FooterModule> m_footerModules;
    std::vector<SidebarThread> m_recentThreads;
    std::vector<SidebarThread> m_pinnedThreads;
    std::vector<PinnedTask> m_pinnedTasks;
    quint64 m_pinnedRevision = 0;
    std::vector<SidebarSquare> m_teamSquares;
    std::int64_t m_approvalCount = 0;
    std::optional<QString> m_selection;
    std::optional<QString> m_optimisticPath;
    QSet<QString> m_expanded;
    bool m_teamSubnavExpanded = false;
    std::optional<NimbetRowState> m_nimbetRow;
    std::optional<QString> m_firstName;
    std::optional<QString> m_lastName;
    std::optional<QString> m_email;
    std::optional<QString> m_profileImageUrl;
    std::optional<QString> m_threadActionError;
    QString m_lastPath;
    std::optional<QString> m_configTeamId;

    std::unique_ptr<SidebarLiveQuery> m_profileQuery;
    std::unique_ptr<SidebarLiveQuery> m_approvalQuery;
    std::unique_ptr<SidebarLiveQuery> m_teamsQuery;
    std::unique_ptr<SidebarLiveQuery> m_recentsQuery;
    std::unique_ptr<SidebarLiveQuery> m_pinnedQuery;
    std::unique_ptr<SidebarLiveQuery> m_pinnedTasksQuery;
    std::unique_ptr<SidebarLiveQuery> m_configQuery;
    TaskGuard m_guard;
};

} // namespace zelm::sidebar

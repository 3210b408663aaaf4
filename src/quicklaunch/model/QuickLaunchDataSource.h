#pragma once

#include "quicklaunch/model/QuickLaunchRecords.h"
#include "quicklaunch/search/SessionSearchController.h"

#include "backend/api/CommandMenuConfigGetCommandMenuConfigResultSectionsItem.h"
#include "backend/realtime/Subscription.h"
#include "core/Clock.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zelm {
class UserDefaults;
}
namespace zelm::realtime {
class ConvexClient;
}

namespace zelm::quicklaunch {

using CommandMenuSection = api::CommandMenuConfigGetCommandMenuConfigResultSectionsItem;
using CommandMenuItem = api::CommandMenuConfigGetCommandMenuConfigResultSectionsItemItemsItem;

enum class PinnedSectionPresentation { Loading, Empty, Items, Retrying, Failed };

// The backend-driven model behind the launcher: live subscriptions for the
// command menu, pinned threads and tasks, workflows, people and (while a
// query is typed) content search, plus the session search. Its rows are
// built on demand (results()). Everything it holds belongs to one signed-in
// account: a change of account empties it, and the cached command menu is
// read only for the account that wrote it. Main thread.
class QuickLaunchDataSource final : public QObject {
    Q_OBJECT
public:
    // A data value: the JSON array of the command menu's sections.
    static constexpr const char *commandMenuCacheKey = "spotlightCommandMenuConfig";
    // The account the cached command menu belongs to.
    static constexpr const char *commandMenuCacheAccountKey = "spotlightCommandMenuConfigAccount";
    static constexpr auto sessionSearchDebounce = std::chrono::milliseconds(180);
    static constexpr auto contentSearchDebounce = std::chrono::milliseconds(250);
    static constexpr int sessionSearchLimit = 8;

    struct Dependencies {
        // The shared backend client; null while there is none.
        std::function<realtime::ConvexClient *()> client;
        UserDefaults *defaults = nullptr;
        Scheduler *scheduler = nullptr;
        SessionSearchController::SearchOperation search;
        // Failures of the subscriptions ("app_log", subsystem "spotlight").
        std::function<void(const QString &message)> logWarning;
        // Read when rows are built.
        std::function<bool()> canStartRecording;
        std::function<int()> approvalsBadgeCount;
        std::function<bool()> screenCaptureAvailable;
    };

    explicit QuickLaunchDataSource(Dependencies dependencies, QObject *parent = nullptr);
    ~QuickLaunchDataSource() override;

    void start();
    void stop();
    bool isStarted() const { return m_started; }
    void updateQuery(const QString &query);
    void retryPinnedItems();

    // The signed-in account (an opaque key); none when signed out. A change
    // empties every list and ends the subscriptions; signing out also drops
    // the cached command menu.
    void setAccount(const std::optional<QString> &account);
    const std::optional<QString> &account() const { return m_account; }

    // State.
    const std::vector<QuickLaunchThread> &threads() const { return m_threads; }
    const std::vector<QuickLaunchThread> &pinnedThreads() const { return m_pinnedThreads; }
    PinnedItemsState pinnedThreadsState() const { return m_pinnedThreadsState; }
    const std::vector<PinnedTask> &pinnedTasks() const { return m_pinnedTasks; }
    PinnedItemsState pinnedTasksState() const { return m_pinnedTasksState; }
    bool isRetryingPinnedItems() const { return m_isRetryingPinnedItems; }
    const std::vector<QuickLaunchWorkflow> &workflows() const { return m_workflows; }
    const std::vector<Person> &people() const { return m_people; }
    const std::vector<QuickLaunchContentNode> &contentResults() const { return m_contentResults; }
    const std::vector<CommandMenuSection> &commandMenuSections() const { return m_commandMenuSections; }
    bool isLoading() const { return m_isLoading; }
    int contentMinQueryLength() const { return m_contentMinQueryLength; }
    const std::optional<QString> &recordingStartError() const { return m_recordingStartError; }
    void setRecordingStartError(std::optional<QString> error);
    SessionSearchController &sessionSearch() { return *m_sessionSearch; }
    const SessionSearchController &sessionSearch() const { return *m_sessionSearch; }

    // Rows (rebuilt on every call).
    std::vector<QuickLaunchResult> results(const QString &query) const;
    PinnedSectionPresentation pinnedSectionPresentation() const;
    std::vector<QuickLaunchResult> pinnedItemResults() const;
    std::vector<QuickLaunchResult> pinnedSectionResults() const;
    std::vector<QuickLaunchResult> defaultActionResults() const;
    std::pair<std::vector<QuickLaunchResult>, std::vector<QuickLaunchResult>> defaultActionsAroundPinned() const;
    std::vector<QuickLaunchResult> sessionSearchResults() const;

    static QString iconForKey(const QString &key);
    // A path inside the web app ("/x..."): never another origin ("//host",
    // a scheme) nor a backslash.
    static bool isInternalPath(const QString &path);
    static bool matches(const CommandMenuItem &item, const QString &lowerQuery);
    // The content search's minimum counts user-perceived characters.
    static qsizetype characterCount(const QString &text);

Q_SIGNALS:
    // Any state the rows are built from changed.
    void changed();

private:
    void loadCachedCommandMenu();
    void writeCommandMenuCache(const std::vector<CommandMenuSection> &sections);
    void loadThreads();
    void loadPinnedThreads();
    void loadPinnedTasks();
    void loadWorkflows();
    void loadPeople();
    void loadCommandMenu();
    void applyCommandMenu(std::vector<CommandMenuSection> sections);
    void searchContent(const QString &query);
    void finishPinnedRetryIfSettled();
    void endSubscriptions();
    void warn(const QString &message);
    // Wraps a handler so that it runs only while this subscription epoch
    // is current.
    template <class F>
    auto current(F &&f);

    std::optional<QuickLaunchResult> result(const CommandMenuItem &item) const;
    std::vector<QuickLaunchResult> configResults(const QString &group, const QString &lowerQuery) const;
    std::vector<QuickLaunchResult> dynamicResults(const QString &source, const QString &lowerQuery) const;
    const std::vector<CommandMenuItem> *groupItems(const QString &id) const;
    QuickLaunchResult newChatRow(const QString &query) const;
    QuickLaunchResult newTaskRow(const QString &query) const;
    const CommandMenuItem *configuredItem(const char *actionId) const;
    std::vector<QuickLaunchResult> pinnedThreadResults() const;
    std::vector<QuickLaunchResult> pinnedTaskResults() const;

    Dependencies m_deps;
    std::optional<QString> m_account;
    bool m_started = false;
    std::vector<QuickLaunchThread> m_threads;
    std::vector<QuickLaunchThread> m_pinnedThreads;
    PinnedItemsState m_pinnedThreadsState = PinnedItemsState::Loading;
    std::vector<PinnedTask> m_pinnedTasks;
    PinnedItemsState m_pinnedTasksState = PinnedItemsState::Loading;
    bool m_isRetryingPinnedItems = false;
    std::vector<QuickLaunchWorkflow> m_workflows;
    std::vector<Person> m_people;
    std::vector<QuickLaunchContentNode> m_contentResults;
    std::vector<CommandMenuSection> m_commandMenuSections;
    bool m_isLoading = true;
    std::optional<QString> m_recordingStartError;
    std::unique_ptr<SessionSearchController> m_sessionSearch;
    int m_contentMinQueryLength = 2;
    realtime::Subscription m_threadsSub, m_pinnedThreadsSub, m_pinnedTasksSub, m_workflowsSub, m_peopleSub,
        m_commandMenuSub, m_contentSub;
    ScopedTimer m_contentDebounce;
    QString m_contentSearchQuery;
    // Answers of subscriptions of an earlier account carry an older epoch.
    std::uint64_t m_epoch = 0;
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

} // namespace zelm::quicklaunch

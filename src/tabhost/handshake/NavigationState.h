#pragma once

#include "auth/recovery/AnalyticsSink.h"
#include "core/Clock.h"
#include "core/MissingDependencies.h"
#include "core/TaskGuard.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace zelm::realtime {
class ConvexClient;
}

namespace zelm::tabhost {

class ContentTabHost;

// The navigation entry point of native code (menus, quick launch, sidebar,
// notifications, the main content view): every navigation ends in a tab
// activation of the host. Also creates a new conversation or document on the
// backend and opens it. Main thread.
class NavigationState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool sidebarCollapsed READ sidebarCollapsed WRITE setSidebarCollapsed NOTIFY sidebarCollapsedChanged)
public:
    struct Dependencies {
        // Both must outlive the state.
        ContentTabHost *host = nullptr;
        realtime::ConvexClient *client = nullptr;
        Scheduler *scheduler = nullptr;
        // The desktop-shell interface is in use.
        std::function<bool()> isMessaging;
        QString appVersion;
        QString platform;
        auth::AnalyticsSink analytics;

        // The shared backend client, the system scheduler, the app's version
        // and platform, and Analytics.
        static Dependencies live(ContentTabHost &host, std::function<bool()> isMessaging);

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("NavigationState"))
                .require("host", host)
                .require("client", client)
                .require("scheduler", scheduler)
                .require("isMessaging", isMessaging)
                .names();
        }
    };

    // A second new-conversation request within this time is dropped.
    static constexpr Duration newChatThrottle = std::chrono::seconds(1);

    explicit NavigationState(Dependencies dependencies, QObject *parent = nullptr);
    ~NavigationState() override;

    void navigate(const QString &path);
    void navigateHome();
    void navigateToThread(const QString &threadId, const std::optional<QString> &title = std::nullopt);
    // Both return at once; the backend call runs on.
    void createAndOpenNewChat();
    void createAndOpenDocument();
    void goBack();
    void goForward();
    void setUiPref(const QString &key, bool value);

    QString currentPath() const;
    bool canGoBack() const;
    bool canGoForward() const;
    // Reads the active tab's history flags again and announces a change of
    // either (historyChanged). Called whenever the active tab or its flags
    // may have changed; a call that changes nothing announces nothing.
    void refreshHistory();
    // Reads the active tab's path again and announces a change
    // (currentPathChanged). Called whenever the active tab or its path may
    // have changed; a call that changes nothing announces nothing.
    void refreshCurrentPath();

    bool sidebarCollapsed() const { return m_sidebarCollapsed; }
    void setSidebarCollapsed(bool collapsed);

    // For tests: a new-conversation request is running.
    bool isNewChatInFlight() const { return m_newChatInFlight; }

Q_SIGNALS:
    void sidebarCollapsedChanged(bool collapsed);
    // canGoBack() or canGoForward() changed.
    void historyChanged(bool canGoBack, bool canGoForward);
    // currentPath() changed: another tab became active or the active tab's
    // page moved.
    void currentPathChanged(const QString &path);

private:
    QCoro::Task<void> runCreateThread();
    QCoro::Task<void> runCreateDocument();

    Dependencies m_deps;
    bool m_sidebarCollapsed = false;
    bool m_canGoBack = false;
    bool m_canGoForward = false;
    QString m_lastPath = QStringLiteral("/");
    bool m_newChatInFlight = false;
    std::optional<MonotonicTime> m_lastNewChatAt;
    TaskGuard m_guard;
};

} // namespace zelm::tabhost

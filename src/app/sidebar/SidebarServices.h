#pragma once

#include "sidebar/SidebarThreadPrefs.h"
#include "core/MissingDependencies.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>

class QWidget;

namespace zelm {
class Scheduler;
class UserDefaults;
namespace realtime {
class ConvexClient;
}
namespace tabhost {
class NavigationState;
}
} // namespace zelm

namespace zelm::app {

// Where the classic workspace's sidebar reads its data: in the app the live
// tab host's navigation, the signed-in realtime client, the system clock and
// the stored preferences.
struct ClassicWorkspaceSources {
    tabhost::NavigationState &navigation;
    std::function<realtime::ConvexClient *()> client;
    Scheduler &scheduler;
    UserDefaults &defaults;

    static ClassicWorkspaceSources live();

    QStringList missing() const
    {
        return MissingDependencies(QStringLiteral("ClassicWorkspaceSources")).require("client", client).names();
    }
};

// The sidebar in the running app: the thread filters the page sets (one per
// process), the account caches cleared at sign-out, and the classic
// interface's workspace with the sidebar beside the web content. A
// ServiceRoot instance. Main thread.
class SidebarServices : public QObject {
    Q_OBJECT
public:
    SidebarServices();
    ~SidebarServices() override;

    static SidebarServices &shared();

    sidebar::SidebarThreadPrefs &prefs() { return *m_prefs; }

    // What the sidebar reaches of the application shell; both required of
    // the running app (the root gathers missing()).
    struct ShellHooks {
        // Opens an http(s) address in the browser.
        std::function<void(const QUrl &url)> openUrl;
        std::function<void()> openFeedbackWindow;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("SidebarServices.ShellHooks"))
                .require("openUrl", openUrl)
                .require("openFeedbackWindow", openFeedbackWindow)
                .names();
        }
    };
    void setShellHooks(ShellHooks hooks) { m_hooks = std::move(hooks); }
    const ShellHooks &shellHooks() const { return m_hooks; }

    // The classic workspace: the native sidebar beside `content` (the tab
    // host's content view), following the navigation state's path and
    // collapsed flag.
    QWidget *makeClassicWorkspace(QWidget *content, QWidget *parent);
    // The same over other sources (a test's tab host and backend).
    QWidget *makeClassicWorkspace(const ClassicWorkspaceSources &sources, QWidget *content, QWidget *parent);

private:
    std::unique_ptr<sidebar::SidebarThreadPrefs> m_prefs;
    ShellHooks m_hooks;
};

} // namespace zelm::app

#pragma once

#include "sidebar/SidebarThreadPrefs.h"

#include <QObject>
#include <QUrl>

#include <functional>

#include <memory>

class QWidget;

namespace zelm::app {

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

    // What the sidebar reaches of the application shell.
    struct ShellHooks {
        // Opens an http(s) address in the browser.
        std::function<void(const QUrl &url)> openUrl;
        std::function<void()> openFeedbackWindow;
    };
    void setShellHooks(ShellHooks hooks) { m_hooks = std::move(hooks); }

    // The classic workspace: the native sidebar beside `content` (the tab
    // host's content view), following the navigation state's path and
    // collapsed flag.
    QWidget *makeClassicWorkspace(QWidget *content, QWidget *parent);

private:
    std::unique_ptr<sidebar::SidebarThreadPrefs> m_prefs;
    ShellHooks m_hooks;
};

} // namespace zelm::app

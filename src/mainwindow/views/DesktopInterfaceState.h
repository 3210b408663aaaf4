#pragma once

#include "mainwindow/views/DesktopWorkspacePresentation.h"

#include <QObject>

#include <functional>
#include <optional>

namespace zelm::mainwindow {

// What the root view reads of the signed-in user's interface (resolved or
// not, desktop shell or classic) and of the active tab's startup, and the
// one thing it asks of the tab: a reload. The desktop interface and the web
// view tabs plug in here; until they exist the interface is resolved to the
// classic one and there is no active tab. Main thread.
class DesktopInterfaceState : public QObject {
    Q_OBJECT
public:
    using Reload = std::function<void(const QString &reason)>;

    explicit DesktopInterfaceState(QObject *parent = nullptr) : QObject(parent) {}

    bool isResolved() const { return m_resolved; }
    bool isMessaging() const { return m_resolved && m_messaging; }
    void setInterface(bool resolved, bool messaging)
    {
        if (m_resolved == resolved && m_messaging == messaging)
            return;
        m_resolved = resolved;
        m_messaging = messaging;
        Q_EMIT changed();
    }

    std::optional<DesktopTabStartup> activeTab() const { return m_activeTab; }
    void setActiveTab(std::optional<DesktopTabStartup> tab)
    {
        if (m_activeTab == tab)
            return;
        m_activeTab = tab;
        Q_EMIT changed();
    }

    void setReloadActiveTab(Reload reload) { m_reload = std::move(reload); }
    // Nothing without an active tab.
    void reloadActiveTab(const QString &reason)
    {
        if (m_activeTab && m_reload)
            m_reload(reason);
    }

Q_SIGNALS:
    void changed();

private:
    bool m_resolved = true;
    bool m_messaging = false;
    std::optional<DesktopTabStartup> m_activeTab;
    Reload m_reload;
};

} // namespace zelm::mainwindow

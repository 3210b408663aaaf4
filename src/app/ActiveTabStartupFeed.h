#pragma once

#include <QMetaObject>
#include <QObject>

#include <vector>

namespace zelm::mainwindow {
class DesktopInterfaceState;
}
namespace zelm::tabhost {
class WebViewTabHost;
}

namespace zelm {

// Feeds the active tab's start-up state (ready, usable content, failed,
// recovery snapshot) into the root view's interface state, re-bound when
// the active tab changes, so the launch screen lifts once the page is
// revealed and the recovery screen shows when the tab needs it. Main thread.
class ActiveTabStartupFeed final : public QObject {
    Q_OBJECT
public:
    ActiveTabStartupFeed(tabhost::WebViewTabHost &host, mainwindow::DesktopInterfaceState &desktop,
                         QObject *parent = nullptr);
    ~ActiveTabStartupFeed() override;

private:
    void bind();
    void publish();

    tabhost::WebViewTabHost &m_host;
    mainwindow::DesktopInterfaceState &m_desktop;
    std::vector<QMetaObject::Connection> m_tabConnections;
};

} // namespace zelm

#pragma once

#include <QMetaObject>
#include <QObject>

#include <vector>

namespace zelm::tabhost {

class NavigationState;
class WebViewTabHost;

// Tells the navigation state whenever the active tab's history flags or its
// path may have changed: another tab became active, the tab set changed, or
// the active web view tab's Back or Forward availability or path changed. Both must
// outlive the feed. Main thread.
class ActiveTabHistoryFeed final : public QObject {
    Q_OBJECT
public:
    ActiveTabHistoryFeed(WebViewTabHost &host, NavigationState &navigation, QObject *parent = nullptr);
    ~ActiveTabHistoryFeed() override;

private:
    // Follows the active tab's own signals instead of the previous one's.
    void followActiveTab();

    WebViewTabHost &m_host;
    NavigationState &m_navigation;
    std::vector<QMetaObject::Connection> m_tabConnections;
};

} // namespace zelm::tabhost

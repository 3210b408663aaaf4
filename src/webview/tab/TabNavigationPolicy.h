#pragma once

#include "core/Clock.h"
#include "webview/policy/NavigationPolicy.h"

#include <QString>
#include <QUrl>
#include <QWebEnginePage>

#include <optional>

namespace zelm::webview {

class WebAppOrigin;

// The tab's answer to the engine's question for each navigation (the
// policy in webview/policy), and the follow-ups it starts: the system
// browser, sign-out, re-establishing the web session (at most as often as
// the policy allows). Main thread.
class TabNavigationPolicy {
public:
    TabNavigationPolicy(Scheduler &scheduler, const WebAppOrigin &origin) : m_scheduler(scheduler), m_origin(origin) {}

    // `route` is the tab's path, for a lost web session. `userActivated`:
    // the person's input on the view vouches for this navigation; only then
    // does a clicked link in the main frame leave for the desktop.
    NavigationActionPolicy decide(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame,
                                  bool userActivated, const QString &route);
    // A new window the page asks for; true when the in-app pop-up is made.
    // A foreign address the person opened goes to the system browser.
    bool allowNewWindow(const QUrl &url, bool userActivated);

    std::optional<WallTime> lastReestablishAttempt() const { return m_lastReestablishAttempt; }

private:
    Scheduler &m_scheduler;
    const WebAppOrigin &m_origin;
    std::optional<WallTime> m_lastReestablishAttempt;
};

} // namespace zelm::webview

#include "webview/tab/TabNavigationPolicy.h"

#include "webview/tab/WebViewTabServices.h"

namespace zelm::webview {

NavigationActionPolicy TabNavigationPolicy::decide(const QUrl &url, QWebEnginePage::NavigationType type,
                                                   const QString &route)
{
    NavigationActionRequest request;
    if (!url.isEmpty())
        request.url = url;
    request.isLinkActivation = type == QWebEnginePage::NavigationTypeLinkClicked;
    const WallTime now = m_scheduler.wallNow();
    const auto decision = decideNavigationAction(m_origin, request, m_lastReestablishAttempt, now);
    switch (decision.followUp) {
    case NavigationFollowUp::none:
        break;
    case NavigationFollowUp::openInBrowser:
        if (isBrowserOpenable(url))
            m_scheduler.schedule(Duration::zero(), [url] { WebViewTabServices::current().openInBrowser(url); });
        break;
    case NavigationFollowUp::requestSignOut:
        m_scheduler.schedule(Duration::zero(), [] { WebViewTabServices::current().requestSignOut(); });
        break;
    case NavigationFollowUp::reestablishWebSession:
        m_lastReestablishAttempt = now;
        m_scheduler.schedule(Duration::zero(), [route] { WebViewTabServices::current().webSessionLost(route); });
        break;
    }
    return decision.policy;
}

} // namespace zelm::webview

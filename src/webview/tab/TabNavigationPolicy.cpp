/*
 * Decides whether a navigation or new window goes ahead in the tab, and passes what belongs
 * elsewhere to the navigation bridge. The rules sit in decideNavigationAction and decideNewWindow;
 * the code here builds their input and carries out the follow-up they name. Follow-ups go through
 * the scheduler with zero delay instead of being called inline, while the caller gets its verdict
 * as the return value. The time of the last session re-establishment is carried from one decision
 * to the next.
 */
#include "webview/tab/TabNavigationPolicy.h"

#include "webview/tab/WebViewTabBridges.h"

#include "core/Logger.h"

namespace zelm::webview {

namespace {

const Logger logger("webview-tab");

// At most 32 characters of letters, digits, '+', '-' and '.', as a scheme
// is; anything else in it is left out.
QString loggableScheme(const QUrl &url)
{
    QString out;
    for (const QChar c : url.scheme()) {
        // The limit counts kept characters, so dropped ones use up none of it. A 40-letter scheme
        // is cut to 32, and one with nothing left is logged as "none".
        if (out.size() >= 32)
            break;
        if (c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.')
            out += c.toLower();
    }
    return out.isEmpty() ? QStringLiteral("none") : out;
}

} // namespace

NavigationActionPolicy TabNavigationPolicy::decide(const QUrl &url, QWebEnginePage::NavigationType type,
                                                   bool isMainFrame, bool userActivated, const QString &route)
{
    NavigationActionRequest request;
    if (!url.isEmpty())
        request.url = url;
    const bool linkClick = type == QWebEnginePage::NavigationTypeLinkClicked;
    // A link click is attended only in the main frame and with the person's input; any other link
    // click is unattended. For other navigation types both flags are false.
    request.isLinkActivation = linkClick && isMainFrame && userActivated;
    request.isUnattendedLinkClick = linkClick && !request.isLinkActivation;
    // One reading serves both the decision and the stamp below, so the two cannot disagree.
    const WallTime now = m_scheduler.wallNow();
    const auto decision = decideNavigationAction(m_origin, request, m_lastReestablishAttempt, now);
    switch (decision.followUp) {
    case NavigationFollowUp::none:
        // Only a refused click of the person is logged; other refusals without a follow-up pass
        // silently.
        if (request.isLinkActivation && decision.policy == NavigationActionPolicy::cancel)
            logger.notice(QStringLiteral("Clicked link refused: scheme \"%1\" is not opened").arg(loggableScheme(url)));
        break;
    case NavigationFollowUp::openInBrowser:
        // If the check fails nothing is opened, yet the decision's policy is still returned
        // unchanged.
        if (isBrowserOpenable(url))
            m_scheduler.schedule(Duration::zero(), [url] { WebViewTabBridges::current().navigation->openInBrowser(url); });
        break;
    case NavigationFollowUp::openInDesktopHandler:
        if (isDesktopHandlerLink(url)) {
            // Only the scheme: the address is the person's.
            logger.notice(QStringLiteral("Clicked %1: link handed to the desktop").arg(loggableScheme(url)));
            m_scheduler.schedule(Duration::zero(), [url] { WebViewTabBridges::current().navigation->openInDesktopHandler(url); });
        }
        break;
    case NavigationFollowUp::requestSignOut:
        m_scheduler.schedule(Duration::zero(), [] { WebViewTabBridges::current().navigation->requestSignOut(); });
        break;
    case NavigationFollowUp::reestablishWebSession:
        // Stamped as soon as the follow-up is chosen, before the bridge is told, so the next
        // decision already counts this attempt.
        m_lastReestablishAttempt = now;
        // `route` is captured by value: the parameter is a reference that may be gone when the
        // scheduled call runs.
        m_scheduler.schedule(Duration::zero(), [route] { WebViewTabBridges::current().navigation->webSessionLost(route); });
        break;
    }
    return decision.policy;
}

bool TabNavigationPolicy::allowNewWindow(const QUrl &url, bool userActivated)
{
    // Only popup lets the engine open a window; the other answers return false, even when the
    // address is opened elsewhere.
    switch (decideNewWindow(m_origin, url, userActivated)) {
    case NewWindowDecision::popup:
        return true;
    case NewWindowDecision::openInBrowser:
        m_scheduler.schedule(Duration::zero(), [url] { WebViewTabBridges::current().navigation->openInBrowser(url); });
        return false;
    case NewWindowDecision::openInDesktopHandler:
        logger.notice(QStringLiteral("Clicked %1: link handed to the desktop").arg(loggableScheme(url)));
        m_scheduler.schedule(Duration::zero(), [url] { WebViewTabBridges::current().navigation->openInDesktopHandler(url); });
        return false;
    case NewWindowDecision::refuse:
        // Without the person's input a page could ask endlessly: nothing is logged.
        if (userActivated)
            logger.notice(QStringLiteral("New window refused: scheme \"%1\" is not opened").arg(loggableScheme(url)));
        return false;
    }
    // Reached only for a value outside the enumerators, which is refused.
    return false;
}

} // namespace zelm::webview

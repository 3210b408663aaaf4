/*
 * Remembers where the last accepted main-frame navigation started and uses it to spot a redirect
 * from the web app's origin to another one. Such a redirect is refused, and its target is loaded
 * again from the event loop if isBrowserOpenable accepts it.
 */
#include "webview/engine/CredentialGuardPage.h"

#include "webview/policy/NavigationPolicy.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "webview/policy/LoggableUrl.h"

#include <QPointer>

namespace zelm::webview {

namespace {

const Logger tabLogger("webview-tab");

} // namespace

CredentialGuardPage::CredentialGuardPage(QWebEngineProfile *profile, WebAppOrigin origin, QObject *parent)
    : WebViewTabPage(profile, parent), m_origin(std::move(origin))
{
}

bool CredentialGuardPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (isMainFrame && type == NavigationTypeRedirect && m_origin.sameOriginAsWebApp(m_navigationStart)
        && !m_origin.sameOriginAsWebApp(url)) {
        // With the start now outside the web app, a further redirect no longer meets the test
        // above and goes to the base class.
        m_navigationStart = url;
        if (!isBrowserOpenable(url)) {
            tabLogger.notice(QStringLiteral("Redirect out of the web app to a non-web address dropped"));
            return false;
        }
        tabLogger.notice(QStringLiteral("Redirect out of the web app loaded afresh without credentials: %1")
                             .arg(loggableURL(url)));
        // The load is queued so that it begins after the false below has cancelled this
        // navigation, not from inside the engine's own callback.
        QPointer<CredentialGuardPage> self(this);
        QMetaObject::invokeMethod(this, guarded(tabLogger, "CredentialGuardPage::reload", [self, url] {
                                      if (self)
                                          self->load(url);
                                  }),
                                  Qt::QueuedConnection);
        return false;
    }
    // Redirects that stay inside the web app pass through here without changing the start, so a
    // chain of app, app, outside is still judged by its first address.
    const bool accepted = WebViewTabPage::acceptNavigationRequest(url, type, isMainFrame);
    // Only a navigation that goes ahead is the start its redirects belong to:
    // a refused one (a link sent to the browser) must not replace it.
    if (accepted && isMainFrame && type != NavigationTypeRedirect)
        m_navigationStart = url;
    return accepted;
}

} // namespace zelm::webview

#include "moc_CredentialGuardPage.cpp"

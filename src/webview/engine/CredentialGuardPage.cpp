#include "webview/engine/CredentialGuardPage.h"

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
    if (isMainFrame) {
        if (type != NavigationTypeRedirect) {
            m_navigationStart = url;
        } else if (m_origin.sameOriginAsWebApp(m_navigationStart) && !m_origin.sameOriginAsWebApp(url)) {
            tabLogger.notice(QStringLiteral("Redirect out of the web app loaded afresh without credentials: %1")
                                 .arg(loggableURL(url)));
            m_navigationStart = url;
            QPointer<CredentialGuardPage> self(this);
            QMetaObject::invokeMethod(
                this,
                [self, url] {
                    callSafely(tabLogger, "CredentialGuardPage::reload", [&] {
                        if (self)
                            self->load(url);
                    });
                },
                Qt::QueuedConnection);
            return false;
        }
    }
    return WebViewTabPage::acceptNavigationRequest(url, type, isMainFrame);
}

} // namespace zelm::webview

/*
 * Fills in the hooks a tab's services leave unset and keeps the one set of services that tabs
 * share. A set passes through withDefaults() before it is stored, whether it is the initial empty
 * one or one given to install(), and current() hands out a reference to the stored set. The
 * defaults look up their shared objects when a hook runs, not when the set is built.
 */
#include "webview/tab/WebViewTabServices.h"

#include "auth/SessionTokenCache.h"
#include "core/NotificationCenter.h"
#include "core/ServiceRoot.h"
#include "platform/BrowserOpener.h"
#include "recording/upload/RecordingUploadNavigation.h"
#include "webview/drop/PromiseDropWebView.h"
#include "webview/engine/WebViewFactory.h"
#include "webview/tab/WebViewTabBridges.h"

namespace zelm::webview {

namespace {

// Holds a value in every case, so the caller reads "did not have to wait" and not "cancelled"; the
// token is not looked at.
QCoro::Task<std::optional<bool>> readyAtOnce(ResumeProbeReason, CancellationToken)
{
    co_return std::optional<bool>(false);
}

WebViewTabServices withDefaults(WebViewTabServices services)
{
    if (!services.makeWebView)
        services.makeWebView = [](const QString &tabId, bool usesDesktopShell, const QUrl &origin,
                                  const std::optional<QString> &token) {
            // Runs once per web view. The script and the dictation flag are read from the sets
            // installed at that moment, so views built before a later install() keep the old
            // values.
            WebViewConfig config;
            config.tabId = tabId;
            config.usesDesktopShell = usesDesktopShell;
            config.webAppOrigin = origin;
            config.sessionToken = token;
            // The page learns its foreground session before its own scripts run.
            config.foregroundSessionScript = WebViewTabServices::current().foregroundSessionScript();
            config.dictationAvailable = WebViewTabBridges::current().dictation->available();
            return webview::makeWebView(config);
        };
    if (!services.waitForResumeHealthProbeReadiness)
        services.waitForResumeHealthProbeReadiness = readyAtOnce;
    if (!services.sessionToken)
        services.sessionToken = [] { return auth::SessionTokenCache::shared().current(); };
    // Asks the cache directly, not the sessionToken hook: a caller that replaces only sessionToken
    // still gets its sign-in state from the cache.
    if (!services.sessionSignedIn)
        services.sessionSignedIn = [] { return auth::SessionTokenCache::shared().current().has_value(); };
    if (!services.recordingUploadDidNavigate)
        services.recordingUploadDidNavigate = [] {
            // Without a service root the navigation is dropped, and the shared uploader is never
            // reached.
            if (ServiceRoot::exists())
                recording::RecordingUploadNavigation::shared().didNavigate();
        };
    if (!services.requestSignOut)
        services.requestSignOut = [] { NotificationCenter::defaultCenter().post(QStringLiteral("signOutRequested")); };
    if (!services.openInBrowser)
        services.openInBrowser = [](const QUrl &url) { platform::BrowserOpener::shared().open(url); };
    if (!services.openInDesktopHandler)
        services.openInDesktopHandler = [](const QUrl &url) {
            platform::BrowserOpener::shared().openWithDesktopHandler(url);
        };
    return services;
}

WebViewTabServices &installed()
{
    // Built on first use. The makeWebView default calls current(), but only when it is run, so
    // building the set does not re-enter this initialisation.
    static WebViewTabServices services = withDefaults({});
    return services;
}

} // namespace

void WebViewTabServices::install(WebViewTabServices services)
{
    // Replaces the whole set: a hook left out goes back to its default and does not keep the one
    // installed before. References from current() see the new hooks, as the object stays the same.
    installed() = withDefaults(std::move(services));
}

const WebViewTabServices &WebViewTabServices::current()
{
    return installed();
}

} // namespace zelm::webview

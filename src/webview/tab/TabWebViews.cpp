/*
 * Builds the engine's web view for a tab by filling one configuration from the caller's values and
 * from the installed areas.
 */
#include "webview/tab/TabWebViews.h"

#include "webview/drop/PromiseDropWebView.h"
#include "webview/engine/WebViewFactory.h"
#include "webview/tab/WebViewTabBridges.h"

namespace zelm::webview {

PromiseDropWebView *makeEngineTabWebView(const QString &tabId, bool usesDesktopShell, const QUrl &webAppOrigin,
                                         const std::optional<QString> &sessionToken)
{
    const WebViewTabBridges &areas = WebViewTabBridges::current();
    WebViewConfig config;
    config.tabId = tabId;
    config.usesDesktopShell = usesDesktopShell;
    config.webAppOrigin = webAppOrigin;
    config.sessionToken = sessionToken;
    // The page learns its foreground session before its own scripts run.
    config.foregroundSessionScript = areas.resume->foregroundSessionScript();
    // Read once, like the session script above: a later change in either area does not reach a
    // configuration already built.
    config.dictationAvailable = areas.dictation->available();
    return webview::makeWebView(config);
}

} // namespace zelm::webview

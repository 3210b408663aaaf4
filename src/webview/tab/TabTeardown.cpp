#include "webview/tab/TabTeardown.h"

#include "webview/drop/WebViewTabPage.h"
#include "webview/tab/TabEngineAdapter.h"
#include "webview/tab/TabPageParts.h"
#include "webview/tab/WebViewTabCoordinator.h"
#include "webview/tab/WebViewTabBridges.h"

namespace zelm::webview {

void TabTeardown::prepareForRemoval(WebViewTabCoordinator &c)
{
    c.m_removed = true;
    TabPageParts &parts = *c.m_parts;
    if (parts.recording)
        parts.recording->prepareForRemoval();
    if (parts.healthProbe)
        parts.healthProbe->prepareForRemoval();
    if (parts.resumeRelay)
        parts.resumeRelay->removeNativeForegroundSessionObserver();
    // No more bridge messages, navigation callbacks or pop-ups.
    parts.rendererWatch.reset();
    parts.channel.reset();
    parts.dispatcher.reset();
    if (auto *tabPage = qobject_cast<WebViewTabPage *>(c.page())) {
        tabPage->setPopupFactory({});
        tabPage->setNavigationRequestHook({});
        tabPage->setNewWindowHook({});
    }
    if (parts.popups)
        parts.popups->closeAll();
    if (QWebEnginePage *p = c.page())
        QObject::disconnect(p, nullptr, &c, nullptr);
    c.m_engine->forgetPending();
}

void TabTeardown::releasePage(WebViewTabCoordinator &c)
{
    // A dictation into this web view ends with it.
    DictationBridge &dictation = *WebViewTabBridges::current().dictation;
    if (c.webView() && dictation.targets(c.webView()))
        dictation.cancel();
    // Components that hold the page go before the rest.
    TabPageParts &parts = *c.m_parts;
    parts.channel.reset();
    parts.dispatcher.reset();
    parts.feed.reset();
    parts.rendererWatch.reset();
    parts.healthProbe.reset();
    parts.resumeRelay.reset();
    parts.recording.reset();
    parts.popups.reset();
    // The page may outlive its coordinator: its hooks refer to it.
    if (auto *tabPage = qobject_cast<WebViewTabPage *>(c.page())) {
        tabPage->setNavigationRequestHook({});
        tabPage->setNewWindowHook({});
    }
}

} // namespace zelm::webview

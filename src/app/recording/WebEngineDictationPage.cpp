/*
 * Binds a dictation to the one document that asked for it. An object is made for a web view on the
 * web app's origin, and signals of the view and its page end it for good through leave(). Scripts
 * pass through isCurrent() first, so none runs in a page that took the document's place.
 */
#include "app/recording/WebEngineDictationPage.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"

#include <QWebEnginePage>
#include <QWebEngineView>

namespace zelm::app {

namespace {
const Logger logger("dictation");
}

WebEngineDictationPage::WebEngineDictationPage(QWebEngineView &view, webview::WebAppOrigin origin)
    : m_view(&view), m_origin(std::move(origin))
{
    connectGuarded(&view, &QObject::destroyed, this, logger, "WebEngineDictationPage::viewGone", [this] { leave(); });
    if (QWebEnginePage *page = view.page()) {
        // A new document in the main frame (same-document route changes of
        // the web app keep it).
        connectGuarded(page, &QWebEnginePage::loadStarted, this, logger, "WebEngineDictationPage::loadStarted",
                       [this] { leave(); });
        connectGuarded(page, &QWebEnginePage::urlChanged, this, logger, "WebEngineDictationPage::urlChanged",
                       [this](const QUrl &url) {
                           if (!m_origin.sameOriginAsWebApp(url))
                               leave();
                       });
    }
}

std::unique_ptr<WebEngineDictationPage> WebEngineDictationPage::of(QObject *view, const webview::WebAppOrigin &origin)
{
    auto *webView = qobject_cast<QWebEngineView *>(view);
    if (!webView || !webView->page() || !origin.sameOriginAsWebApp(webView->page()->url()))
        return nullptr;
    return std::make_unique<WebEngineDictationPage>(*webView, origin);
}

QObject *WebEngineDictationPage::view() const
{
    return m_view.data();
}

bool WebEngineDictationPage::isCurrent() const
{
    // A view that comes back to the origin later shows another document, so m_left overrules a
    // matching URL.
    return !m_left && m_view && m_view->page() && m_origin.sameOriginAsWebApp(m_view->page()->url());
}

void WebEngineDictationPage::runScript(const QString &script)
{
    if (isCurrent())
        m_view->page()->runJavaScript(script);
}

void WebEngineDictationPage::leave()
{
    if (m_left)
        return;
    // Set before the signal, so that a slot asking isCurrent() gets false, and a loadStarted
    // followed by a urlChanged off the origin emits left() once.
    m_left = true;
    Q_EMIT left();
}

} // namespace zelm::app

#include "moc_WebEngineDictationPage.cpp"

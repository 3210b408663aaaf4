/*
 * Answers the reload coordinator's questions about a QWebEngineView: its address, load state,
 * size, visibility, script results and picture. Load state is tracked from the view's signals,
 * while the rest is read from the view on request. The view is held weakly, and once it is gone
 * the queries give empty values and the callbacks get nothing.
 */
#include "desktop/reload/WebEngineReloadWebView.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"

#include <QGuiApplication>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

namespace zelm::desktop {

namespace {
const Logger logger("desktop-reload");
} // namespace

WebEngineReloadWebView::WebEngineReloadWebView(QWebEngineView *view) : DesktopReloadWebView(view), m_view(view)
{
    connectGuarded(view, &QWebEngineView::loadStarted, this, logger, "WebEngineReloadWebView::loadStarted",
                   [this] { m_loading = true; });
    // The signal's success flag is not taken, so a failed load ends the loading state just as a
    // successful one does.
    connectGuarded(view, &QWebEngineView::loadFinished, this, logger, "WebEngineReloadWebView::loadFinished",
                   [this] { m_loading = false; });
}

QUrl WebEngineReloadWebView::url() const
{
    return m_view ? m_view->url() : QUrl();
}

bool WebEngineReloadWebView::isDocumentVisible() const
{
    if (!m_view)
        return false;
    QWidget *top = m_view->window();
    // A top-level widget has no window handle until its native window is created; until then the
    // document counts as not visible.
    QWindow *window = top ? top->windowHandle() : nullptr;
    if (!window || !window->isVisible())
        return false;
    // Minimizing is looked up both in the native window and in the widget's own state, and either
    // one is enough.
    if (window->visibility() == QWindow::Minimized || (top->windowState() & Qt::WindowMinimized))
        return false;
    // Exposure stands in for the occlusion state: an unexposed window is
    // covered or off screen.
    if (!window->isExposed())
        return false;
    if (QGuiApplication::applicationState() == Qt::ApplicationHidden)
        return false;
    // False when the view or any ancestor is hidden.
    return m_view->isVisible();
}

QSize WebEngineReloadWebView::size() const
{
    return m_view ? m_view->size() : QSize();
}

void WebEngineReloadWebView::evaluateJavaScript(const QString &script,
                                                std::function<void(std::optional<QVariant>)> done)
{
    // Here the callback runs before this method returns, whereas a script's result arrives later,
    // so callers must cope with both orders.
    if (!m_view || !m_view->page()) {
        done(std::nullopt);
        return;
    }
    m_view->page()->runJavaScript(
        script, guarded(logger, "WebEngineReloadWebView::evaluateJavaScript", [done = std::move(done)](const QVariant &value) {
            // A script that threw gives an invalid value.
            done(value.isValid() ? std::optional<QVariant>(value) : std::nullopt);
        }));
}

void WebEngineReloadWebView::takeSnapshot(std::function<void(std::optional<QImage>)> done)
{
    if (!m_view) {
        done(std::nullopt);
        return;
    }
    // The grab is synchronous, so the callback has run by the time this method returns. A view
    // with no area yields a null image, which is passed on as nothing.
    const QImage image = m_view->grab().toImage();
    done(image.isNull() ? std::nullopt : std::optional<QImage>(image));
}

} // namespace zelm::desktop

#include "moc_WebEngineReloadWebView.cpp"

/*
 * Listens to a Qt WebEngine page and to application events, and tells PageObservers what changed.
 * URL changes are forwarded directly, while several signals lead to checkHistoryFlags(), which
 * reports only a difference from the flags last seen. URL and history notices carry no value, so
 * the observers read it through their host; the appearance is passed along as a bool.
 */
#include "webview/page/WebEnginePageFeed.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "webview/page/PageObservers.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QWebEngineHistory>
#include <QWebEnginePage>

namespace zelm::webview {

namespace {
const Logger logger("webview-tab");
} // namespace

WebEnginePageFeed::WebEnginePageFeed(QWebEnginePage *page, PageObservers &observers, QObject *parent)
    : QObject(parent), m_page(page), m_observers(observers)
{
    if (page) {
        // The starting values are taken without a notice, as the observers queue their own first
        // read in setupNavigationStateObservers().
        m_canGoBack = page->history()->canGoBack();
        m_canGoForward = page->history()->canGoForward();
        connectGuarded(page, &QWebEnginePage::urlChanged, this, logger, "WebEnginePageFeed::urlChanged", [this] {
            m_observers.pageURLChanged();
            checkHistoryFlags();
        });
        connectGuarded(page, &QWebEnginePage::titleChanged, this, logger, "WebEnginePageFeed::titleChanged",
                       [this] { checkHistoryFlags(); });
        connectGuarded(page, &QWebEnginePage::loadFinished, this, logger, "WebEnginePageFeed::loadFinished",
                       [this] { checkHistoryFlags(); });
        // The engine updates its Back and Forward actions whenever the
        // history changes, also after same-document navigations.
        for (QWebEnginePage::WebAction action : {QWebEnginePage::Back, QWebEnginePage::Forward}) {
            connectGuarded(page->action(action), &QAction::enabledChanged, this, logger,
                           "WebEnginePageFeed::historyChanged", [this] { checkHistoryFlags(); });
        }
    }
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

WebEnginePageFeed::~WebEnginePageFeed()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

bool WebEnginePageFeed::applicationAppearanceDark()
{
    // lightness() runs from 0 to 255, so 128 splits it in half: a grey of 30 counts as dark, one
    // of 240 as light.
    return QGuiApplication::palette().color(QPalette::Active, QPalette::Window).lightness() < 128;
}

void WebEnginePageFeed::evaluate(QWebEnginePage *page, const QString &script,
                                 std::function<void(std::optional<QVariant>)> done)
{
    if (!page) {
        // Without a page the callback runs before this call returns, whereas a script's result
        // arrives later. Callers must cope with both.
        if (done)
            done(std::nullopt);
        return;
    }
    if (!done) {
        page->runJavaScript(script);
        return;
    }
    page->runJavaScript(script, guarded(logger, "WebEnginePageFeed::evaluate", [done = std::move(done)](const QVariant &result) {
        if (result.isValid())
            done(result);
        else
            done(std::nullopt);
    }));
}

bool WebEnginePageFeed::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application object also sees events bound for other objects, so the receiver
    // is checked as well as the type.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
        callSafely(logger, "appearance changed",
                   [this] { m_observers.applicationAppearanceChanged(applicationAppearanceDark()); });
    }
    // The event is only observed: the base filter returns false, and normal handling goes on.
    return QObject::eventFilter(watched, event);
}

void WebEnginePageFeed::checkHistoryFlags()
{
    // The QPointer turns null when the page is destroyed.
    if (!m_page)
        return;
    const bool back = m_page->history()->canGoBack();
    const bool forward = m_page->history()->canGoForward();
    if (back != m_canGoBack) {
        // Stored before the notice, so a nested check would find no difference and not report it
        // twice.
        m_canGoBack = back;
        m_observers.pageCanGoBackChanged();
    }
    if (forward != m_canGoForward) {
        m_canGoForward = forward;
        m_observers.pageCanGoForwardChanged();
    }
}

} // namespace zelm::webview

#include "moc_WebEnginePageFeed.cpp"

/*
 * Opens popup windows for pages and tracks the live ones. Each controller holds a window with a
 * view and a page, while WebViewPopupControllers keeps the controllers in a map and wires their
 * callbacks to itself, so a popup opened from a popup joins the same map. A script's close, the
 * user's close and closeAll meet in the window's Close event, where windowWillClose runs its work
 * once. It ends in onClose, which takes the controller out of the map and so schedules its
 * deletion.
 */
#include "webview/drop/WebViewPopupController.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "webview/drop/WebViewTabPage.h"

#include <QCloseEvent>
#include <QWebEngineDownloadRequest>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWidget>

#include <algorithm>

namespace zelm::webview {

namespace {
const Logger tabLogger("webview-tab");

void deleteLaterDeleter(WebViewPopupController *controller)
{
    // Closing runs inside the controller's own event handling.
    if (controller)
        controller->deleteLater();
}
} // namespace

int WebViewPopupController::boundedDimension(int requested, int defaultValue, int minimum, int maximum)
{
    // Zero and negative sizes mean no request. With a default of 600 and limits of 200 and 1000, 0
    // gives 600, 50 gives 200 and 5000 gives 1000. The minimum must not exceed the maximum.
    if (requested <= 0)
        return defaultValue;
    return std::clamp(requested, minimum, maximum);
}

WebViewPopupController::WebViewPopupController(QWebEngineProfile *profile, QWidget *parentWindow,
    std::shared_ptr<JavaScriptDialogs> dialogs)
    : m_window(new QWidget(nullptr, Qt::Window)), m_parentWindow(parentWindow)
{
    m_window->setWindowTitle(QStringLiteral("Zelm"));
    m_window->setMinimumSize(minimumWidth, minimumHeight);
    m_window->resize(defaultWidth, defaultHeight);
    auto *layout = new QVBoxLayout(m_window.data());
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new QWebEngineView(m_window.data());
    m_page = new WebViewTabPage(profile, m_view);
    m_page->setDialogs(std::move(dialogs));
    m_page->setHostWidget(m_view);
    m_page->setOffersFileChooser(false);
    m_page->setPopupFactory([this]() -> QWebEnginePage * {
        QWebEnginePage *popup = nullptr;
        callSafely(tabLogger, "WebViewPopupController::popupFactory", [&] {
            // With no callback set, as after closing, or with the window gone, the factory answers
            // null.
            if (createPopup && m_window)
                popup = createPopup(m_window.data());
        });
        return popup;
    });
    // A window of its own only from a user gesture; without one nothing opens.
    m_page->setNewWindowHook([](const QUrl &, bool userInitiated) { return userInitiated; });
    m_view->setPage(m_page);
    layout->addWidget(m_view);
    // The window is a plain QWidget, so this filter is how the controller learns that it closes.
    m_window->installEventFilter(this);

    connect(m_page, &QWebEnginePage::geometryChangeRequested, this, &WebViewPopupController::applyRequestedGeometry);
    connectGuarded(m_page.data(), &QWebEnginePage::urlChanged, this, tabLogger, "WebViewPopupController::urlChanged",
                   [this](const QUrl &url) {
                       // An empty URL leaves the present title in place.
                       if (url.isEmpty() || !m_window)
                           return;
                       m_window->setWindowTitle(url.host().isEmpty() ? QStringLiteral("Zelm") : url.host());
                   });
    connectGuarded(m_page.data(), &QWebEnginePage::loadFinished, this, tabLogger, "WebViewPopupController::loadFinished",
                   [this](bool ok) {
                       // An aborted load (a download) shows no document.
                       if (ok)
                           m_hasCommittedDocument = true;
                   });
    connect(m_page, &QWebEnginePage::windowCloseRequested, this, &WebViewPopupController::close);
}

WebViewPopupController::~WebViewPopupController()
{
    // The parent window may have deleted this one already, once show() made it a child. The filter
    // goes first so that destruction sends no events back into this controller; the view and page
    // go with the window.
    if (m_window) {
        m_window->removeEventFilter(this);
        delete m_window.data();
    }
}

QWebEnginePage *WebViewPopupController::page() const
{
    return m_page;
}

void WebViewPopupController::applyRequestedGeometry(const QRect &geometry)
{
    if (!m_window)
        return;
    // Width and height are bounded separately, and the requested position is ignored in favour of
    // centring.
    m_window->resize(boundedDimension(geometry.width(), defaultWidth, minimumWidth, maximumWidth),
        boundedDimension(geometry.height(), defaultHeight, minimumHeight, maximumHeight));
    centerOverParent();
}

void WebViewPopupController::centerOverParent()
{
    if (!m_window)
        return;
    const QSize size = m_window->size();
    QRect frame;
    if (m_parentWindow)
        frame = m_parentWindow->frameGeometry();
    else if (QScreen *screen = QGuiApplication::primaryScreen())
        frame = screen->availableGeometry();
    else
        return;
    // A parent frame at (0, 0) sized 1000 by 800 has its centre at (499, 399), so a 400 by 300
    // popup moves to (299, 249).
    m_window->move(frame.center() - QPoint(size.width() / 2, size.height() / 2));
}

void WebViewPopupController::show()
{
    if (!m_window)
        return;
    // Comes before centring and showing, because reparenting hides a widget and resets its place.
    // The parent then also owns the window.
    if (m_parentWindow) {
        // A transient child of the parent: stacked above it, closed with it.
        m_window->setParent(m_parentWindow, Qt::Window);
    }
    centerOverParent();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void WebViewPopupController::handOffDownload(QWebEngineDownloadRequest *download)
{
    // Must precede the close below, which clears this callback.
    if (configureDownload)
        configureDownload(download);
    // A popup that has shown no document was opened just for the download and would stay blank.
    if (!m_hasCommittedDocument)
        close();
}

void WebViewPopupController::close()
{
    if (m_window && !m_hasClosed)
        m_window->close();
}

bool WebViewPopupController::eventFilter(QObject *watched, QEvent *event)
{
    // The event is not consumed, so the window goes on to close normally afterwards.
    if (watched == m_window.data() && event->type() == QEvent::Close)
        callSafely(tabLogger, "WebViewPopupController::windowWillClose", [this] { windowWillClose(); });
    return QObject::eventFilter(watched, event);
}

void WebViewPopupController::windowWillClose()
{
    if (m_hasClosed)
        return;
    m_hasClosed = true;
    // Deletion comes later, so until then the page is kept from loading on or opening further
    // popups.
    if (m_page) {
        m_page->triggerAction(QWebEnginePage::Stop);
        m_page->setPopupFactory({});
    }
    // Running from a local keeps the callback alive while it removes this controller, and clearing
    // the member rules out a second call.
    auto closed = std::move(onClose);
    onClose = nullptr;
    createPopup = nullptr;
    configureDownload = nullptr;
    if (closed)
        closed();
}

WebViewPopupControllers::WebViewPopupControllers(QWebEngineProfile *profile, std::shared_ptr<JavaScriptDialogs> dialogs,
    QObject *parent)
    : QObject(parent), m_profile(profile), m_dialogs(std::move(dialogs))
{
}

WebViewPopupControllers::~WebViewPopupControllers()
{
    closeAll();
}

QList<WebViewPopupController *> WebViewPopupControllers::controllers() const
{
    QList<WebViewPopupController *> list;
    for (const auto &entry : m_controllers)
        list.append(entry.first);
    return list;
}

QWebEnginePage *WebViewPopupControllers::createPopup(QWidget *parentWindow)
{
    auto *controller = new WebViewPopupController(m_profile, parentWindow, m_dialogs);
    // Controllers are deleted later and can outlive this object, so their callbacks check a
    // guarded pointer.
    QPointer<WebViewPopupControllers> self(this);
    controller->createPopup = [self](QWidget *parent) -> QWebEnginePage * {
        return self ? self->createPopup(parent) : nullptr;
    };
    controller->configureDownload = [self](QWebEngineDownloadRequest *download) {
        if (self && self->m_downloadHandler)
            self->m_downloadHandler(download);
    };
    controller->onClose = [self, controller] {
        if (self)
            self->m_controllers.erase(controller); // deleted later, outside its own close
    };
    // Registered before it is shown and announced, so listeners to popupOpened find it in
    // controllers().
    m_controllers.emplace(controller,
        std::unique_ptr<WebViewPopupController, void (*)(WebViewPopupController *)>(controller, deleteLaterDeleter));
    controller->show();
    emit popupOpened(controller);
    return controller->page();
}

bool WebViewPopupControllers::handOffDownload(QWebEngineDownloadRequest *download)
{
    // The loop must end at the first match, because handing off can erase the very entry it stands
    // on.
    for (const auto &entry : m_controllers) {
        WebViewPopupController *controller = entry.first;
        if (download && controller->page() && download->page() == controller->page()) {
            controller->handOffDownload(download); // may close it and leave the map
            return true;
        }
    }
    return false;
}

void WebViewPopupControllers::closeAll()
{
    // Each close erases its controller from m_controllers, which would break a loop over that map.
    // The entries move to a local map first, the erase finds nothing, and the local map schedules
    // the deletions when it goes out of scope.
    auto controllers = std::move(m_controllers);
    m_controllers.clear();
    for (auto &entry : controllers)
        entry.first->close();
}

} // namespace zelm::webview

#include "moc_WebViewPopupController.cpp"

/*
 * Lets one owned web view tab serve both the tab host and the main content view by forwarding
 * their calls to it. The adapter adds little of its own: a factory that builds tabs for the host,
 * and a handler that sends the hidden state again after each document load. The forwards do not
 * check the tab for null, so an adapter needs a tab from construction on.
 */
#include "tabhost/content/WebViewTabAdapter.h"

#include "webview/drop/PromiseDropWebView.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "webview/tab/WebViewTab.h"
#include "webview/tab/WebViewTabBridges.h"

#include <QWebEnginePage>

namespace zelm::tabhost {

namespace {

const Logger logger("webview-tab-host");

} // namespace

WebViewTabAdapter::WebViewTabAdapter(std::unique_ptr<webview::WebViewTab> tab, QObject *parent)
    : QObject(parent), m_tab(std::move(tab))
{
    // The engine reports a navigation's new URL before its document exists,
    // so a push made at that "commit" can land in the outgoing document. Once
    // the new document has loaded, it hears the hidden state again.
    if (auto *view = m_tab->webView(); view && view->page()) {
        // Tied to the page present at construction; a tab without a view or page gets no
        // connection. The signal also fires for failed loads, and its result is ignored here, so
        // those repeat the hidden state too.
        connectGuarded(view->page(), &QWebEnginePage::loadFinished, this, logger, "WebViewTabAdapter::loadFinished",
                       [this] {
                           // Must come before the sync. Repeated values are dropped, so if
                           // "hidden" had gone to the outgoing document, sending it again would
                           // count as a repeat and the new document would miss it.
                           m_tab->invalidatePushedDocumentVisibility();
                           // Goes through the tab host because the adapter does not keep the
                           // hidden state itself.
                           webview::WebViewTabBridges::current().tabHost->syncDocumentVisibility();
                       });
    }
}

// Defined here because the header only forward-declares WebViewTab, and destroying the unique_ptr
// needs the complete type.
WebViewTabAdapter::~WebViewTabAdapter() = default;

// The scheduler is captured by reference and must outlive the returned factory; the origin is
// copied into it. Without an origin, WebAppOrigin::build() is asked anew for each tab.
HostedTabFactory WebViewTabAdapter::factory(Scheduler &scheduler, std::optional<webview::WebAppOrigin> origin)
{
    return [&scheduler, origin](const QString &id, const QString &path) -> std::shared_ptr<HostedTab> {
        auto tab = std::make_unique<webview::WebViewTab>(id, path, std::nullopt, scheduler,
                                                         origin ? *origin : webview::WebAppOrigin::build());
        // Created without a QObject parent, since the shared pointer owns the adapter and a parent
        // would delete it a second time.
        return std::make_shared<WebViewTabAdapter>(std::move(tab));
    };
}

QString WebViewTabAdapter::id() const { return m_tab->id(); }
QString WebViewTabAdapter::path() const { return m_tab->path(); }
void WebViewTabAdapter::setPath(const QString &path) { m_tab->setPath(path); }
void WebViewTabAdapter::navigateIfNeeded() { m_tab->navigateIfNeeded(); }
void WebViewTabAdapter::prepareForRemoval() { m_tab->prepareForRemoval(); }
void WebViewTabAdapter::goBack() { m_tab->goBack(); }
void WebViewTabAdapter::goForward() { m_tab->goForward(); }
void WebViewTabAdapter::reload(const QString &reason) { m_tab->reload(reason); }

void WebViewTabAdapter::requestOptionalReload(const QString &reason, const std::optional<QString> &documentID)
{
    m_tab->requestOptionalReload(reason, documentID);
}

void WebViewTabAdapter::openComposerOverlay(const std::optional<QString> &view,
                                            const std::optional<QString> &initialInput)
{
    m_tab->openComposerOverlay(view, initialInput);
}

void WebViewTabAdapter::openCommandPalette(const std::optional<QString> &query) { m_tab->openCommandPalette(query); }
void WebViewTabAdapter::openCreateTeam() { m_tab->openCreateTeam(); }
void WebViewTabAdapter::setUiPref(const QString &key, bool value) { m_tab->setUiPref(key, value); }
void WebViewTabAdapter::applyTheme(const QString &theme) { m_tab->applyTheme(theme); }
bool WebViewTabAdapter::hasPendingDesktopCommands() const { return m_tab->hasPendingDesktopCommands(); }
void WebViewTabAdapter::setDocumentHidden(bool hidden) { m_tab->setDocumentHidden(hidden); }
WallTime WebViewTabAdapter::lastFullLoadAt() const { return m_tab->lastFullLoadAt(); }
void WebViewTabAdapter::refreshRecordingStateBridge() { m_tab->refreshRecordingStateBridge(); }
// Can be null; TabbedContentView counts such a tab as not visible.
QWidget *WebViewTabAdapter::view() const { return m_tab->webView(); }

bool WebViewTabAdapter::canGoBack() const { return m_tab->canGoBack(); }
bool WebViewTabAdapter::canGoForward() const { return m_tab->canGoForward(); }
void WebViewTabAdapter::setCurrentTitle(const QString &title) { m_tab->setCurrentTitle(title); }

void WebViewTabAdapter::setBootstrapTelemetry(std::shared_ptr<auth::WebBootstrapTelemetry> record)
{
    m_tab->setBootstrapTelemetry(std::move(record));
}

bool WebViewTabAdapter::hasCompletedDocumentLoad() const { return m_tab->hasCompletedDocumentLoad(); }
// The same flag that drives the loading overlay in TabbedContentView::syncActiveTab.
bool WebViewTabAdapter::isWebViewLoading() const { return m_tab->isLoadingDocument(); }
bool WebViewTabAdapter::desktopStartupReady() const { return m_tab->desktopStartupReady(); }
// Cast to match ContentTab's long, whose width differs between platforms.
long WebViewTabAdapter::desktopDocumentGeneration() const { return long(m_tab->desktopDocumentGeneration()); }
bool WebViewTabAdapter::desktopStartupFailed() const { return m_tab->desktopStartupFailed(); }
void WebViewTabAdapter::setDesktopStartupFailed(bool failed) { m_tab->setDesktopStartupFailed(failed); }
bool WebViewTabAdapter::desktopRecoveryShowsProgress() const { return m_tab->desktopRecoveryShowsProgress(); }
void WebViewTabAdapter::setDesktopRecoveryShowsProgress(bool shows) { m_tab->setDesktopRecoveryShowsProgress(shows); }
void WebViewTabAdapter::newDesktopMessage() { m_tab->newDesktopMessage(); }

} // namespace zelm::tabhost

#include "moc_WebViewTabAdapter.cpp"

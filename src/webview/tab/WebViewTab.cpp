/*
 * Runs one tab: it creates the coordinator and the web view, starts the first load, and then turns
 * path changes, history steps and reloads into work for them. setPath only records a path;
 * navigateIfNeeded acts on it, asking a live desktop document to route itself by script where it
 * can and loading in full otherwise. Answers that arrive later are checked against the session and
 * document generations captured at the start, plus an id for navigations, and dropped when stale.
 * Callbacks reach the tab through a weak reference to m_self, which is nulled on destruction.
 */
#include "webview/tab/WebViewTab.h"

#include "auth/websession/WebSessionGeneration.h"
#include "core/Logger.h"
#include "webview/drop/PromiseDropWebView.h"
#include "webview/page/NativePageEvents.h"
#include "webview/page/WebEnginePageFeed.h"
#include "webview/tab/WebViewTabBridges.h"
#include "webview/tab/WebViewTabCoordinator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEngineView>

namespace zelm::webview {

namespace {

// A path as logs may carry it: without its query and fragment.
QString loggablePath(const QString &path)
{
    // Cutting at both marks works in whichever order they appear: "/t/5?q=x#m" and "/t/5#m?q=x"
    // both give "/t/5".
    return path.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0);
}


const Logger logger("webview-tab");

// Captured before an asynchronous step and compared after it; a different number means the web
// session changed in between.
quint64 tabSessionGeneration()
{
    return auth::WebSessionGeneration::shared().current();
}

// Same path, same fragment (both absent is equal) and same query apart from
// "isWebView".
bool showsTarget(const QUrl &url, const QUrl &target, bool compareFragment = true)
{
    if (url.path() != target.path())
        return false;
    // fragment() is empty both for "/a" and for "/a#", so presence is compared separately; those
    // two do not match.
    if (compareFragment && (url.hasFragment() != target.hasFragment() || url.fragment() != target.fragment()))
        return false;
    return WebAppOrigin::sameComparableQuery(url, target);
}

} // namespace

WebViewTab::WebViewTab(const QString &id, const QString &path, std::optional<bool> usesDesktopShell,
                       Scheduler &scheduler, const WebAppOrigin &origin)
    : m_id(id)
    , m_usesDesktopShell(usesDesktopShell ? *usesDesktopShell : WebViewTabBridges::current().webViews->interfaceIsMessaging())
    , m_scheduler(scheduler)
    , m_origin(origin)
    , m_path(path)
    , m_lastFullLoadAt(scheduler.wallNow())
    , m_self(std::make_shared<WebViewTab *>(this))
{
    // The coordinator exists before the view so that the view can be attached to it before the
    // first load begins.
    m_coordinator = std::make_unique<WebViewTabCoordinator>(m_scheduler, m_origin);
    const WebViewTabBridges &areas = WebViewTabBridges::current();
    QUrl origin_;
    if (auto text = m_origin.webAppOrigin())
        origin_ = QUrl(*text);
    // The factory may return null. The tab is then still built and attached, which is why later
    // uses of m_webView test it first. With no web app origin, the address passed here is empty.
    m_webView = areas.webViews->make(m_id, m_usesDesktopShell, origin_, areas.session->token());
    m_coordinator->attach(this, m_webView.data());

    // A path that gives no address leaves the tab with its view but without a document.
    const auto url = m_origin.urlForPath(m_path);
    if (!url)
        return;
    logger.notice(QStringLiteral("Tab %1 initial load %2").arg(m_id, loggablePath(m_path)));
    m_coordinator->load(*url);
}

// m_self is nulled before anything is destroyed, so a callback that fires during the teardown
// finds no tab and returns instead of touching half-destroyed members.
WebViewTab::~WebViewTab()
{
    *m_self = nullptr;
    // The coordinator's parts use the page: they go first.
    m_coordinator.reset();
    // Deleting null is harmless, which covers a tab that never got a view or whose view is already
    // gone.
    delete m_webView.data();
}

void WebViewTab::setBootstrapTelemetry(BootstrapTelemetry telemetry)
{
    // A record that is replaced while unfinished ends as "cancelled"; setting the same record
    // again leaves it running. Passing null counts as replacing, and prepareForRemoval relies on
    // that.
    if (m_bootstrapTelemetry && !m_bootstrapTelemetry->isFinished() && m_bootstrapTelemetry != telemetry)
        m_bootstrapTelemetry->finish(QStringLiteral("cancelled"));
    m_bootstrapTelemetry = std::move(telemetry);
    emit bootstrapTelemetryChanged();
}

void WebViewTab::setPath(const QString &path)
{
    // An unchanged path returns early, so the recording upload is told of real path changes only,
    // and after the listeners of pathChanged.
    if (path == m_path)
        return;
    m_path = path;
    emit pathChanged();
    WebViewTabBridges::current().navigation->recordingUploadDidNavigate();
}

// Defines a setter that stores the value before emitting, so slots read the new value, and that
// stays silent when nothing changed. For the recovery snapshot the comparison is between shared
// pointers, not pixels: a new copy of the same picture still emits.
#define ZELM_TAB_SETTER(Name, member, signal)                                                                  \
    void WebViewTab::Name(decltype(member) value)                                                              \
    {                                                                                                          \
        if (member == value)                                                                                   \
            return;                                                                                            \
        member = value;                                                                                        \
        emit signal();                                                                                         \
    }

void WebViewTab::setCurrentTitle(const QString &title)
{
    if (m_currentTitle == title)
        return;
    m_currentTitle = title;
    emit currentTitleChanged();
}
ZELM_TAB_SETTER(setCanGoBack, m_canGoBack, canGoBackChanged)
ZELM_TAB_SETTER(setCanGoForward, m_canGoForward, canGoForwardChanged)
ZELM_TAB_SETTER(setLoadingDocument, m_isLoadingDocument, isLoadingDocumentChanged)
ZELM_TAB_SETTER(setDesktopStartupReady, m_desktopStartupReady, desktopStartupReadyChanged)
ZELM_TAB_SETTER(setDesktopStartupFailed, m_desktopStartupFailed, desktopStartupFailedChanged)
ZELM_TAB_SETTER(setDesktopRecoveryShowsProgress, m_desktopRecoveryShowsProgress, desktopRecoveryShowsProgressChanged)
ZELM_TAB_SETTER(setDesktopRecoverySnapshot, m_desktopRecoverySnapshot, desktopRecoverySnapshotChanged)
ZELM_TAB_SETTER(setDesktopHasUsableContent, m_desktopHasUsableContent, desktopHasUsableContentChanged)
ZELM_TAB_SETTER(setDesktopVoicePresenceSequence, m_voicePresenceSequence, desktopVoicePresenceSequenceChanged)
#undef ZELM_TAB_SETTER

void WebViewTab::setDesktopVoiceCardPresence(const std::optional<CardPresence> &presence)
{
    if (m_voiceCardPresence == presence)
        return;
    m_voiceCardPresence = presence;
    emit desktopVoiceCardPresenceChanged();
}

void WebViewTab::setDesktopPendingVoiceCardPresence(const std::optional<CardPresence> &presence)
{
    if (m_pendingVoiceCardPresence == presence)
        return;
    m_pendingVoiceCardPresence = presence;
    emit desktopPendingVoiceCardPresenceChanged();
}

void WebViewTab::setDesktopDocumentGeneration(qint64 value)
{
    // Compared before the assignment, which would otherwise hide the change. The signal goes out
    // before the voice card presence is cleared below, so a direct slot on it still sees the
    // presence of the previous document.
    const bool changed = value != m_desktopDocumentGeneration;
    m_desktopDocumentGeneration = value;
    if (changed)
        emit desktopDocumentGenerationChanged();
    // The document-change step, for equal values too.
    setDesktopVoiceCardPresence(std::nullopt);
    setDesktopPendingVoiceCardPresence(std::nullopt);
    // Raising the number by one, say from 4 to 5, always differs from the stored value, so the
    // signal is emitted for each call even when both presences were already empty.
    setDesktopVoicePresenceSequence(m_voicePresenceSequence + 1);
    WebViewTabBridges::current().voicePanel->mainDocumentDidChange();
}

std::optional<bool> WebViewTab::lastPushedDocumentHidden() const
{
    return m_coordinator->events().lastPushedDocumentHidden();
}

bool WebViewTab::hasPendingDesktopCommands() const
{
    // The navigation id stays set after the page accepts a navigation, until desktopRouteDidChange
    // sees the target or something cancels it, so an accepted but unfinished navigation still
    // counts as pending.
    return m_coordinator->events().hasDesktopComposerDelivery() || m_desktopNavigationID.has_value();
}

void WebViewTab::refreshRecordingStateBridge()
{
    m_coordinator->refreshRecordingStateBridge();
}

QNetworkRequest WebViewTab::authenticatedRequest(const QUrl &url) const
{
    return m_origin.authenticatedRequest(url, WebViewTabBridges::current().session->token());
}

QNetworkRequest WebViewTab::authenticatedReloadRequest(const QUrl &url) const
{
    return m_origin.authenticatedReloadRequest(url, WebViewTabBridges::current().session->token());
}

void WebViewTab::prepareForRemoval()
{
    // Null finishes a running record as "cancelled". The tab's own pending work is dropped and the
    // view stopped before the coordinator shuts down its side.
    setBootstrapTelemetry(nullptr);
    if (m_desktopRecoverySnapshot)
        setDesktopRecoverySnapshot(nullptr);
    WebViewTabBridges::current().reloads->cancelOptional(m_webView.data());
    cancelDesktopNavigation();
    cancelComposerDelivery();
    if (m_webView)
        m_webView->stop();
    m_coordinator->prepareForRemoval();
}

std::optional<QUrl> WebViewTab::viewURL() const
{
    // A view without a document reports an empty address; turning it into none keeps it from being
    // compared with a target.
    if (!m_webView || m_webView->url().isEmpty())
        return std::nullopt;
    return m_webView->url();
}

void WebViewTab::cancelDesktopNavigation()
{
    // Clearing the id is what makes a script answer still on its way stale, because
    // finishNavigateDesktop compares it. Id and target are set and cleared together.
    m_desktopNavigationID.reset();
    m_desktopNavigationTarget.reset();
}

void WebViewTab::cancelComposerDelivery()
{
    m_coordinator->events().cancelDesktopComposerDelivery();
}

void WebViewTab::navigateIfNeeded()
{
    const auto target = m_origin.urlForPath(m_path);
    if (!target)
        return;
    // Must be read before the cancel below, which clears the id.
    const bool wasPending = m_desktopNavigationID.has_value();
    cancelDesktopNavigation();
    cancelComposerDelivery();
    const auto current = viewURL();
    // A matching address is enough only if nothing was pending. With the view at "/a", a
    // navigation to "/b" under way and the path set back to "/a", the address still matches, yet
    // the page may be about to leave it, so the tab navigates again.
    if (!wasPending && current && showsTarget(*current, *target))
        return;
    logger.notice(QStringLiteral("Tab %1 navigate -> %2").arg(m_id, loggablePath(m_path)));
    if (m_usesDesktopShell) {
        if (m_desktopRecoverySnapshot)
            setDesktopRecoverySnapshot(nullptr);
        // Routing by script needs a committed document, a current and a target address both on the
        // web app's origin, and a signed-in session. If one is missing, the full load below is
        // used.
        if (m_desktopDocumentCommitted && current && m_origin.sameOriginAsWebApp(*current)
            && m_origin.sameOriginAsWebApp(*target) && WebViewTabBridges::current().session->signedIn()) {
            navigateDesktop(*target, current);
            return;
        }
    }
    m_coordinator->load(*target);
}

void WebViewTab::navigateDesktop(const QUrl &target, const std::optional<QUrl> &current)
{
    // A fresh id for each attempt: a newer navigation overwrites it, so the answer to an older one
    // no longer matches.
    const QUuid id = QUuid::createUuid();
    const quint64 session = tabSessionGeneration();
    const qint64 document = m_desktopDocumentGeneration;
    m_desktopNavigationID = id;
    m_desktopNavigationTarget = target;
    // The address travels as a one-element JSON array from which the script takes element 0. JSON
    // does the quoting and escaping, and QJsonDocument takes an array or object at the top level,
    // not a bare string.
    const QByteArray json = QJsonDocument(QJsonArray{target.toString(QUrl::FullyEncoded)}).toJson(QJsonDocument::Compact);
    // The typeof test yields false instead of an exception when the page does not define the
    // function, and `=== true` turns any other return value, such as undefined or a promise, into
    // a refusal.
    const QString script = QStringLiteral("typeof window.__zelmDesktopNavigate === 'function' &&\n"
                                          "    window.__zelmDesktopNavigate(")
        + QString::fromUtf8(json) + QStringLiteral("[0]) === true");
    // The answer can arrive after the tab is destroyed, so the callback holds a weak reference and
    // no bare `this`.
    std::weak_ptr<WebViewTab *> weak = m_self;
    QWebEnginePage *page = m_webView ? m_webView->page() : nullptr;
    WebEnginePageFeed::evaluate(page, script, [weak, id, document, session, current, target](std::optional<QVariant> result) {
        auto self = weak.lock();
        if (!self || !*self)
            return;
        (*self)->finishNavigateDesktop(id, document, session, current, target, std::move(result));
    });
}

void WebViewTab::finishNavigateDesktop(QUuid id, qint64 documentGeneration, quint64 session,
                                       std::optional<QUrl> current, QUrl target, std::optional<QVariant> result)
{
    // Drops the answer if the navigation was cancelled or replaced, the document or the session
    // changed, or the person signed out meanwhile. An empty id never equals `id`, so a cancel is
    // caught by the first test.
    if (m_desktopNavigationID != id || m_desktopDocumentGeneration != documentGeneration
        || tabSessionGeneration() != session || !WebViewTabBridges::current().session->signedIn())
        return;
    // The page took the navigation. Id and target stay set until it reports the new route to
    // desktopRouteDidChange.
    if (result && result->typeId() == QMetaType::Bool && result->toBool())
        return;
    // The page refused or gave no usable answer. The full load follows only while the view still
    // shows the address from the start; if it has moved on, loading would override that newer
    // navigation, so the request is dropped.
    if (m_desktopDocumentCommitted && viewURL() == current) {
        m_coordinator->load(target);
        return;
    }
    cancelDesktopNavigation();
}

void WebViewTab::desktopRouteDidChange(const QUrl &url)
{
    // A route other than the target, such as a step on the way, leaves the navigation pending. The
    // target counts as reached even if only "isWebView" differs in the query.
    if (m_desktopNavigationTarget && showsTarget(url, *m_desktopNavigationTarget))
        cancelDesktopNavigation();
}

void WebViewTab::goBack()
{
    if (m_usesDesktopShell) {
        if (m_desktopRecoverySnapshot)
            setDesktopRecoverySnapshot(nullptr);
        // Without this, a late refusal from the page could still load the old target over the
        // history step.
        cancelDesktopNavigation();
        cancelComposerDelivery();
    }
    if (m_webView)
        m_webView->back();
}

void WebViewTab::goForward()
{
    if (m_usesDesktopShell) {
        if (m_desktopRecoverySnapshot)
            setDesktopRecoverySnapshot(nullptr);
        cancelDesktopNavigation();
        cancelComposerDelivery();
    }
    if (m_webView)
        m_webView->forward();
}

void WebViewTab::reload(const QString &reason)
{
    m_coordinator->reloadPreservingAuth(reason);
}

WebViewTab::ReloadStrategy WebViewTab::reloadStrategy(const std::optional<QUrl> &currentURL,
                                                      const std::optional<QUrl> &lastRequestedURL,
                                                      bool hasLiveDocument)
{
    using Kind = ReloadStrategy::Kind;
    // With no current address, the last requested one is loaded again; if that is missing too,
    // only a plain reload remains.
    if (!currentURL || currentURL->isEmpty()) {
        if (lastRequestedURL && !lastRequestedURL->isEmpty())
            return {Kind::recoverLastRequested, *lastRequestedURL, {}};
        return {Kind::plainReload, {}, {}};
    }
    // Without a fragment, or without a live document, the whole address can be loaded as it is.
    if (!currentURL->hasFragment() || !hasLiveDocument)
        return {Kind::replaceCurrent, *currentURL, {}};
    // Loading an address that differs at most in its fragment only scrolls within the live
    // document. So "/t/5#m9" gives the address "/t/5" to load and "m9" separately; the fragment is
    // handed over decoded, "a%20b" as "a b".
    QUrl fragmentless = currentURL->adjusted(QUrl::RemoveFragment);
    if (!fragmentless.isValid() || fragmentless.isEmpty())
        return {Kind::plainReload, {}, {}};
    return {Kind::replaceCurrentStrippingFragment, fragmentless, currentURL->fragment(QUrl::FullyDecoded)};
}

void WebViewTab::requestOptionalReload(const QString &reason, const std::optional<QString> &documentID)
{
    // Captured at the time of the request. `queue` checks both once the document's identity is
    // known, and `isCurrent` checks the document again when the reload coordinator decides, which
    // may be much later.
    const quint64 session = tabSessionGeneration();
    const qint64 document = m_desktopDocumentGeneration;
    std::weak_ptr<WebViewTab *> weak = m_self;
    auto queue = [weak, session, document, reason](const QString &identity) {
        auto self = weak.lock();
        if (!self || !*self)
            return;
        WebViewTab *tab = *self;
        if (tabSessionGeneration() != session || tab->m_desktopDocumentGeneration != document)
            return;
        auto isCurrent = [weak, document] {
            auto s = weak.lock();
            if (!s || !*s)
                return false;
            WebViewTab *t = *s;
            // Three things must still hold: the document finished starting up, it is the same
            // document, and the tab host still has the tab.
            return t->m_desktopStartupReady && t->m_desktopDocumentGeneration == document
                && WebViewTabBridges::current().tabHost->holds(t);
        };
        auto retain = [weak](std::optional<QImage> image) {
            auto s = weak.lock();
            // No image clears the snapshot held so far.
            if (s && *s)
                (*s)->setDesktopRecoverySnapshot(image ? std::make_shared<const QImage>(*image) : nullptr);
        };
        auto reload = [weak](const QString &why) {
            auto s = weak.lock();
            if (s && *s)
                (*s)->reload(why);
        };
        WebViewTabBridges::current().reloads->requestOptional(tab->m_webView.data(), identity, reason, isCurrent,
                                                            retain, reload);
    };
    if (documentID) {
        // Still a task: the request reaches the coordinator on a later turn.
        m_scheduler.schedule(Duration::zero(), [queue, id = *documentID] { queue(id); });
        return;
    }
    QWebEnginePage *page = m_webView ? m_webView->page() : nullptr;
    WebEnginePageFeed::evaluate(page, QStringLiteral("window.__zelmDesktopContinuityDocumentID"),
                                [queue](std::optional<QVariant> value) {
                                    // A page that has not set the identity yields something other
                                    // than a string, and the request is then dropped without a
                                    // reload.
                                    if (value && value->typeId() == QMetaType::QString)
                                        queue(value->toString());
                                });
}

void WebViewTab::newDesktopMessage()
{
    // This and the commands below go through the coordinator, which exists from the constructor
    // until the destructor resets it; hence no null checks.
    m_coordinator->events().newDesktopMessage();
}

void WebViewTab::openComposerOverlay(const std::optional<QString> &view, const std::optional<QString> &initialInput)
{
    m_coordinator->events().openComposerOverlay(view, initialInput);
}

void WebViewTab::openCommandPalette(const std::optional<QString> &query)
{
    m_coordinator->events().openCommandPalette(query);
}

void WebViewTab::openCreateTeam()
{
    m_coordinator->events().openCreateTeam();
}

void WebViewTab::setUiPref(const QString &key, bool value)
{
    m_coordinator->events().setUiPref(key, value);
}

void WebViewTab::applyTheme(const QString &theme)
{
    m_coordinator->events().applyTheme(theme);
}

void WebViewTab::toggleDesktopSidebar()
{
    m_coordinator->events().toggleDesktopSidebar();
}

void WebViewTab::setDocumentHidden(bool hidden)
{
    m_coordinator->events().setDocumentHidden(hidden);
}

void WebViewTab::invalidatePushedDocumentVisibility()
{
    m_coordinator->events().invalidatePushedDocumentVisibility();
}

void WebViewTab::syncDesktopWindowState()
{
    m_coordinator->publishDesktopWindowState(true);
}

} // namespace zelm::webview

#include "moc_WebViewTab.cpp"

/*
 * Issues the tab's full document loads and marks each as one the tab asked for. load leads to
 * performLoad and on to loadRequest, which reserves an id, starts the engine and records the id.
 * reloadPreservingAuth picks a strategy and joins that path, except for the plain reload, which
 * takes the same three steps itself. The desktop document generation, raised by new loads, lets a
 * late script answer recognise that its reload has been overtaken.
 */
#include "webview/tab/TabLoads.h"

#include "auth/websession/WebSessionGeneration.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "webview/engine/WebViewFactory.h"
#include "webview/page/NativePageEvents.h"
#include "webview/page/WebEnginePageFeed.h"
#include "webview/tab/TabEngineAdapter.h"
#include "webview/tab/TabPageParts.h"
#include "webview/tab/WebViewTab.h"
#include "webview/tab/WebViewTabCoordinator.h"
#include "webview/tab/WebViewTabBridges.h"
#include "webview/watchdog/BlankScreenWatchdog.h"

#include <QPointer>

namespace zelm::webview {

namespace {

const Logger logger("webview-tab");

quint64 sessionGeneration()
{
    return auth::WebSessionGeneration::shared().current();
}

} // namespace

void TabLoads::loadRequest(const QNetworkRequest &request)
{
    QWebEnginePage *p = m_coordinator.page();
    if (!p)
        return;
    // Reserved before load(), because the adapter gives the id to the first fitting main-frame
    // request that follows.
    const NavigationID id = m_coordinator.m_engine->startRequestedLoad(request.url());
    p->load(engineRequest(request));
    recordNavigationRequest(id);
}

void TabLoads::load(const QUrl &url)
{
    // Stored even if there is no page and performLoad returns at once, so a later reload can still
    // be given this address.
    m_coordinator.setLastRequestedURL(url);
    m_coordinator.m_parts->watchdog->noteExplicitLoad();
    // A fragment kept by an earlier reload belongs to that document and must not be applied to
    // this one.
    m_pendingFragmentRestore.reset();
    performLoad(url);
}

void TabLoads::performLoad(const QUrl &url)
{
    if (!m_coordinator.page())
        return;
    m_coordinator.renewContentsIfRendererGone();
    WebViewTab *tab = m_coordinator.tab();
    // Raising the generation also makes the script answer of a reload still waiting stale: it
    // captured 7, finds 8 and stops.
    if (m_coordinator.usesDesktopShell() && tab) {
        tab->setDesktopDocumentCommitted(false);
        tab->incrementDesktopDocumentGeneration();
    }
    loadRequest(tab ? tab->authenticatedRequest(url)
                    : m_coordinator.m_origin.authenticatedRequest(url, WebViewTabBridges::current().session->token()));
}

void TabLoads::recordNavigationRequest(NavigationID navigation)
{
    if (WebViewTab *tab = m_coordinator.tab())
        tab->setHasCompletedDocumentLoad(false);
    // Until this id begins or completes, the state turns away other navigations: with 5 requested,
    // began(4) returns false.
    if (m_coordinator.usesDesktopShell())
        m_coordinator.m_desktopDocumentNavigation.requested(navigation);
}

void TabLoads::reloadPreservingAuth(const QString &reason)
{
    QWebEnginePage *p = m_coordinator.page();
    if (!p)
        return;
    m_coordinator.renewContentsIfRendererGone();
    WebViewTab *tab = m_coordinator.tab();
    // The recovery snapshot survives only these two reasons; any other reload drops it.
    if (tab && reason != QLatin1String("deployment_update") && reason != QLatin1String("bundle_age")
        && tab->desktopRecoverySnapshot())
        tab->setDesktopRecoverySnapshot(nullptr);
    logger.notice(QStringLiteral("Native document reload reason=%1 session=%2").arg(reason).arg(sessionGeneration()));
    if (tab) {
        tab->cancelDesktopNavigation();
        m_coordinator.m_parts->events->cancelDesktopComposerDelivery();
        tab->setDesktopDocumentCommitted(false);
        tab->incrementDesktopDocumentGeneration();
    }
    // Read after the increment above, so the pair identifies this reload and not the document it
    // replaces.
    const std::optional<qint64> document = tab ? std::optional<qint64>(tab->desktopDocumentGeneration()) : std::nullopt;
    const quint64 session = sessionGeneration();
    const std::optional<QUrl> current = p->url().isEmpty() ? std::nullopt : std::optional<QUrl>(p->url());
    const auto strategy = WebViewTab::reloadStrategy(current, m_coordinator.lastRequestedURL(),
                                                     m_coordinator.hasCommittedContent());
    // The script answer below can arrive after the coordinator is gone; a captured reference would
    // then dangle.
    QPointer<WebViewTabCoordinator> coordinator = &m_coordinator;
    // Dereferences the coordinator unchecked, so it may be called only where the coordinator is
    // known to exist: directly in this method, or after the test in the script callback. The
    // request is built when called, so it uses the credentials of that moment.
    auto reloadRequest = [coordinator](const QUrl &url) {
        WebViewTab *tab = coordinator->tab();
        return tab ? tab->authenticatedReloadRequest(url)
                   : coordinator->m_origin.authenticatedReloadRequest(url, WebViewTabBridges::current().session->token());
    };
    using Kind = WebViewTab::ReloadStrategy::Kind;
    switch (strategy.kind) {
    case Kind::replaceCurrent:
        loadRequest(reloadRequest(strategy.url));
        break;
    case Kind::recoverLastRequested:
        // On a desktop shell tab the generation rises twice on this path, here and in performLoad,
        // for example from 7 to 9.
        performLoad(strategy.url);
        break;
    case Kind::plainReload: {
        const NavigationID id = m_coordinator.m_engine->startRequestedLoad(p->url());
        p->triggerAction(QWebEnginePage::Reload);
        recordNavigationRequest(id);
        break;
    }
    case Kind::replaceCurrentStrippingFragment: {
        const QUrl before = *current;
        // Loading an address that differs from the current one at most by its fragment can end as
        // a jump inside the page. The script therefore removes the fragment from the address
        // without navigating: /a?x=1#s becomes /a?x=1, that address is loaded in full, and the
        // fragment is kept for later.
        WebEnginePageFeed::evaluate(
            p, QStringLiteral("history.replaceState(history.state, '', location.pathname + location.search); true"),
            guarded(logger, "TabLoads::reloadPreservingAuth",
                    [coordinator, strategy, before, document, session, reloadRequest](std::optional<QVariant> result) {
                        if (!coordinator || !coordinator->page())
                            return;
                        // The tab is fetched again, as it may have changed during the wait. A
                        // reload begun without a tab holds no document number, so it never matches
                        // a desktop shell tab found here.
                        WebViewTab *tab = coordinator->tab();
                        if (tab && tab->usesDesktopShell()
                            && (tab->desktopDocumentGeneration() != document || sessionGeneration() != session))
                            return;
                        TabLoads &loads = *coordinator->m_loads;
                        // "true" after the call: only a failure gives none.
                        if (!result) {
                            // The script failed, so the original address is loaded with its
                            // fragment and nothing is left to restore.
                            loads.loadRequest(reloadRequest(before));
                            return;
                        }
                        loads.m_pendingFragmentRestore = strategy.fragment;
                        loads.loadRequest(reloadRequest(strategy.url));
                    }));
        break;
    }
    }
}

} // namespace zelm::webview

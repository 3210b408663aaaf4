/*
 * Follows one main-frame navigation at a time, held in m_pending. startRequestedLoad reserves an
 * id, mainFrameNavigationAccepted claims it or draws a new one and reports the start, urlChanged
 * reports the commit, and loadingChanged reports the end. A signal that arrives with nothing
 * pending is dropped. An id must be reserved before the engine is told to load, or the navigation
 * gets a different one.
 */
#include "webview/tab/TabEngineAdapter.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "webview/tab/NavigationError.h"
#include "webview/tab/WebViewTab.h"
#include "webview/tab/WebViewTabCoordinator.h"

#include <QWebEngineLoadingInfo>

namespace zelm::webview {

namespace {

const Logger logger("webview-tab");

// Two URLs of one document: equal apart from the fragment.
bool sameDocument(const QUrl &a, const QUrl &b)
{
    // The query still counts: /x/#b and /x are one document, /x?p=1 and /x?p=2 are two.
    return a.adjusted(QUrl::RemoveFragment | QUrl::StripTrailingSlash)
        == b.adjusted(QUrl::RemoveFragment | QUrl::StripTrailingSlash);
}

} // namespace

void TabEngineAdapter::connect(QWebEnginePage *page)
{
    // The lambdas hold `this` while the connection's context is the coordinator, so the adapter
    // has to live as long as the coordinator receives signals.
    connectGuarded(page, &QWebEnginePage::loadingChanged, &m_coordinator, logger, "TabEngineAdapter::loadingChanged",
                   [this](const QWebEngineLoadingInfo &info) { loadingChanged(info); });
    connectGuarded(page, &QWebEnginePage::urlChanged, &m_coordinator, logger, "TabEngineAdapter::urlChanged",
                   [this](const QUrl &url) { urlChanged(url); });
}

NavigationID TabEngineAdapter::startRequestedLoad(const QUrl &expectedURL)
{
    const NavigationID id = m_nextNavigation++;
    // Only one reservation is held: a second call before the first is claimed replaces it, and the
    // earlier id never starts.
    m_requested = std::make_pair(id, expectedURL);
    return id;
}

void TabEngineAdapter::mainFrameNavigationAccepted(const QUrl &url, QWebEnginePage::NavigationType type)
{
    // A redirect keeps its id and changes only the target. If navigation 5 goes from /a to /b,
    // urlChanged must see /b here to commit 5.
    if (type == QWebEnginePage::NavigationTypeRedirect && m_pending) {
        m_pending->url = url;
        return;
    }
    QWebEnginePage *p = m_coordinator.page();
    // A fragment change inside the current document is no new document.
    if (p && !p->url().isEmpty() && sameDocument(url, p->url()) && url.hasFragment()
        && url.fragment() != p->url().fragment() && type == QWebEnginePage::NavigationTypeLinkClicked)
        return;
    NavigationID id = 0;
    // Link clicks, form submissions and back or forward steps do not claim the reserved id; they
    // take a new one and leave the reservation waiting.
    if (m_requested && (type == QWebEnginePage::NavigationTypeTyped || type == QWebEnginePage::NavigationTypeReload
                        || type == QWebEnginePage::NavigationTypeOther)) {
        id = m_requested->first;
        m_requested.reset();
    } else {
        id = m_nextNavigation++;
    }
    // A navigation still in flight is replaced: it ends as cancelled.
    if (m_pending) {
        // Copied and cleared before the callback, so code that re-enters the adapter from it does
        // not find the old navigation. With 4 in flight and 5 accepted, the coordinator hears the
        // failure of 4 first and then the start of 5.
        const Pending old = *m_pending;
        m_pending.reset();
        if (old.committed)
            m_coordinator.didFail(old.id, NavigationError::replaced());
        else
            m_coordinator.didFailProvisionalNavigation(old.id, NavigationError::replaced());
    }
    m_pending = Pending{id, url, false, true};
    m_coordinator.didStartProvisionalNavigation(id);
}

void TabEngineAdapter::urlChanged(const QUrl &url)
{
    // Address changes after the commit, such as history.pushState, and those to another document
    // than the pending one do not commit anything.
    if (!m_pending || m_pending->committed || !sameDocument(url, m_pending->url))
        return;
    m_pending->committed = true;
    m_coordinator.didCommit(m_pending->id);
}

void TabEngineAdapter::loadingChanged(const QWebEngineLoadingInfo &info)
{
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        // The start was already reported when the navigation was accepted.
        return;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
    case QWebEngineLoadingInfo::LoadFailedStatus:
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        break;
    }
    if (!m_pending)
        return;
    const Pending pending = *m_pending;
    m_pending.reset();
    const bool httpStatus = info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain;
    // If no urlChanged matched, the commit is reported here, so didFinish always follows a
    // didCommit of the same id.
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus
        || (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && httpStatus)) {
        // A page with an HTTP error status is still a page.
        if (!pending.committed)
            m_coordinator.didCommit(pending.id);
        m_coordinator.didFinish(pending.id);
        return;
    }
    const NavigationError error = NavigationError::fromLoadingInfo(info);
    if (pending.committed)
        m_coordinator.didFail(pending.id, error);
    else
        m_coordinator.didFailProvisionalNavigation(pending.id, error);
}

} // namespace zelm::webview

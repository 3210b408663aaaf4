/*
 * Turns change notices about a page into updates of its tab, the desktop shell and the page's
 * theme. A notice passes only once its setup call has set a flag. It is then queued through
 * later(), and the matching apply method checks the host again in that later turn, because the tab
 * or web view may be gone by then.
 */
#include "webview/page/PageObservers.h"

#include "core/Logger.h"
#include "core/Safely.h"
#include "webview/policy/ScriptEscaping.h"

namespace zelm::webview {

namespace {
const Logger logger("webview-tab");
} // namespace

QString tabPathForURL(const QUrl &url)
{
    // Only the path is decoded: a URL ending in /a%20b?q=c%20d#e gives "/a b?q=c%20d#e".
    QString path = url.path(QUrl::FullyDecoded);
    const QString query = url.query(QUrl::FullyEncoded);
    if (!query.isEmpty())
        path += u'?' + query;
    const QString fragment = url.fragment(QUrl::FullyEncoded);
    if (!fragment.isEmpty())
        path += u'#' + fragment;
    return path;
}

QString systemAppearanceScript(bool dark)
{
    // The word is one of two fixed literals, so it needs no escaping inside the quotes. The stored
    // theme stays 'system' while the root element gets the resolved colour.
    const QString word = dark ? QStringLiteral("dark") : QStringLiteral("light");
    return QStringLiteral("    localStorage.setItem('theme', 'system');\n    ") + themeCookieMergeJS(QStringLiteral("system"))
        + QStringLiteral("\n    var root = document.documentElement;\n    root.dataset.theme = '") + word
        + QStringLiteral("';\n    root.dataset.colorMode = '") + word
        + QStringLiteral("';\n    root.classList.toggle('dark', ") + (dark ? QStringLiteral("true") : QStringLiteral("false"))
        + QStringLiteral(");");
}

PageObservers::PageObservers(PageObserversHost &host, const WebAppOrigin &origin, Scheduler &scheduler)
    : m_host(host), m_origin(origin), m_scheduler(scheduler), m_self(std::make_shared<PageObservers *>(this))
{
}

PageObservers::~PageObservers() = default;

void PageObservers::later(std::function<void(PageObservers &)> work)
{
    // m_self is the lasting owner of the pointer, and the queued closure holds it weakly. Once the
    // destructor has dropped it, lock() fails and the work is skipped.
    std::weak_ptr<PageObservers *> weak = m_self;
    m_scheduler.schedule(Duration::zero(), [weak, work = std::move(work)] {
        auto self = weak.lock();
        if (!self)
            return;
        callSafely(logger, "page observer", [&] { work(**self); });
    });
}

void PageObservers::setupObservers()
{
    setupURLObserver();
    setupNavigationStateObservers();
    setupAppearanceObserver();
}

void PageObservers::setupURLObserver()
{
    if (m_urlObserver || !m_host.hasWebView())
        return;
    m_urlObserver = true;
}

void PageObservers::setupNavigationStateObservers()
{
    if (m_navigationObservers || !m_host.hasWebView())
        return;
    // Set before the two calls below, which do nothing while the flag is false.
    m_navigationObservers = true;
    // Both observations report their initial value.
    pageCanGoBackChanged();
    pageCanGoForwardChanged();
}

void PageObservers::setupAppearanceObserver()
{
    if (m_appearanceObserver || !m_host.hasWebView())
        return;
    m_appearanceObserver = true;
}

void PageObservers::pageURLChanged()
{
    if (!m_urlObserver || !m_host.hasWebView())
        return;
    const std::optional<QUrl> url = m_host.pageUrl();
    if (!url || url->isEmpty())
        return;
    const std::optional<QUrl> base = m_origin.urlForPath(QString());
    // Only the hosts are compared, and an empty one on either side ends the call. Scheme and port
    // play no part here.
    if (!base || base->host().isEmpty() || url->host().isEmpty() || url->host() != base->host())
        return;
    later([url = *url](PageObservers &self) { self.applyURL(url); });
}

void PageObservers::applyURL(const QUrl &url)
{
    if (!m_host.hasTab())
        return;
    const QString path = tabPathForURL(url);
    if (m_host.usesDesktopShell()) {
        // The last requested URL is stored only for a committed document of the same origin, while
        // the route notice below goes out either way.
        if (m_host.desktopDocumentCommitted() && m_origin.sameOriginAsWebApp(url))
            m_host.setLastRequestedURL(url);
        m_host.desktopRouteDidChange(url);
    }
    if (m_host.tabPath() != path)
        m_host.setTabPath(path);
}

void PageObservers::pageCanGoBackChanged()
{
    if (m_navigationObservers)
        later([](PageObservers &self) { self.applyHistoryFlag(true); });
}

void PageObservers::pageCanGoForwardChanged()
{
    if (m_navigationObservers)
        later([](PageObservers &self) { self.applyHistoryFlag(false); });
}

void PageObservers::applyHistoryFlag(bool back)
{
    if (!m_host.hasTab() || !m_host.hasWebView())
        return;
    if (back) {
        // The flag is read in this turn rather than carried along from the notice, so several
        // queued notices settle on the current value and the repeats write nothing.
        const bool value = m_host.pageCanGoBack();
        if (value != m_host.tabCanGoBack())
            m_host.setTabCanGoBack(value);
    } else {
        const bool value = m_host.pageCanGoForward();
        if (value != m_host.tabCanGoForward())
            m_host.setTabCanGoForward(value);
    }
    // Published even when the flag above was already up to date.
    if (m_host.usesDesktopShell())
        m_host.publishDesktopWindowState(false);
}

void PageObservers::applicationAppearanceChanged(bool dark)
{
    if (!m_appearanceObserver || !m_host.hasWebView())
        return;
    later([dark](PageObservers &self) { self.applyAppearance(dark); });
}

void PageObservers::applyAppearance(bool dark)
{
    if (!m_host.hasWebView())
        return;
    // A missing setting counts as "system"; any other value leaves the web view and the page as
    // they are.
    if (m_host.appTheme().value_or(QStringLiteral("system")) != u"system")
        return;
    m_host.setWebViewAppearanceDark(dark);
    m_host.evaluate(systemAppearanceScript(dark));
}

} // namespace zelm::webview

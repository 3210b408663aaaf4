#pragma once

#include "core/Clock.h"
#include "webview/policy/WebAppOrigin.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace zelm::webview {

// The tab path of a page URL: the path with percent escapes decoded, then
// "?" and the still-encoded query and "#" and the still-encoded fragment,
// each only when not empty.
QString tabPathForURL(const QUrl &url);
// The page side of the "system" theme following the application's appearance.
QString systemAppearanceScript(bool dark);

// What the page observers read and write of their tab, web view and page.
class PageObserversHost {
public:
    virtual ~PageObserversHost() = default;

    virtual bool hasWebView() const = 0;
    virtual bool hasTab() const = 0;
    virtual std::optional<QUrl> pageUrl() const = 0;
    virtual bool pageCanGoBack() const = 0;
    virtual bool pageCanGoForward() const = 0;

    virtual QString tabPath() const = 0;
    virtual void setTabPath(const QString &path) = 0;
    virtual bool tabCanGoBack() const = 0;
    virtual void setTabCanGoBack(bool value) = 0;
    virtual bool tabCanGoForward() const = 0;
    virtual void setTabCanGoForward(bool value) = 0;

    virtual bool usesDesktopShell() const = 0;
    virtual bool desktopDocumentCommitted() const = 0;
    virtual void setLastRequestedURL(const QUrl &url) = 0;
    virtual void desktopRouteDidChange(const QUrl &url) = 0;
    virtual void publishDesktopWindowState(bool force) = 0;

    // The user-defaults string "appTheme"; none when absent.
    virtual std::optional<QString> appTheme() const = 0;
    virtual void setWebViewAppearanceDark(bool dark) = 0;
    // Fire and forget.
    virtual void evaluate(const QString &script) = 0;
};

// Mirrors into the tab and the page what changes outside the tab's own
// navigation callbacks: the page URL (the tab path and desktop route), the
// history flags (and the desktop window state) and the application's
// appearance (while the theme is "system"). Each observation is installed
// once, after the first completed load; the page adapter feeds changes in
// through the `page...Changed` calls, which do nothing for an observation
// not installed. Each handler finishes its work as a separate main-thread
// turn, and does nothing once this object is gone. Main thread.
class PageObservers {
public:
    PageObservers(PageObserversHost &host, const WebAppOrigin &origin, Scheduler &scheduler);
    ~PageObservers();
    PageObservers(const PageObservers &) = delete;
    PageObservers &operator=(const PageObservers &) = delete;

    // In the order a completed load runs them.
    void setupObservers();
    void setupURLObserver();
    void setupNavigationStateObservers();
    void setupAppearanceObserver();

    bool hasURLObserver() const { return m_urlObserver; }
    bool hasNavigationStateObservers() const { return m_navigationObservers; }
    bool hasAppearanceObserver() const { return m_appearanceObserver; }

    void pageURLChanged();
    void pageCanGoBackChanged();
    void pageCanGoForwardChanged();
    void applicationAppearanceChanged(bool dark);

private:
    void later(std::function<void(PageObservers &)> work);
    void applyURL(const QUrl &url);
    void applyHistoryFlag(bool back);
    void applyAppearance(bool dark);

    PageObserversHost &m_host;
    const WebAppOrigin &m_origin;
    Scheduler &m_scheduler;
    bool m_urlObserver = false;
    bool m_navigationObservers = false;
    bool m_appearanceObserver = false;
    std::shared_ptr<PageObservers *> m_self;
};

} // namespace zelm::webview

/*
 * Lets the components of one tab's page call back into the tab without knowing the coordinator: it
 * answers their host interfaces by forwarding to the coordinator, its tab and its page, and it
 * also owns those components. Tab, page and view are looked up again on each call and may be null,
 * so many forwarders test them first and give a neutral answer. No tab state is cached here.
 * TabTeardown resets several of the components by hand before this object is destroyed, because
 * they use the page.
 */
#pragma once

#include "auth/websession/WebSessionGeneration.h"
#include "telemetry/Analytics.h"
#include "webview/bridge/CallNativeChannel.h"
#include "webview/bridge/CallNativeDispatcher.h"
#include "webview/drop/WebViewPopupController.h"
#include "webview/page/NativePageEvents.h"
#include "webview/page/PageObservers.h"
#include "webview/page/RecordingStateBridge.h"
#include "webview/page/WebEnginePageFeed.h"
#include "webview/resume/ForegroundResumeRelay.h"
#include "webview/resume/ResumeHealthProbe.h"
#include "webview/tab/BridgeContext.h"
#include "webview/tab/ResumeSeam.h"
#include "webview/tab/WebViewTab.h"
#include "webview/tab/WebViewTabBridges.h"
#include "webview/tab/WebViewTabCoordinator.h"
#include "webview/watchdog/BlankScreenWatchdog.h"
#include "webview/watchdog/BridgeHandshakeWatch.h"
#include "webview/watchdog/PageContentsRenewal.h"
#include "webview/watchdog/WebEngineRendererWatch.h"

#include <QPointer>
#include <QWebEngineHistory>

#include <memory>

namespace zelm::webview {

// The seams each component sees of this coordinator, and the components.
struct TabPageParts : NativePageEventsHost,
                                      PageObserversHost,
                                      RecordingStateBridgeHost,
                                      WatchdogTab {
    explicit TabPageParts(WebViewTabCoordinator &c) : c(c) {}

    // Only a reference is kept, so the coordinator must outlive this object and every component
    // that calls through it.
    WebViewTabCoordinator &c;
    WebViewTab *tab() const { return c.tab(); }
    QWebEnginePage *page() const { return c.page(); }

    // Shared by the seams.
    bool hasWebView() const override { return c.webView() && page(); }
    bool usesDesktopShell() const override { return c.usesDesktopShell(); }
    // Without a tab the path is an empty string, which a caller cannot tell from a tab whose path
    // is empty; hasTab() makes that distinction.
    QString tabPath() const override { return tab() ? tab()->path() : QString(); }
    bool desktopDocumentCommitted() const override { return tab() && tab()->desktopDocumentCommitted(); }
    void evaluate(const QString &script) override { c.evaluate(script); }
    void publishDesktopWindowState(bool force) override { c.publishDesktopWindowState(force); }

    // NativePageEventsHost.
    std::optional<QUrl> pageUrl() const override
    {
        // An empty address counts as none here, while url() further down hands back an empty QUrl
        // for both a missing page and an empty address.
        if (!page() || page()->url().isEmpty())
            return std::nullopt;
        return page()->url();
    }
    void evaluate(const QString &script, ScriptResult done) override
    {
        // This overload goes straight to the page and reports through `done`; the one without a
        // callback goes through the coordinator. The page may be null at this point.
        WebEnginePageFeed::evaluate(page(), script, std::move(done));
    }
    std::optional<QUrl> desktopNavigationTarget() const override
    {
        return tab() ? tab()->desktopNavigationTarget() : std::nullopt;
    }
    void cancelDesktopNavigation() override
    {
        if (tab())
            tab()->cancelDesktopNavigation();
    }
    bool signedIn() const override { return WebViewTabBridges::current().session->signedIn(); }
    // The counter is shared by the whole process, and WebViewTab compares the same one before and
    // after its asynchronous steps.
    std::uint64_t webSessionGeneration() const override { return auth::WebSessionGeneration::shared().current(); }
    // Asks the engine's history directly. tabCanGoBack() returns the value last stored on the tab,
    // so the two can differ until setTabCanGoBack() runs.
    bool canGoBack() const override { return page() && page()->history()->canGoBack(); }
    bool canGoForward() const override { return page() && page()->history()->canGoForward(); }
    std::optional<bool> windowFullScreen() const override
    {
        // A widget that has no parent is its own window(), so a view not yet placed in a real
        // window gives no answer instead of its own full-screen state.
        if (!c.webView() || !c.webView()->window() || c.webView()->window() == c.webView())
            return std::nullopt;
        return c.webView()->window()->isFullScreen();
    }
    bool applicationAppearanceDark() const override { return WebEnginePageFeed::applicationAppearanceDark(); }
    void setWebViewAppearanceDark(bool) override
    {
        // Qt 6.4 has no per-view colour scheme; the page follows the theme
        // scripts.
    }

    // PageObserversHost.
    bool hasTab() const override { return tab() != nullptr; }
    bool pageCanGoBack() const override { return canGoBack(); }
    bool pageCanGoForward() const override { return canGoForward(); }
    void setTabPath(const QString &path) override
    {
        if (tab())
            tab()->setPath(path);
    }
    bool tabCanGoBack() const override { return tab() && tab()->canGoBack(); }
    void setTabCanGoBack(bool value) override
    {
        if (tab())
            tab()->setCanGoBack(value);
    }
    bool tabCanGoForward() const override { return tab() && tab()->canGoForward(); }
    void setTabCanGoForward(bool value) override
    {
        if (tab())
            tab()->setCanGoForward(value);
    }
    void setLastRequestedURL(const QUrl &url) override { c.setLastRequestedURL(url); }
    void desktopRouteDidChange(const QUrl &url) override
    {
        if (tab())
            tab()->desktopRouteDidChange(url);
    }
    std::optional<QString> appTheme() const override { return WebViewTabBridges::current().theme->stored(); }

    // RecordingStateBridgeHost.
    bool hasWebViewAndTab() const override { return hasWebView() && tab(); }
    bool isActiveTab() const override { return tab() && WebViewTabBridges::current().tabHost->isActive(tab()); }
    bool windowVisible() const override
    {
        // Qt still reports widgets of a minimized window as visible, hence the separate test.
        // window() needs no null check, since it returns the widget itself when there is no
        // parent.
        return c.webView() && c.webView()->isVisible() && !c.webView()->window()->isMinimized();
    }

    // WatchdogTab.
    QUrl url() const override { return page() ? page()->url() : QUrl(); }
    std::optional<QString> tabIdentifier() const override
    {
        return tab() ? std::optional<QString>(tab()->id()) : std::nullopt;
    }
    void performLoad(const QUrl &url) override { c.performLoad(url); }
    void reloadPreservingAuth(const QString &reason) override { c.reloadPreservingAuth(reason); }
    void setLoadingDocument(bool loading) override
    {
        if (tab())
            tab()->setLoadingDocument(loading);
    }
    void resetDesktopDocumentAfterTermination() override
    {
        // Runs when the document is gone. Clearing the startup-ready flag makes the `isCurrent`
        // test of an optional reload fail, and a new generation makes script answers meant for the
        // old document stale.
        c.m_desktopDocumentNavigation.invalidate();
        // Only the tab's own flags depend on a tab being there; dropping focus and cancelling the
        // optional reload happen either way.
        if (WebViewTab *t = tab()) {
            t->setDesktopRecoveryShowsProgress(false);
            t->setDesktopStartupReady(false);
            t->setDesktopStartupFailed(false);
            t->setDesktopDocumentCommitted(false);
            t->incrementDesktopDocumentGeneration();
            t->setDesktopHasUsableContent(false);
        }
        c.dropFocus();
        WebViewTabBridges::current().reloads->cancelOptional(c.webView());
    }
    void finishBootstrapTelemetry(const QString &outcome) override
    {
        // The first outcome stands: a record that is already finished is not finished again with a
        // later one.
        if (tab())
            if (auto record = tab()->bootstrapTelemetry(); record && !record->isFinished())
                record->finish(outcome);
    }
    void logWebViewRecord(const QString &message, telemetry::Analytics::LogLevel level,
                          const Metadata &metadata) override
    {
        telemetry::Analytics::shared().log(message, level, QStringLiteral("webview"), metadata);
    }

    // Members are destroyed in reverse order of declaration, so keep a component below whatever it
    // uses: resumeSeam, for example, outlives resumeRelay and healthProbe. Any of these pointers
    // may be null, since TabTeardown resets some while the tab still exists, so test them before
    // use.
    std::unique_ptr<NativePageEvents> events;
    std::unique_ptr<PageObservers> observers;
    std::unique_ptr<WebEnginePageFeed> feed;
    std::unique_ptr<RecordingStateBridge> recording;
    std::unique_ptr<BlankScreenWatchdog> watchdog;
    std::unique_ptr<WebEngineRendererWatch> rendererWatch;
    // A child of the page: it goes with it.
    QPointer<PageContentsRenewal> renewal;
    std::unique_ptr<BridgeHandshakeWatch> bridgeWatch;
    std::unique_ptr<BridgeContext> bridgeContext;
    std::unique_ptr<CallNativeDispatcher> dispatcher;
    std::unique_ptr<CallNativeChannel> channel;
    std::unique_ptr<WebViewPopupControllers> popups;
    std::unique_ptr<ResumeSeam> resumeSeam;
    std::unique_ptr<ForegroundResumeRelay> resumeRelay;
    std::unique_ptr<ResumeHealthProbe> healthProbe;
};

} // namespace zelm::webview

/*
 * Carries out what a page asks of the native side by forwarding each call to one tab's
 * coordinator, to its tab, or to the app-wide bridges. It keeps no state beyond a reference to the
 * coordinator; the tab, the view and the bridges are looked up again on each call. The tab and the
 * view can be gone by then, so tab queries fall back to false, zero or empty values and tab
 * actions do nothing. Desktop chrome is the widest path, reaching the view, its window, the page
 * and the app's window bridge.
 */
#pragma once

#include "auth/websession/WebSessionGeneration.h"
#include "telemetry/Analytics.h"
#include "webview/bridge/CallNativeContext.h"
#include "webview/bridge/PageScript.h"
#include "webview/drop/PromiseDropWebView.h"
#include "webview/page/WebEnginePageFeed.h"
#include "webview/tab/WebViewTab.h"
#include "webview/tab/WebViewTabCoordinator.h"
#include "webview/tab/WebViewTabBridges.h"

#include <QPalette>
#include <QWebEnginePage>

namespace zelm::webview {

// The bridge's view of the tab: tab state here, other subsystems' actions
// through the app's bridges, each action straight to its area.
class BridgeContext : public CallNativeContext {
public:
    // Holds a plain reference, so the coordinator must outlive this object.
    explicit BridgeContext(WebViewTabCoordinator &c) : c(c) {}

    // Fetched on each use and never stored here, so a replaced set of bridges takes effect on the
    // next call.
    static const WebViewTabBridges &app() { return WebViewTabBridges::current(); }

    WebViewTabCoordinator &c;
    // May be null, and is asked again on each use; check it before following it.
    WebViewTab *tab() const { return c.tab(); }

    bool tabExists() const override { return tab() != nullptr; }
    // Despite the name this is the page, not the widget. runScriptIn casts back to that type and
    // startDictation compares against it, so the three must change together.
    QObject *webView() const override { return c.page(); }
    bool usesDesktopShell() const override { return c.usesDesktopShell(); }
    QString tabPath() const override { return tab() ? tab()->path() : QString(); }
    void setCurrentTitle(const QString &title) override
    {
        if (tab())
            tab()->setCurrentTitle(title);
    }
    void runScriptIn(QObject *view, const QString &script) override
    {
        // The cast yields null for an object that is not a web engine page.
        WebEnginePageFeed::evaluate(qobject_cast<QWebEnginePage *>(view), script);
    }
    QCoro::Task<std::optional<QVariant>> evaluateInWebView(QString script) override
    {
        // Hands back the inner task without being a coroutine itself, so this object is not used
        // again once the call returns.
        return evaluateInPage(c.page(), std::move(script));
    }

    void repushRecordingState() override
    {
        c.resendRecordingState();
    }
    BridgeRecorderState recorderState() const override { return app().recorder->state(); }
    void startHeadlessRecording() override { app().recorder->startHeadless(); }
    void startRecordingInPanel() override { app().quickLaunch->startRecordingInPanel(); }
    void togglePause() override { app().recorder->togglePause(); }
    void stopAndUpload() override { app().recorder->stopAndUpload(); }
    void cancelRecording() override { app().recorder->cancel(); }
    void hideTranscriptOverlay() override { app().recorder->hideTranscriptOverlay(); }
    void applySidebarThreads(const BridgeBody &body) override { app().sidebar->applyThreads(body); }
    // The dispatcher names the asking tab by its page; a dictation writes
    // into, and ends with, the tab's web view.
    void startDictation(QObject *view) override
    {
        // Only this tab's own page is swapped for its widget; any other object, null included,
        // goes through unchanged. The cast gives both branches of the conditional one pointer
        // type.
        QObject *target = view && view == c.page() ? static_cast<QObject *>(c.webView()) : view;
        app().dictation->start(target);
    }
    void stopDictation() override { app().dictation->stop(); }
    void cancelDictation() override { app().dictation->cancel(); }
    void toggleDesktopSearchPanel() override { app().searchPanel->toggle(); }
    void toggleQuickLaunchPanel() override { app().quickLaunch->toggle(); }
    void sendNotification(const QString &title, const QString &body, const std::optional<QString> &category,
                          const std::optional<QString> &sessionId,
                          const std::optional<QString> &destinationPath) override
    {
        app().notifications->send(title, body, category, sessionId, destinationPath);
    }
    void setBadgeFromBridge(const QString &count) override { app().notifications->setBadge(count); }
    void storeAppTheme(const QString &theme) override { app().theme->store(theme); }
    bool effectiveAppearanceIsDark() const override { return WebEnginePageFeed::applicationAppearanceDark(); }
    // Deliberately empty: the flag is ignored, and an appearance request changes nothing on the
    // view.
    void setWebViewAppearance(bool) override {}
    void openInBrowser(const QUrl &url) override { WebViewTabBridges::current().navigation->openInBrowser(url); }
    // In the web app's session: its bearer and the web-view marker go along
    // (to the web app's own origin only).
    void startDownload(const QUrl &url, const std::optional<QString> &filename) override
    {
        // Without a tab the request is built from the coordinator's origin and the session token
        // read at this moment, so a download can still start after the tab has gone.
        const QNetworkRequest request =
            tab() ? tab()->authenticatedRequest(url) : c.m_origin.authenticatedRequest(url, app().session->token());
        app().downloads->start(c.webView(), request, filename);
    }
    // The one place an action nobody answers gets the page's error reply.
    QJsonObject handlePermissionsAction(const QString &action) override
    {
        // The fallback reply is built before value_or runs, even when the action was handled, so
        // unknownActionReply must stay free of side effects.
        return app().permissions->handle(action).value_or(unknownActionReply(action));
    }
    void appLogWarning(const QString &message, const AppLogMetadata &metadata) override
    {
        telemetry::Analytics::shared().log(message, telemetry::Analytics::LogLevel::Warn, QStringLiteral("webview"),
                                           metadata);
    }

    // The null check comes first, so the host is never asked about a missing tab.
    bool tabIsActive() const override { return tab() && app().tabHost->isActive(tab()); }
    bool tabIsInHost() const override { return tab() && app().tabHost->holds(tab()); }
    bool canReuseAuthenticatedTabs() const override { return app().tabHost->canReuseAuthenticatedTabs(); }
    bool sessionSignedIn() const override { return WebViewTabBridges::current().session->signedIn(); }
    qint64 webSessionGeneration() const override { return qint64(auth::WebSessionGeneration::shared().current()); }

    bool desktopStartupReady() const override { return tab() && tab()->desktopStartupReady(); }
    bool desktopDocumentCommitted() const override { return tab() && tab()->desktopDocumentCommitted(); }
    // A missing tab reads as generation 0.
    qint64 desktopDocumentGeneration() const override { return tab() ? tab()->desktopDocumentGeneration() : 0; }
    void revealDesktopStartup() override
    {
        // Moves the tab from starting or recovering to shown. The snapshot and progress flag are
        // cleared before readiness is set, so code that reacts to readiness finds them already
        // gone. An earlier failure is cleared as well, so a late reveal overrides it.
        if (WebViewTab *t = tab()) {
            t->setDesktopRecoverySnapshot(nullptr);
            t->setDesktopRecoveryShowsProgress(false);
            t->setDesktopStartupReady(true);
            t->setDesktopStartupFailed(false);
            t->setDesktopHasUsableContent(true);
        }
    }
    void recordDesktopPresentation(qint64 expectedSessionGeneration) override
    {
        // The expected generation is passed on uncompared; this call does no check of its own.
        app().tabHost->recordDesktopPresentation(expectedSessionGeneration);
    }
    std::optional<CardPresence> voiceCardPresence() const override
    {
        // None means either no tab or no presence stored on it; tabExists tells the two apart.
        return tab() ? tab()->desktopVoiceCardPresence() : std::nullopt;
    }
    void setVoiceCardPresence(const std::optional<CardPresence> &presence) override
    {
        if (tab())
            tab()->setDesktopVoiceCardPresence(presence);
    }
    std::optional<CardPresence> pendingVoiceCardPresence() const override
    {
        return tab() ? tab()->desktopPendingVoiceCardPresence() : std::nullopt;
    }
    void setPendingVoiceCardPresence(const std::optional<CardPresence> &presence) override
    {
        // Pending presence is stored apart from the current one, and setting either leaves the
        // other alone. Passing none clears it.
        if (tab())
            tab()->setDesktopPendingVoiceCardPresence(presence);
    }
    qint64 nextVoicePresenceSequence() override
    {
        if (!tab())
            return 0;
        // Advances first, then returns the new value: with 4 stored, this stores and returns 5,
        // and voicePresenceSequence reports 5 without advancing. The counter lives on the tab, so
        // it carries on if this object is replaced.
        tab()->setDesktopVoicePresenceSequence(tab()->desktopVoicePresenceSequence() + 1);
        return tab()->desktopVoicePresenceSequence();
    }
    qint64 voicePresenceSequence() const override { return tab() ? tab()->desktopVoicePresenceSequence() : 0; }

    void recordWebIntent(const QString &documentID, const QString &reason) override
    {
        // Recorded even when the tab is gone, unlike the deployment reload below.
        WebViewTabBridges::current().reloads->recordWebIntent(documentID, reason);
    }
    void requestDeploymentReload(const QString &documentID) override
    {
        // The document id travels with the request, so the tab knows which document asked.
        if (tab())
            tab()->requestOptionalReload(QStringLiteral("deployment_update"), documentID);
    }
    void updateLaunchAvatar(const QString &url, const QString &accent) override
    {
        app().window->updateLaunchAvatar(url, accent);
    }
    void prewarmSearchPanelAfterReveal() override { app().searchPanel->prewarmAfterReveal(); }
    void requestSearchContext() override { app().searchPanel->requestContext(); }
    void updateSearchContext(const QString &json) override { app().searchPanel->updateContext(json); }
    void deliverSearchResult(const QString &json) override { app().searchPanel->deliverResult(json); }
    void publishDesktopWindowState(bool force) override { c.publishDesktopWindowState(force); }
    void goBack() override
    {
        if (tab())
            tab()->goBack();
    }
    void goForward() override
    {
        if (tab())
            tab()->goForward();
    }
    void showRecordingRecoveryMenu(const BridgeBody &anchor) override
    {
        // The menu hangs off the asking tab's view.
        app().window->showRecordingRecoveryMenu(c.webView(), anchor);
    }
    void openDesktopSettings() override { app().window->openSettings(); }
    // With no web view the default QSizeF is invalid (-1 by -1), which isValid tells apart from a
    // real view of size 0 by 0.
    QSizeF webViewBounds() const override { return c.webView() ? QSizeF(c.webView()->size()) : QSizeF(); }
    void applyDesktopChrome(const DesktopChromeUpdate &update) override
    {
        // Only the view, its window's palette and the page colour depend on the view; the window
        // bridge at the end gets the update either way.
        if (PromiseDropWebView *view = c.webView()) {
            // Drag regions are replaced by every message, so an empty set removes the earlier
            // ones.
            view->setDesktopDragRegions(update.dragRegions);
            // A message without a valid centre keeps the one before.
            if (update.toolbarCenterY)
                view->setDesktopToolbarCenterY(update.toolbarCenterY);
            // The window's own background (clear in glass, as the desktop
            // shell's window is before the page reports a colour).
            QWidget *window = view->window();
            // A view without a parent is its own window, and the second test keeps the window
            // colour off it. Comparing colours first avoids a palette change, and the events it
            // sends to child widgets, when a message repeats the same colour.
            if (window && window != view
                && window->palette().color(QPalette::Window) != update.windowColor) {
                // Changing one role on a copy keeps the window's other palette colours.
                QPalette palette = window->palette();
                palette.setColor(QPalette::Window, update.windowColor);
                window->setPalette(palette);
            }
            // What shows under the page and before it paints.
            if (QWebEnginePage *page = view->page(); page && page->backgroundColor() != update.contentColor)
                page->setBackgroundColor(update.contentColor);
        }
        app().window->applyChrome(update);
    }
    bool isVoicePanelMainRequest(const BridgeBody &body) const override { return app().voicePanel->isMainRequest(body); }
    void handleVoicePanelMainMessage(const BridgeBody &body) override { app().voicePanel->mainMessage(body); }
    void voiceMainDocumentDidChange() override { app().voicePanel->mainDocumentDidChange(); }
    void receiveVoiceCardPresence(const CardPresence &presence, bool present) override
    {
        // The tab goes along because the voice panel is shared by the app and the presence alone
        // does not carry this object's tab.
        app().voicePanel->cardPresence(tab(), presence, present);
    }
};

} // namespace zelm::webview

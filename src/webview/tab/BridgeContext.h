#pragma once

#include "auth/websession/WebSessionGeneration.h"
#include "telemetry/Analytics.h"
#include "webview/bridge/CallNativeContext.h"
#include "webview/bridge/PageScript.h"
#include "webview/drop/PromiseDropWebView.h"
#include "webview/page/WebEnginePageFeed.h"
#include "webview/tab/WebViewTab.h"
#include "webview/tab/WebViewTabCoordinator.h"
#include "webview/tab/WebViewTabServices.h"

namespace zelm::webview {

// The bridge's view of the tab: tab state here, other subsystems' actions
// through the installed services.
class BridgeContext : public CallNativeContext {
public:
    explicit BridgeContext(WebViewTabCoordinator &c) : c(c) {}

    WebViewTabCoordinator &c;
    WebViewTab *tab() const { return c.tab(); }

    bool tabExists() const override { return tab() != nullptr; }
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
        WebEnginePageFeed::evaluate(qobject_cast<QWebEnginePage *>(view), script);
    }
    QCoro::Task<std::optional<QVariant>> evaluateInWebView(QString script) override
    {
        return evaluateInPage(c.page(), std::move(script));
    }

    void repushRecordingState() override
    {
        c.resendRecordingState();
    }
    BridgeRecorderState recorderState() const override { return WebViewTabServices::current().recorderState(); }
    void startHeadlessRecording() override { WebViewTabServices::current().recorderCommand(QStringLiteral("startHeadlessRecording")); }
    void startRecordingInPanel() override { WebViewTabServices::current().recorderCommand(QStringLiteral("startRecordingInPanel")); }
    void togglePause() override { WebViewTabServices::current().recorderCommand(QStringLiteral("togglePause")); }
    void stopAndUpload() override { WebViewTabServices::current().recorderCommand(QStringLiteral("stopAndUpload")); }
    void cancelRecording() override { WebViewTabServices::current().recorderCommand(QStringLiteral("cancelRecording")); }
    void hideTranscriptOverlay() override { WebViewTabServices::current().recorderCommand(QStringLiteral("hideTranscriptOverlay")); }
    void applySidebarThreads(const BridgeBody &body) override
    {
        WebViewTabServices::current().bridgeAction(QStringLiteral("sidebarThreads"), body);
    }
    // The dispatcher names the asking tab by its page; a dictation writes
    // into, and ends with, the tab's web view.
    void startDictation(QObject *view) override
    {
        QObject *target = view && view == c.page() ? static_cast<QObject *>(c.webView()) : view;
        WebViewTabServices::current().startDictation(target);
    }
    void stopDictation() override { WebViewTabServices::current().stopDictation(); }
    void cancelDictation() override { WebViewTabServices::current().cancelDictation(); }
    void toggleDesktopSearchPanel() override { WebViewTabServices::current().bridgeAction(QStringLiteral("toggleDesktopSearchPanel"), {}); }
    void toggleQuickLaunchPanel() override { WebViewTabServices::current().bridgeAction(QStringLiteral("toggleSpotlightPanel"), {}); }
    void sendNotification(const QString &title, const QString &body, const std::optional<QString> &category,
                          const std::optional<QString> &sessionId,
                          const std::optional<QString> &destinationPath) override
    {
        BridgeBody fields;
        fields.insert(QStringLiteral("title"), title);
        fields.insert(QStringLiteral("body"), body);
        if (category)
            fields.insert(QStringLiteral("category"), *category);
        if (sessionId)
            fields.insert(QStringLiteral("sessionId"), *sessionId);
        if (destinationPath)
            fields.insert(QStringLiteral("destinationPath"), *destinationPath);
        WebViewTabServices::current().bridgeAction(QStringLiteral("sendNotification"), fields);
    }
    void setBadgeFromBridge(const QString &count) override
    {
        BridgeBody fields;
        fields.insert(QStringLiteral("count"), count);
        WebViewTabServices::current().bridgeAction(QStringLiteral("setBadge"), fields);
    }
    void storeAppTheme(const QString &theme) override { WebViewTabServices::current().storeAppTheme(theme); }
    bool effectiveAppearanceIsDark() const override { return WebEnginePageFeed::applicationAppearanceDark(); }
    void setWebViewAppearance(bool) override {}
    void openInBrowser(const QUrl &url) override { WebViewTabServices::current().openInBrowser(url); }
    void startDownload(const QUrl &url, const std::optional<QString> &filename) override
    {
        WebViewTabServices::current().startDownload(c.webView(), url, filename);
    }
    QJsonObject handlePermissionsAction(const QString &action) override { return WebViewTabServices::current().permissionsAction(action); }
    void appLogWarning(const QString &message, const AppLogMetadata &metadata) override
    {
        telemetry::Analytics::shared().log(message, telemetry::Analytics::LogLevel::Warn, QStringLiteral("webview"),
                                           metadata);
    }

    bool tabIsActive() const override { return tab() && WebViewTabServices::current().isActiveTab(tab()); }
    bool tabIsInHost() const override { return tab() && WebViewTabServices::current().tabIsInHost(tab()); }
    bool canReuseAuthenticatedTabs() const override { return WebViewTabServices::current().canReuseAuthenticatedTabs(); }
    bool sessionSignedIn() const override { return WebViewTabServices::current().sessionSignedIn(); }
    qint64 webSessionGeneration() const override { return qint64(auth::WebSessionGeneration::shared().current()); }

    bool desktopStartupReady() const override { return tab() && tab()->desktopStartupReady(); }
    bool desktopDocumentCommitted() const override { return tab() && tab()->desktopDocumentCommitted(); }
    qint64 desktopDocumentGeneration() const override { return tab() ? tab()->desktopDocumentGeneration() : 0; }
    void revealDesktopStartup() override
    {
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
        BridgeBody fields;
        fields.insert(QStringLiteral("sessionGeneration"), QString::number(expectedSessionGeneration));
        WebViewTabServices::current().bridgeAction(QStringLiteral("recordDesktopPresentation"), fields);
    }
    std::optional<CardPresence> voiceCardPresence() const override
    {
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
        if (tab())
            tab()->setDesktopPendingVoiceCardPresence(presence);
    }
    qint64 nextVoicePresenceSequence() override
    {
        if (!tab())
            return 0;
        tab()->setDesktopVoicePresenceSequence(tab()->desktopVoicePresenceSequence() + 1);
        return tab()->desktopVoicePresenceSequence();
    }
    qint64 voicePresenceSequence() const override { return tab() ? tab()->desktopVoicePresenceSequence() : 0; }

    void recordWebIntent(const QString &documentID, const QString &reason) override
    {
        WebViewTabServices::current().recordWebIntent(documentID, reason);
    }
    void requestDeploymentReload(const QString &documentID) override
    {
        if (tab())
            tab()->requestOptionalReload(QStringLiteral("deployment_update"), documentID);
    }
    void updateLaunchAvatar(const QString &url, const QString &accent) override
    {
        BridgeBody fields;
        fields.insert(QStringLiteral("url"), url);
        fields.insert(QStringLiteral("accent"), accent);
        WebViewTabServices::current().bridgeAction(QStringLiteral("desktopLaunchAvatar"), fields);
    }
    void prewarmSearchPanelAfterReveal() override { WebViewTabServices::current().bridgeAction(QStringLiteral("prewarmSearchPanel"), {}); }
    void requestSearchContext() override { WebViewTabServices::current().bridgeAction(QStringLiteral("requestSearchContext"), {}); }
    void updateSearchContext(const QString &json) override
    {
        BridgeBody fields;
        fields.insert(QStringLiteral("json"), json);
        WebViewTabServices::current().bridgeAction(QStringLiteral("updateSearchContext"), fields);
    }
    void deliverSearchResult(const QString &json) override
    {
        BridgeBody fields;
        fields.insert(QStringLiteral("json"), json);
        WebViewTabServices::current().bridgeAction(QStringLiteral("deliverSearchResult"), fields);
    }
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
        WebViewTabServices::current().bridgeAction(QStringLiteral("desktopRecordingRecovery"), anchor);
    }
    void openDesktopSettings() override { WebViewTabServices::current().bridgeAction(QStringLiteral("desktopControls"), {}); }
    QSizeF webViewBounds() const override { return c.webView() ? QSizeF(c.webView()->size()) : QSizeF(); }
    void applyDesktopChrome(const DesktopChromeUpdate &update) override
    {
        if (c.webView()) {
            c.webView()->setDesktopDragRegions(update.dragRegions);
            c.webView()->setDesktopToolbarCenterY(update.toolbarCenterY);
        }
        WebViewTabServices::current().applyDesktopChrome(update);
    }
    bool isVoicePanelMainRequest(const BridgeBody &body) const override
    {
        return WebViewTabServices::current().isVoicePanelMainRequest(body);
    }
    void handleVoicePanelMainMessage(const BridgeBody &body) override { WebViewTabServices::current().voicePanelMainMessage(body); }
    void voiceMainDocumentDidChange() override { WebViewTabServices::current().voicePanelMainDocumentDidChange(); }
    void receiveVoiceCardPresence(const CardPresence &presence, bool present) override
    {
        WebViewTabServices::current().voiceCardPresence(tab(), presence, present);
    }
};

} // namespace zelm::webview

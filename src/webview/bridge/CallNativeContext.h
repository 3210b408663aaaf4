#pragma once

#include "webview/bridge/BridgeMessage.h"
#include "webview/bridge/DesktopChrome.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QSizeF>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <optional>

namespace zelm::webview {

using AppLogMetadata = QMap<QString, QString>;

enum class BridgeRecorderState { idle, recording, paused };

// A live-call card the desktop document reports; equal when all four match.
struct CardPresence {
    QUuid callID;
    QUuid documentID;
    QUuid leaseID;
    qint64 documentGeneration = 0;
    bool operator==(const CardPresence &) const = default;

    // "callId", "documentID", "presenceId" (or "presenceID") must be UUIDs and "present"
    // "true" or "false"; else none.
    static std::optional<CardPresence> fromBody(const BridgeBody &body, qint64 documentGeneration);
};

// What the bridge needs of its tab, its web view and the services the
// actions reach. Implemented by the tab's coordinator; every call is on the
// main thread. "Web view" is the identity of the tab's current view/page.
class CallNativeContext {
public:
    virtual ~CallNativeContext() = default;

    // The tab and its view.
    virtual bool tabExists() const = 0;
    virtual QObject *webView() const = 0;
    virtual bool usesDesktopShell() const = 0;
    virtual QString tabPath() const = 0;
    virtual void setCurrentTitle(const QString &title) = 0;
    // Script in the given view's main world, no result wanted.
    virtual void runScriptIn(QObject *view, const QString &script) = 0;
    // Script in the tab's view; none on an error, a gone view or no value.
    virtual QCoro::Task<std::optional<QVariant>> evaluateInWebView(QString script) = 0;

    // Recording state to the page again, even when unchanged.
    virtual void repushRecordingState() = 0;
    virtual BridgeRecorderState recorderState() const = 0;
    virtual void startHeadlessRecording() = 0;
    virtual void startRecordingInPanel() = 0;
    virtual void togglePause() = 0;
    virtual void stopAndUpload() = 0;
    virtual void cancelRecording() = 0;
    virtual void hideTranscriptOverlay() = 0;
    virtual void applySidebarThreads(const BridgeBody &body) = 0;
    virtual void startDictation(QObject *webView) = 0;
    virtual void stopDictation() = 0;
    virtual void cancelDictation() = 0;
    virtual void toggleDesktopSearchPanel() = 0;
    virtual void toggleQuickLaunchPanel() = 0;
    virtual void sendNotification(const QString &title, const QString &body, const std::optional<QString> &category,
                                  const std::optional<QString> &sessionId,
                                  const std::optional<QString> &destinationPath) = 0;
    virtual void setBadgeFromBridge(const QString &count) = 0;
    virtual void storeAppTheme(const QString &theme) = 0;
    virtual bool effectiveAppearanceIsDark() const = 0;
    virtual void setWebViewAppearance(bool dark) = 0;
    virtual void openInBrowser(const QUrl &url) = 0;
    // Authenticated request for `url`; the file name (when given) names the
    // saved file.
    virtual void startDownload(const QUrl &url, const std::optional<QString> &filename) = 0;
    virtual QJsonObject handlePermissionsAction(const QString &action) = 0;
    // An app log record (warn, subsystem "webview") with its metadata.
    virtual void appLogWarning(const QString &message, const AppLogMetadata &metadata) = 0;

    // Session and host.
    virtual bool tabIsActive() const = 0;
    virtual bool tabIsInHost() const = 0;
    virtual bool canReuseAuthenticatedTabs() const = 0;
    virtual bool sessionSignedIn() const = 0;
    virtual qint64 webSessionGeneration() const = 0;

    // Desktop document of the tab.
    virtual bool desktopStartupReady() const = 0;
    virtual bool desktopDocumentCommitted() const = 0;
    virtual qint64 desktopDocumentGeneration() const = 0;
    // Snapshot none, progress off, ready on, failed off, usable content on.
    virtual void revealDesktopStartup() = 0;
    virtual void recordDesktopPresentation(qint64 expectedSessionGeneration) = 0;
    virtual std::optional<CardPresence> voiceCardPresence() const = 0;
    virtual void setVoiceCardPresence(const std::optional<CardPresence> &presence) = 0;
    virtual std::optional<CardPresence> pendingVoiceCardPresence() const = 0;
    virtual void setPendingVoiceCardPresence(const std::optional<CardPresence> &presence) = 0;
    // Increments and returns the new value.
    virtual qint64 nextVoicePresenceSequence() = 0;
    virtual qint64 voicePresenceSequence() const = 0;

    // Desktop-shell services.
    virtual void recordWebIntent(const QString &documentID, const QString &reason) = 0;
    virtual void requestDeploymentReload(const QString &documentID) = 0;
    virtual void updateLaunchAvatar(const QString &url, const QString &accent) = 0;
    virtual void prewarmSearchPanelAfterReveal() = 0;
    virtual void requestSearchContext() = 0;
    virtual void updateSearchContext(const QString &json) = 0;
    virtual void deliverSearchResult(const QString &json) = 0;
    virtual void publishDesktopWindowState(bool force) = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual void showRecordingRecoveryMenu(const BridgeBody &anchor) = 0;
    virtual void openDesktopSettings() = 0;
    virtual QSizeF webViewBounds() const = 0;
    virtual void applyDesktopChrome(const DesktopChromeUpdate &update) = 0;
    virtual bool isVoicePanelMainRequest(const BridgeBody &body) const = 0;
    virtual void handleVoicePanelMainMessage(const BridgeBody &body) = 0;
    virtual void voiceMainDocumentDidChange() = 0;
    virtual void receiveVoiceCardPresence(const CardPresence &presence, bool present) = 0;
};

} // namespace zelm::webview

#pragma once

#include "telemetry/diagnostics/DiagnosticsBundle.h"
#include "webview/bridge/BridgeMessage.h"
#include "webview/bridge/CallNativeContext.h"
#include "webview/bridge/DesktopChrome.h"
#include "webview/policy/ResumeProbeDecider.h"

#include "core/Coro.h"

#include <QImage>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QWebEngineView;

namespace zelm::webview {

class PromiseDropWebView;
class WebViewTab;

// What a tab needs of services that live elsewhere (desktop interface state,
// reload coordinator, voice panel, dictation, recorder, panels, tab host).
// Installed once per process by whoever owns those services; every hook has
// a safe default, so a tab works (and tests run) without them. Main thread.
struct WebViewTabServices {
    // The tab's web view, built for the tab (the web-view factory).
    std::function<PromiseDropWebView *(const QString &tabId, bool usesDesktopShell, const QUrl &webAppOrigin,
                                       const std::optional<QString> &sessionToken)>
        makeWebView;

    // Session: the token for bearer requests (no keychain read here: the
    // main thread must not block), whether the user is signed in.
    std::function<std::optional<QString>()> sessionToken;
    std::function<bool()> sessionSignedIn;

    // Desktop interface state.
    std::function<bool()> interfaceIsMessaging = [] { return false; };

    // Reload coordinator.
    std::function<void(QWebEngineView *view, const QString &documentID, const QString &reason,
                       std::function<bool()> isCurrent, std::function<void(std::optional<QImage>)> retainSnapshot,
                       std::function<void(const QString &reason)> reload)>
        requestOptionalReload = [](auto &&...) {};
    std::function<void(QWebEngineView *view)> cancelOptionalReload = [](QWebEngineView *) {};
    std::function<void(const QString &documentID, const QString &reason)> recordWebIntent = [](auto &&...) {};

    // Voice panel and dictation.
    std::function<void()> voicePanelMainDocumentDidChange = [] {};
    std::function<bool(QWebEngineView *view)> dictationTargets = [](QWebEngineView *) { return false; };
    std::function<void()> cancelDictation = [] {};
    std::function<void(QObject *view)> startDictation = [](QObject *) {};
    std::function<void()> stopDictation = [] {};
    // The speech model is installed (read when a web view is made).
    std::function<bool()> dictationAvailable = [] { return false; };

    // Recording.
    std::function<void()> recordingUploadDidNavigate;
    std::function<BridgeRecorderState()> recorderState = [] { return BridgeRecorderState::idle; };
    // Seconds recorded so far, paused time excluded.
    std::function<double()> recorderDuration = [] { return 0.0; };
    // "startHeadlessRecording", "startRecordingInPanel", "togglePause",
    // "stopAndUpload", "cancelRecording", "hideTranscriptOverlay".
    std::function<void(const QString &command)> recorderCommand = [](const QString &) {};

    // Tab host.
    std::function<bool(const WebViewTab *tab)> isActiveTab = [](const WebViewTab *) { return true; };
    std::function<bool(const WebViewTab *tab)> tabIsInHost = [](const WebViewTab *) { return true; };
    std::function<bool()> canReuseAuthenticatedTabs = [] { return true; };
    std::function<void()> syncDocumentVisibility = [] {};

    // Connection: the web application lost its web session on `route`.
    std::function<void(const QString &route)> webSessionLost = [](const QString &) {};
    // Default: posts "signOutRequested".
    std::function<void()> requestSignOut;
    // Default: the system browser.
    std::function<void(const QUrl &url)> openInBrowser;
    // A clicked mailto: or tel: link. Default: the desktop's handler.
    std::function<void(const QUrl &url)> openInDesktopHandler;
    // Bridge downloads (the tab's downloads service).
    std::function<void(QWebEngineView *view, const QUrl &url, const std::optional<QString> &filename)> startDownload =
        [](auto &&...) {};

    // Other bridge actions that belong to panels, notifications and settings.
    std::function<void(const QString &action, const BridgeBody &body)> bridgeAction = [](auto &&...) {};
    // Also every action nothing else handles: the default answers each with
    // unknownActionReply; the app answers the permission actions from its model.
    std::function<QJsonObject(const QString &action)> permissionsAction = [](const QString &action) {
        return unknownActionReply(action);
    };
    std::function<void(const QString &theme)> storeAppTheme = [](const QString &) {};
    std::function<std::optional<QString>()> appTheme = [] { return std::optional<QString>{}; };
    std::function<void(const DesktopChromeUpdate &update)> applyDesktopChrome = [](const DesktopChromeUpdate &) {};
    std::function<bool(const BridgeBody &body)> isVoicePanelMainRequest = [](const BridgeBody &) { return false; };
    std::function<void(const BridgeBody &body)> voicePanelMainMessage = [](const BridgeBody &) {};
    std::function<void(const CardPresence &presence, bool present)> voiceCardPresence = [](auto &&...) {};

    // "fetchAppLogs": runs off the main thread, so it must be thread-safe.
    std::function<telemetry::AppLogsResult(double hours)> collectAppLogs = [](double) {
        return telemetry::AppLogsResult{std::nullopt, QStringLiteral("unavailable")};
    };

    // Foreground resume: the script that tells the page the foreground
    // session (also injected at document start into every new web view).
    std::function<QString()> foregroundSessionScript = [] { return QString(); };
    std::function<bool()> isAppActive = [] { return true; };
    std::function<bool()> isRecorderIdle = [] { return true; };
    // Waits until the system is ready for a health probe: none when
    // cancelled, else whether it had to wait. Default: ready at once.
    std::function<QCoro::Task<std::optional<bool>>(ResumeProbeReason reason, CancellationToken cancel)>
        waitForResumeHealthProbeReadiness;

    static void install(WebViewTabServices services);
    static const WebViewTabServices &current();
};

} // namespace zelm::webview

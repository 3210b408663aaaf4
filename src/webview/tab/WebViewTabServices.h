#pragma once

#include "webview/policy/ResumeProbeDecider.h"

#include "core/Coro.h"

#include <QImage>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QWebEngineView;

namespace zelm::webview {

class PromiseDropWebView;

// The tab's plumbing that lives elsewhere: its web view, the session, the
// desktop interface state, the reload coordinator, leaving links and the
// foreground resume. The page's bridge reaches the app's areas through
// WebViewTabBridges instead. Every hook has a safe default, so a tab works
// (and tests run) without them. Main thread.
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

    // Recording.
    std::function<void()> recordingUploadDidNavigate;

    // Connection: the web application lost its web session on `route`.
    std::function<void(const QString &route)> webSessionLost = [](const QString &) {};
    // Default: posts "signOutRequested".
    std::function<void()> requestSignOut;
    // Default: the system browser.
    std::function<void(const QUrl &url)> openInBrowser;
    // A clicked mailto: or tel: link. Default: the desktop's handler.
    std::function<void(const QUrl &url)> openInDesktopHandler;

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

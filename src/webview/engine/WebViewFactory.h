#pragma once

#include <QString>
#include <QUrl>
#include <QWebEngineHttpRequest>

#include <optional>

class QNetworkRequest;
class QWidget;

namespace zelm::webview {

class PromiseDropWebView;

// What a tab's web view is built from; read once, later changes do not
// reach an existing view.
struct WebViewConfig {
    QString tabId;
    bool usesDesktopShell = false;
    QUrl webAppOrigin;                   // scheme://host[:port]
    std::optional<QString> sessionToken; // snapshot at build time, for the token script
    // Defaults: the application's version and build, dictation unavailable,
    // no foreground session, the stored "appTheme" ("system" when unset).
    std::optional<QString> appVersion;
    std::optional<QString> buildNumber;
    bool dictationAvailable = false;
    QString foregroundSessionScript;
    std::optional<QString> theme;
};

// Builds a tab's web view: a PromiseDropWebView whose page is a
// WebViewTabPage on the shared web profile, with the tab's user agent and
// injected scripts (main frame only). The page sends the session's bearer
// header to the web-app origin only: a main-frame redirect out of it is
// cancelled and its target loaded afresh (CredentialGuardPage), so a load
// may end unsuccessfully and be followed by that load. Main thread; never
// fails.
PromiseDropWebView *makeWebView(const WebViewConfig &config, QWidget *parent = nullptr);

// The engine's form of a request built by WebAppOrigin (URL and headers;
// the engine applies its own cache and time-out handling).
QWebEngineHttpRequest engineRequest(const QNetworkRequest &request);

} // namespace zelm::webview

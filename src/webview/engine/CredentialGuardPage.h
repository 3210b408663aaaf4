#pragma once

// WebViewTabPage.h stores a QWidget in a QPointer inline.
#include <QWidget>

#include "webview/drop/WebViewTabPage.h"
#include "webview/policy/WebAppOrigin.h"

#include <QUrl>

namespace zelm::webview {

// The page of a tab built by makeWebView. It keeps the session's bearer on
// the web-app origin: a full load sends the header with its first request,
// and the engine repeats a navigation's headers on every redirect, to any
// origin. So a main-frame redirect that leaves the web-app origin, in a
// navigation that started there, is cancelled before its request goes out,
// and its target is loaded as a fresh navigation without our headers.
// Every other decision stays with WebViewTabPage (and its hook).
class CredentialGuardPage : public WebViewTabPage {
    Q_OBJECT
public:
    CredentialGuardPage(QWebEngineProfile *profile, WebAppOrigin origin, QObject *parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    WebAppOrigin m_origin;
    // The first URL of the main-frame navigation in flight.
    QUrl m_navigationStart;
};

} // namespace zelm::webview

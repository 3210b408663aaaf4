/*
 * Builds the web view of one tab from its configuration and converts Qt network requests into the
 * engine's form. The page is created on the shared profile, then receives its interceptor, scripts
 * and settings, and is handed to the view last, so the view starts with a page that is already set
 * up. A single user agent text, computed per view, goes to both the interceptor and the injected
 * scripts.
 */
#include "webview/engine/WebViewFactory.h"

#include "auth/websession/SharedWebProfile.h"
#include "core/UserDefaults.h"
#include "platform/drag/DesktopDragPromises.h"
#include "telemetry/AppVersion.h"
#include "webview/drop/PromiseDropWebView.h"
#include "webview/engine/CredentialGuardPage.h"
#include "webview/engine/EngineScripts.h"
#include "webview/engine/TabRequestInterceptor.h"
#include "webview/policy/WebAppOrigin.h"

#include <QNetworkRequest>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

namespace zelm::webview {

namespace {

QString originBaseText(const QUrl &origin)
{
    if (!origin.isValid() || origin.scheme().isEmpty() || origin.host().isEmpty())
        return {};
    QUrl base;
    base.setScheme(origin.scheme());
    base.setHost(origin.host());
    base.setPort(origin.port());
    return base.toString(QUrl::FullyEncoded);
}

QString storedTheme()
{
    return UserDefaults::standard().stringValue(QStringLiteral("appTheme"), QStringLiteral("system"));
}

} // namespace

PromiseDropWebView *makeWebView(const WebViewConfig &config, QWidget *parent)
{
    QWebEngineProfile &profile = auth::SharedWebProfile::shared().profile();
    auto *view = new PromiseDropWebView(parent);
    view->setPromiseSource(&platform::DesktopDragPromises::shared());
    const WebAppOrigin origin(originBaseText(config.webAppOrigin));
    auto *page = new CredentialGuardPage(&profile, origin, view);
    // The sign-in's profile goes only once its pages have.
    auth::SharedWebProfile::shared().adoptPage(page);
    page->setHostWidget(view);

    const QString applicationName = userAgentApplicationName(
        config.appVersion.value_or(telemetry::AppVersion::current()),
        config.buildNumber.value_or(telemetry::AppVersion::buildNumber()), config.usesDesktopShell);
    // Extends a copy of the profile's agent text; the profile itself is shared, so setting the
    // tab's text there would change other tabs too.
    const QString userAgent = profile.httpUserAgent() + u' ' + applicationName;
    page->setUrlRequestInterceptor(new TabRequestInterceptor(userAgent.toUtf8(), page));

    InjectedScriptInputs inputs;
    inputs.usesDesktopShell = config.usesDesktopShell;
    inputs.dictationAvailable = config.dictationAvailable;
    inputs.foregroundSessionScript = config.foregroundSessionScript;
    inputs.theme = config.theme.value_or(storedTheme());
    inputs.sessionToken = config.sessionToken;
    inputs.webAppOrigin = origin.webAppOrigin();
    // These go into the page's own collection, not the profile's, because they carry this tab's
    // token and settings.
    installScripts(page->scripts(), engineUserScripts(inputs, userAgent));

    QWebEngineSettings *settings = page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    // The web application scrolls inside its own containers.
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    if (config.usesDesktopShell) {
        // The window's own background shows wherever the page is transparent.
        page->setBackgroundColor(Qt::transparent);
    }
    view->setPage(page);
    return view;
}

// Copies the URL and raw headers only: the result keeps the engine request's default GET method
// and has no body.
QWebEngineHttpRequest engineRequest(const QNetworkRequest &request)
{
    QWebEngineHttpRequest out(request.url());
    for (const QByteArray &name : request.rawHeaderList())
        out.setHeader(name, request.rawHeader(name));
    return out;
}

} // namespace zelm::webview

#pragma once

// The stand-in web application on 127.0.0.1 that the assembled app (a
// nested service root) meets as a signed-in user: its pages, the hand-over
// of the web session, and the app's own tab host and tabs' bridges over it.
// Only the hosts are the test's; everything else is what the root makes.
#include "StandInBackend.h"
#include "StandInWebApp.h"
#include "StandInWebPages.h"
#include "Wait.h"

#include "app/AppTabBridges.h"
#include "app/sidebar/SidebarServices.h"
#include "app/voice/VoiceServices.h"
#include "auth/HandoffTokenClient.h"
#include "auth/SessionTokenCache.h"
#include "auth/recovery/AuthModel.h"
#include "auth/websession/WebAuthService.h"
#include "core/ServiceRoot.h"
#include "core/SystemScheduler.h"
#include "platform/HttpClient.h"
#include "tabhost/content/LiveTabHost.h"
#include "tabhost/content/WebViewTabAdapter.h"
#include "tabhost/content/WebViewThemeBinding.h"
#include "tabhost/handshake/NavigationState.h"
#include "webview/tab/WebViewTab.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace zelm::test {

inline QCoro::Task<std::optional<QString>> backendTokenOf(QString token)
{
    co_return token;
}

inline QCoro::Task<void> keepBackendToken()
{
    co_return;
}

struct SignedInStandIn {
    // Signed in as the stand-in's "user-1", with `sessionToken` as the
    // session the keychain hands the tabs.
    explicit SignedInStandIn(const QString &sessionToken)
    {
        listening = backend.listen();
        pages = &web.serveWebApplication();
        auth::AuthModel::shared().apply(auth::SessionPhase::SignedIn, QStringLiteral("sign_in"));
        auth::SessionTokenCache::shared().set(sessionToken);
    }

    QString origin() const { return web.origin().toString(QUrl::FullyEncoded); }

    // The app's tab host with its tabs on the stand-in and the neighbours
    // the root installs, and every area of the tabs' bridge as the root
    // composes it (made first, so they outlive the tabs).
    tabhost::LiveTabHost &tabHost() const
    {
        app::AppTabBridges &bridges = app::AppTabBridges::shared();
        tabhost::WebViewTabHost::Dependencies tabs = tabhost::LiveTabHost::liveDependencies();
        tabs.makeTab = tabhost::WebViewTabAdapter::factory(Scheduler::system(), webview::WebAppOrigin(origin()));
        tabhost::LiveTabHost &live = tabhost::LiveTabHost::shared(std::move(tabs));
        bridges.install(live.host(), tabhost::WebViewThemeBinding::shared(), app::SidebarServices::shared().prefs(),
                        app::VoiceServices::shared());
        return live;
    }

    // Opens `path` in the active tab of `live`, on screen as in the main
    // window; the tab once its document has loaded, else null.
    static webview::WebViewTab *open(tabhost::LiveTabHost &live, const QString &path)
    {
        live.navigation().navigate(path);
        if (!live.host().activeTab())
            return nullptr;
        webview::WebViewTab &tab = tabhost::WebViewTabAdapter::of(live.host().activeTab().get())->tab();
        tab.webView()->resize(800, 600);
        tab.webView()->show();
        const bool loaded = pumpUntil([&] { return tab.hasCompletedDocumentLoad() && !tab.isLoadingDocument(); },
                                      std::chrono::seconds(60));
        return loaded ? &tab : nullptr;
    }

    // The web authentication on the stand-in's origin, as the live one on
    // the build's: the app's token client (its root instance, made here)
    // asks the stand-in for hand-off tokens as "user-1", and the cookies the
    // stand-in answers go into the app's web profile.
    std::unique_ptr<auth::WebAuthService> handover() const
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QString token = standin::StandInBackend::makeToken(QStringLiteral("user-1"), now, now + 3600);
        const QString deployment = backend.deploymentUrl().toString();
        ServiceRoot::current().instance<auth::HandoffTokenClient>([&deployment, token] {
            return std::make_unique<auth::HandoffTokenClient>(
                deployment, [token] { return backendTokenOf(token); }, [] { return keepBackendToken(); },
                platform::HttpClient::shared());
        });
        return std::make_unique<auth::WebAuthService>(origin(), auth::WebAuthService::Dependencies::live(),
                                                      platform::HttpClient::shared());
    }

    standin::StandInBackend backend;
    bool listening = false;
    standin::StandInWebApp web{backend};
    standin::StandInWebPages *pages = nullptr;
};

} // namespace zelm::test

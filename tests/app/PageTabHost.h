#pragma once

// A signed-in tab host over the stand-in web application's pages, as the app
// assembles it: a tab session with a bearer token, the host, its content
// adapter and services, the navigation state and its active-tab feed. Goes
// away as the app's does (tabs prepared for removal, their timers run out).
#include "OffscreenPage.h"
#include "SignedInTabSession.h"
#include "VirtualScheduler.h"

#include "tabhost/content/ActiveTabHistoryFeed.h"
#include "tabhost/content/HostTabBridge.h"
#include "tabhost/content/LiveTabHost.h"
#include "tabhost/content/WebViewTabAdapter.h"
#include "tabhost/handshake/NavigationState.h"
#include "webview/tab/WebViewTabBridges.h"

#include <QUrl>

#include <chrono>
#include <memory>

namespace zelm::test {

struct PageTabHost {
    PageTabHost(VirtualScheduler &clock, const QUrl &origin, realtime::ConvexClient *client = nullptr)
        : clock(clock)
    {
        tabhost::WebViewTabHost::Dependencies deps;
        deps.scheduler = &clock;
        deps.makeTab = tabhost::WebViewTabAdapter::factory(clock, webview::WebAppOrigin(origin.toString()));
        deps.isSignedIn = [] { return true; };
        host = std::make_unique<tabhost::WebViewTabHost>(std::move(deps));
        content = std::make_unique<tabhost::ContentTabHostAdapter>(*host);
        hostBridge = std::make_unique<tabhost::HostTabBridge>(*host);
        install({});
        tabhost::NavigationState::Dependencies navigationDeps;
        navigationDeps.host = content.get();
        navigationDeps.client = client;
        navigationDeps.scheduler = &clock;
        navigation = std::make_unique<tabhost::NavigationState>(std::move(navigationDeps));
        feed = std::make_unique<tabhost::ActiveTabHistoryFeed>(*host, *navigation);
    }

    ~PageTabHost()
    {
        feed.reset();
        for (const auto &hosted : host->tabs())
            hosted->prepareForRemoval();
        host.reset();
        clock.advance(std::chrono::seconds(120));
        drainQueued(&clock);
        webview::WebViewTabBridges::install({});
    }

    // The tabs reach `areas`, this host and its session.
    void install(webview::WebViewTabBridges areas)
    {
        areas.tabHost = hostBridge.get();
        areas.session = &session;
        webview::WebViewTabBridges::install(areas);
    }

    VirtualScheduler &clock;
    SignedInTabSession session{QStringLiteral("page-bearer")};
    std::unique_ptr<tabhost::WebViewTabHost> host;
    std::unique_ptr<tabhost::ContentTabHostAdapter> content;
    std::unique_ptr<tabhost::HostTabBridge> hostBridge;
    std::unique_ptr<tabhost::NavigationState> navigation;
    std::unique_ptr<tabhost::ActiveTabHistoryFeed> feed;
};

} // namespace zelm::test

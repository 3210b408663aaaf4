/*
 * Assembles the application's tab host and owns the objects built around it. liveDependencies
 * wires the host to the app's shared services, assemble builds a LiveTabHost over a set of
 * dependencies and then installs its neighbours, and the two shared overloads keep that one
 * instance in the ServiceRoot. ContentTabHostAdapter presents the host's tabs as ContentTab
 * pointers, and the navigation state, made on the first call to navigation(), works through it.
 * These parts refer back to the host, so the destructor takes them down before it.
 */
#include "tabhost/content/LiveTabHost.h"

#include "tabhost/content/ActiveTabHistoryFeed.h"
#include "tabhost/content/TabHostRecoveryReloader.h"
#include "tabhost/content/WebViewTabAdapter.h"
#include "tabhost/handshake/NavigationState.h"
#include "tabhost/host/GenerationWebProfile.h"
#include "tabhost/host/WebViewTabContainer.h"

#include "auth/recovery/AuthModel.h"
#include "auth/recovery/RecoveryNeighbours.h"
#include "auth/websession/WebSessionGeneration.h"
#include "core/NotificationCenter.h"
#include "core/ServiceRoot.h"
#include "desktop/reload/DesktopReloadCoordinator.h"
#include "desktop/state/DesktopUIState.h"
#include "recording/upload/RecordingUploadNavigation.h"
#include "telemetry/Analytics.h"
#include "webview/tab/WebViewTab.h"
#include "webview/tab/WebViewTabBridges.h"

#include <QApplication>

#include <algorithm>
#include <utility>

namespace zelm::tabhost {

// Tabs that are not ContentTabs fail the cast and are left out, so the list can be shorter than
// the host's. The pointers are borrowed and carry no ownership.
std::vector<ContentTab *> ContentTabHostAdapter::tabs() const
{
    std::vector<ContentTab *> out;
    for (const auto &tab : m_host.tabs()) {
        if (ContentTab *content = contentTab(tab.get()))
            out.push_back(content);
    }
    return out;
}

ContentTab *ContentTabHostAdapter::activeTab() const { return contentTab(m_host.activeTab().get()); }

ContentTab *ContentTabHostAdapter::activate(const QString &tabId, const QString &path)
{
    return contentTab(m_host.activate(tabId, path).get());
}

std::optional<PendingActivation> ContentTabHostAdapter::takePendingActivation()
{
    const auto taken = m_host.takePendingActivation();
    if (!taken)
        return std::nullopt;
    return PendingActivation{taken->tabId, taken->path};
}

// The callbacks look up their service when they run, so they read the state of that moment; the
// scheduler, generation, profiles and notifications are instead fixed as pointers here.
WebViewTabHost::Dependencies LiveTabHost::liveDependencies()
{
    WebViewTabHost::Dependencies deps;
    deps.scheduler = &Scheduler::system();
    deps.generation = &auth::WebSessionGeneration::shared();
    deps.makeTab = WebViewTabAdapter::factory();
    deps.isSignedIn = [] { return auth::AuthModel::shared().sessionPhase() == auth::SessionPhase::SignedIn; };
    deps.isMessaging = [] { return desktop::DesktopUIState::shared().isMessaging(); };
    deps.didNavigate = [] { recording::RecordingUploadNavigation::shared().didNavigate(); };
    deps.mainDocumentDidChange = [] { webview::WebViewTabBridges::current().voicePanel->mainDocumentDidChange(); };
    deps.resetReloadCoordinator = [] { desktop::DesktopReloadCoordinator::shared().reset(); };
    // Stale tabs wait while the app's recorder records or is paused.
    deps.isRecorderBusy = [] {
        return webview::WebViewTabBridges::current().recorder->state() != webview::BridgeRecorderState::idle;
    };
    deps.track = [](const QString &name, const WebViewTabHost::Metadata &metadata) {
        telemetry::Analytics::shared().track(name, metadata);
    };
    // One instance per process: the shared web profile hands out the same
    // session's profile.
    deps.profiles = &ServiceRoot::current().instance<GenerationWebProfile>(
        [] { return std::make_unique<GenerationWebProfile>(Scheduler::system()); });
    deps.mainWindowVisible = [] {
        const auto windows = QApplication::topLevelWidgets();
        // All three conditions must hold for the same window: a visible dialog without a tab
        // container does not make up for a minimised main window.
        return std::any_of(windows.begin(), windows.end(), [](const QWidget *window) {
            return window->isVisible() && !window->isMinimized() && window->findChild<WebViewTabContainer *>();
        });
    };
    deps.observeApplicationState = true;
    deps.notifications = &NotificationCenter::defaultCenter();
    return deps;
}

LiveTabHost::LiveTabHost(WebViewTabHost::Dependencies dependencies)
    : m_host(std::make_unique<WebViewTabHost>(std::move(dependencies)))
    , m_content(std::make_unique<ContentTabHostAdapter>(*m_host))
{
}

LiveTabHost::~LiveTabHost()
{
    // The recovery stops reaching the host first; the navigation state and
    // the content seam use the host.
    m_recoveryReloader.reset();
    // The feed holds references to both the host and the navigation state, so it goes before
    // either.
    m_historyFeed.reset();
    m_navigation.reset();
    m_content.reset();
    m_host.reset();
}

std::unique_ptr<LiveTabHost> LiveTabHost::assemble(WebViewTabHost::Dependencies dependencies)
{
    auto made = std::make_unique<LiveTabHost>(std::move(dependencies));
    made->m_recoveryReloader = installTabHostNeighbours(made->host());
    return made;
}

LiveTabHost &LiveTabHost::shared()
{
    return ServiceRoot::current().instance<LiveTabHost>([] {
        // Made first, so they outlive the host installed in them.
        auth::RecoveryNeighbours::shared();
        desktop::DesktopReloadCoordinator::shared();
        return assemble(liveDependencies());
    });
}

LiveTabHost &LiveTabHost::shared(WebViewTabHost::Dependencies dependencies)
{
    // The dependencies are captured by reference and moved from, so the factory must run before
    // this call returns. When the instance exists already, they go unused.
    return ServiceRoot::current().instance<LiveTabHost>([&dependencies] {
        auth::RecoveryNeighbours::shared();
        desktop::DesktopReloadCoordinator::shared();
        return assemble(std::move(dependencies));
    });
}

NavigationState &LiveTabHost::navigation()
{
    if (!m_navigation) {
        // A raw pointer is enough here, because the destructor resets m_navigation before m_host.
        WebViewTabHost *host = m_host.get();
        m_navigation = std::make_unique<NavigationState>(
            NavigationState::Dependencies::live(*m_content, [host] { return host->isMessaging(); }));
        // The feed calls into the navigation state from its own constructor, so m_navigation has
        // to be set first.
        m_historyFeed = std::make_unique<ActiveTabHistoryFeed>(*m_host, *m_navigation);
    }
    return *m_navigation;
}

} // namespace zelm::tabhost

namespace zelm::tabhost {

std::unique_ptr<TabHostRecoveryReloader> installTabHostNeighbours(WebViewTabHost &host)
{
    // If the check is asked after the host is destroyed, the guarded pointer is null and the
    // answer is that no work is pending.
    QPointer<WebViewTabHost> guarded(&host);
    desktop::DesktopReloadCoordinator::shared().addNativeWorkCheck(
        &host, [guarded] { return guarded && guarded->hasPendingDesktopCommands(); });
    return std::make_unique<TabHostRecoveryReloader>(host, auth::RecoveryNeighbours::shared());
}

} // namespace zelm::tabhost

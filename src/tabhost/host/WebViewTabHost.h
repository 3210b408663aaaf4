#pragma once

#include "tabhost/handshake/RootTabHost.h"
#include "tabhost/host/HostedTab.h"
#include "tabhost/handshake/WebViewSessionReadiness.h"

#include "auth/recovery/SessionPhase.h"
#include "core/Clock.h"
#include "core/TaskGuard.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zelm {
class NotificationCenter;
}
namespace zelm::auth {
class WebSessionGeneration;
}

namespace zelm::tabhost {

class GenerationWebProfile;
class WebViewTabHostBridge;

// Every web-application document the main window can show, as tabs in
// creation order with one active. Turns paths into tab identifiers, reuses
// or creates the tab for an activation, evicts the oldest conversation tabs
// beyond 12, holds back activations and composer requests made while signed
// out during the launch-time deferral window, pushes document visibility,
// reloads stale tabs, rebuilds on an interface switch and tears everything
// down at sign-out. Main thread.
class WebViewTabHost : public QObject, public RootTabHost {
    Q_OBJECT

public:
    using Generation = WebViewSessionReadiness::Generation;
    using Metadata = QMap<QString, QString>;

    static constexpr int maxUnpinnedTabs = 12;
    // Active tabs reload after 72 h, others after 24 h (strictly older).
    static constexpr Duration activeStaleAge = std::chrono::hours(72);
    static constexpr Duration inactiveStaleAge = std::chrono::hours(24);

    // Everything the host calls outside itself. An empty function is a
    // no-op (or false / "not signed in" for the questions). Every function
    // is required of the running app (missingDependencies() names those left
    // empty); tests leave out what they do not look at.
    struct Dependencies {
        Scheduler *scheduler = nullptr;
        auth::WebSessionGeneration *generation = nullptr;
        HostedTabFactory makeTab;
        std::function<bool()> isSignedIn;
        // The desktop-shell (messaging) interface is in use.
        std::function<bool()> isMessaging;
        // RecordingUploadNavigation::didNavigate.
        std::function<void()> didNavigate;
        // The voice panel re-evaluates which tab gets its card.
        std::function<void()> mainDocumentDidChange;
        // DesktopReloadCoordinator::reset.
        std::function<void()> resetReloadCoordinator;
        // Tears down the web search panel and the voice panel; their owners
        // join with addPanelTearDown().
        std::function<void()> tearDownPanels;
        // The web search panel's theme, while the desktop shell is in use;
        // its owner installs it with setPanelTheme().
        std::function<void(const QString &theme)> applyPanelTheme;
        // The recorder is recording or paused.
        std::function<bool()> isRecorderBusy;
        // A main window exists and is visible.
        std::function<bool()> mainWindowVisible;
        std::function<void(const QString &name, const Metadata &metadata)> track;
        // Each web session's website data; released at tear-down. May be null.
        GenerationWebProfile *profiles = nullptr;
        // Tear-down waits at most this long for the website data to go.
        Duration websiteDataLimit = std::chrono::seconds(10);
        bool appIsActive = true;
        // Follow QGuiApplication's state (off in tests that drive it).
        bool observeApplicationState = false;
        // Install the notification bridge on this centre (none: no bridge).
        NotificationCenter *notifications = nullptr;
    };

    struct PendingActivation {
        QString tabId;
        QString path;
        bool operator==(const PendingActivation &) const = default;
    };

    struct PendingComposerRequest {
        std::optional<QString> view;
        std::optional<QString> initialInput;
        Generation sessionGeneration = 0;
    };

    explicit WebViewTabHost(Dependencies dependencies, QObject *parent = nullptr);
    ~WebViewTabHost() override;

    // Tab set and activation.
    static QString tabId(const QString &path);
    static bool isPinned(const QString &tabId) { return !tabId.startsWith(QLatin1String("thread-")); }

    const std::vector<std::shared_ptr<HostedTab>> &tabs() const { return m_tabs; }
    std::optional<QString> activeTabId() const { return m_activeTabId; }
    std::shared_ptr<HostedTab> activeTab() const;

    std::shared_ptr<HostedTab> activate(const QString &tabId, const QString &path);
    std::optional<PendingActivation> takePendingActivation();
    std::optional<PendingActivation> pendingActivation() const { return m_pendingActivation; }
    std::optional<PendingComposerRequest> pendingComposerRequest() const { return m_pendingComposerRequest; }
    bool deferralWindowClosed() const { return m_deferralWindowClosed; }
    void stopDeferringActivations() override;

    void openComposerOverlay(const std::optional<QString> &view, const std::optional<QString> &initialInput,
                             std::optional<Generation> expectedSessionGeneration = std::nullopt);
    void replayPendingComposerIfAny();
    static bool shouldAcceptComposerRequest(bool signedIn, bool deferralWindowClosed, Generation requestGeneration,
                                            Generation currentGeneration, bool hasActiveTab);

    bool recordAuthenticatedSession(Generation expectedGeneration);
    void recordDesktopPresentation(Generation expectedGeneration);
    bool canReuseAuthenticatedTabs() const override;
    bool hasPresentedDesktopWorkspace() const override;
    const WebViewSessionReadiness &sessionReadiness() const { return m_sessionReadiness; }

    void goBack();
    void goForward();
    void reload();
    void openCommandPalette(const std::optional<QString> &query);
    void openCreateTeam();
    void setUiPref(const QString &key, bool value);

    // Visibility, staleness and interface change.
    bool appIsActive() const { return m_appIsActive; }
    // The application became active or resigned (handled on a later turn).
    void applicationActivityChanged(bool active);
    // A window's occlusion changed; only main windows count.
    void windowOcclusionChanged(const QString &windowIdentifier);
    static bool isMainWindowIdentifier(const QString &identifier);

    void syncDocumentVisibility();
    int containerAttachGeneration() const { return m_containerAttachGeneration; }
    void noteContainerAttached();
    void reloadStaleTabs(WallTime now);
    void resetForInterfaceChange();
    static std::optional<QString> destinationAfterInterfaceChange(const QString &path);
    // Drops every tab and the web session's website data (bounded wait).
    QCoro::Task<void> tearDown() override;
    void applyTheme(const QString &theme);
    // A panel made after the host joins the panels torn down with the tabs'
    // session (after those given at construction).
    void addPanelTearDown(std::function<void()> tearDown);
    // The web search panel's theme (its owner sits above this floor).
    void setPanelTheme(std::function<void(const QString &theme)> apply) { m_deps.applyPanelTheme = std::move(apply); }
    bool hasPendingDesktopCommands() const;
    // What the host calls outside itself, as it now is.
    const Dependencies &dependencies() const { return m_deps; }
    // The required functions left empty ("WebViewTabHost.member"), for the
    // root's check at start.
    QStringList missingDependencies() const;

    WebViewTabHostBridge *bridge() const { return m_bridge.get(); }
    Generation currentGeneration() const;
    bool isSignedIn() const;
    auth::SessionPhase sessionPhase() const;
    bool isMessaging() const;

Q_SIGNALS:
    void tabsChanged();
    void activeTabIdChanged();
    void containerAttachGenerationChanged();
    void sessionReadinessChanged();

private:
    void setActiveTabId(const std::optional<QString> &id);
    void evictUnpinnedTabsIfNeeded(const QString &keepingActive);
    void dropAllTabs();
    void releaseSessionWork();

    Dependencies m_deps;
    std::vector<std::shared_ptr<HostedTab>> m_tabs;
    std::optional<QString> m_activeTabId;
    int m_containerAttachGeneration = 0;
    std::optional<PendingActivation> m_pendingActivation;
    std::optional<PendingComposerRequest> m_pendingComposerRequest;
    WebViewSessionReadiness m_sessionReadiness;
    std::unique_ptr<WebViewTabHostBridge> m_bridge;
    bool m_appIsActive = true;
    bool m_deferralWindowClosed = false;
    TaskGuard m_guard;
};

} // namespace zelm::tabhost

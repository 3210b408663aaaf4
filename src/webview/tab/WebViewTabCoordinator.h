#pragma once

#include "core/Clock.h"
#include "webview/drop/PromiseDropWebView.h"
#include "webview/policy/WebAppOrigin.h"
#include "webview/tab/DesktopDocumentNavigationState.h"
#include "webview/tab/NavigationError.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>

#include <cstdint>
#include <memory>
#include <optional>

class QNetworkRequest;

namespace zelm::webview {

class BlankScreenWatchdog;
class NativePageEvents;
class TabEngineAdapter;
class TabLoads;
class TabNavigationPolicy;
struct TabPageParts;
class UserActivationTracker;

class WebViewTab;

// The web view's delegate for its tab: the navigation callbacks, composed
// with the parts that do each job — the engine adapter (TabEngineAdapter),
// the error mapping (NavigationError), the navigation policy
// (TabNavigationPolicy), loads (TabLoads), the bridge's view of the tab
// (BridgeContext), the resume seam (ResumeSeam), the page's components
// (TabPageParts) and teardown (TabTeardown). Refers to its tab and web view
// weakly. Main thread.
class WebViewTabCoordinator : public QObject {
    Q_OBJECT
public:
    WebViewTabCoordinator(Scheduler &scheduler, const WebAppOrigin &origin);
    ~WebViewTabCoordinator() override;

    void attach(WebViewTab *tab, PromiseDropWebView *webView);

    // Full loads.
    void load(const QUrl &url);
    void performLoad(const QUrl &url);
    void reloadPreservingAuth(const QString &reason);
    // A navigation of this tab was asked for (a load or reload).
    void recordNavigationRequest(NavigationID navigation);
    void prepareForRemoval();

    // Navigation callbacks (the engine adapter below calls them; tests too).
    void didStartProvisionalNavigation(std::optional<NavigationID> navigation);
    void didCommit(std::optional<NavigationID> navigation);
    void didFinish(std::optional<NavigationID> navigation);
    void didFail(std::optional<NavigationID> navigation, const NavigationError &error);
    void didFailProvisionalNavigation(std::optional<NavigationID> navigation, const NavigationError &error);
    void webContentProcessDidTerminate();
    // The engine's question for every navigation; false cancels it.
    bool decideNavigationAction(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame);
    // The engine's question before it makes a new window; false makes none.
    bool decideNewWindow(const QUrl &url, bool userInitiated);

    void publishDesktopWindowState(bool force);
    void refreshRecordingStateBridge();

    // State.
    std::optional<QUrl> lastRequestedURL() const;
    void setLastRequestedURL(const QUrl &url);
    bool hasCommittedContent() const;
    int recoveryAttempt() const;
    std::uint64_t navigationGeneration() const { return m_navigationGeneration; }
    std::optional<WallTime> currentLoadStartedAt() const { return m_currentLoadStartedAt; }
    const DesktopDocumentNavigationState &desktopDocumentNavigation() const { return m_desktopDocumentNavigation; }
    std::optional<QString> pendingFragmentRestore() const;
    void setPendingFragmentRestore(std::optional<QString> fragment);
    std::optional<WallTime> lastReestablishAttempt() const;
    bool isRemoved() const { return m_removed; }
    bool hasObservers() const;
    bool hasRecordingStateDriver() const;
    QString telemetryTabKind() const;

    NativePageEvents &events() const;
    BlankScreenWatchdog &watchdog() const;
    WebViewTab *tab() const { return m_tab.data(); }
    PromiseDropWebView *webView() const { return m_webView.data(); }
    QWebEnginePage *page() const;
    bool usesDesktopShell() const;

    // Script in the main world, fire and forget.
    void evaluate(const QString &script);

private:
    // What a failed navigation leaves behind, shared by both failure
    // callbacks: logged as `event`, reported in `phase`, and a recovery
    // reload (for `reloadReason`) when no page has committed yet.
    void handleNavigationFailure(const NavigationError &error, const char *event, const QString &phase,
                                 const char *reloadReason);
    friend struct TabPageParts;
    friend class BridgeContext;
    friend class ResumeSeam;
    friend class TabLoads;
    friend class TabTeardown;

    void dropFocus();
    // Before a load: a page whose renderer ended is loaded in fresh
    // contents, never in the frame host the renderer left behind.
    void renewContentsIfRendererGone();
    // A document after a renderer restart without its bridge: loaded again
    // in fresh contents.
    void recoverMissingBridge();
    // After a renderer restart: does the loaded document run the scripts?
    void probeInjectedScripts();
    void resendRecordingState();
    QString currentURLText() const;
    void disableContainerScrolling();

    Scheduler &m_scheduler;
    const WebAppOrigin &m_origin;
    QPointer<WebViewTab> m_tab;
    QPointer<PromiseDropWebView> m_webView;
    // The person's input on the web view (owned by the view).
    QPointer<UserActivationTracker> m_activation;
    std::unique_ptr<TabEngineAdapter> m_engine;
    std::unique_ptr<TabNavigationPolicy> m_policy;
    std::unique_ptr<TabLoads> m_loads;
    // Last, so its components go first, while the rest is still there.
    std::unique_ptr<TabPageParts> m_parts;

    std::optional<WallTime> m_currentLoadStartedAt;
    std::uint64_t m_navigationGeneration = 0;
    // The renderer process last named in the log.
    qint64 m_loggedRendererPid = 0;
    DesktopDocumentNavigationState m_desktopDocumentNavigation;
    bool m_removed = false;
};

} // namespace zelm::webview

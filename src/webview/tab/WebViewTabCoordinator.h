#pragma once

#include "core/Clock.h"
#include "webview/drop/PromiseDropWebView.h"
#include "webview/policy/WebAppOrigin.h"
#include "webview/tab/DesktopDocumentNavigationState.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>

#include <cstdint>
#include <memory>
#include <optional>

class QWebEngineLoadingInfo;

namespace zelm::webview {

class BlankScreenWatchdog;
class NativePageEvents;

class WebViewTab;

// A navigation failure as the callbacks see it.
struct NavigationError {
    QString domain;
    qint64 code = 0;
    QString description;
    // The engine's own error identities.
    static constexpr const char *urlErrorDomain = "NSURLErrorDomain";
    static constexpr const char *webKitErrorDomain = "WebKitErrorDomain";
    static constexpr qint64 cancelled = -999;
    static constexpr qint64 interruptedByPolicy = 102;
    bool isPolicyInterruption() const { return domain == QLatin1String(webKitErrorDomain) && code == 102; }
    bool isCancellation() const { return domain == QLatin1String(urlErrorDomain) && code == -999; }
};

// The web view's delegate for its tab: the "callNative" bridge, navigation
// decisions and callbacks, pop-ups and dialogs (through the tab's page),
// resume probing, page observers, the recording-state bridge and the
// blank-screen defences. Refers to its tab and web view weakly. Main thread.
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
    std::optional<QString> pendingFragmentRestore() const { return m_pendingFragmentRestore; }
    void setPendingFragmentRestore(std::optional<QString> fragment) { m_pendingFragmentRestore = std::move(fragment); }
    std::optional<WallTime> lastReestablishAttempt() const { return m_lastReestablishAttempt; }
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
    struct Parts;
    friend struct Parts;
    friend class BridgeContext;
    friend class ResumeSeam;

    void dropFocus();
    void resendRecordingState();

    void connectEngine();
    void engineLoadingChanged(const QWebEngineLoadingInfo &info);
    void engineUrlChanged(const QUrl &url);
    void mainFrameNavigationAccepted(const QUrl &url, QWebEnginePage::NavigationType type);
    NavigationID startRequestedLoad(const QUrl &expectedURL);
    void loadRequest(const QNetworkRequest &request);
    QString currentURLText() const;
    void disableContainerScrolling();

    Scheduler &m_scheduler;
    const WebAppOrigin &m_origin;
    QPointer<WebViewTab> m_tab;
    QPointer<PromiseDropWebView> m_webView;
    std::unique_ptr<Parts> m_parts;

    std::optional<WallTime> m_lastReestablishAttempt;
    std::optional<WallTime> m_currentLoadStartedAt;
    std::uint64_t m_navigationGeneration = 0;
    DesktopDocumentNavigationState m_desktopDocumentNavigation;
    std::optional<QString> m_pendingFragmentRestore;
    bool m_removed = false;

    // Engine adapter: navigation identities and which one is in flight.
    NavigationID m_nextNavigation = 1;
    struct Pending {
        NavigationID id;
        QUrl url;
        bool committed = false;
        bool started = false;
    };
    std::optional<Pending> m_pending;
    // A load this tab asked for, waiting for its first main-frame request.
    std::optional<std::pair<NavigationID, QUrl>> m_requested;
};

} // namespace zelm::webview

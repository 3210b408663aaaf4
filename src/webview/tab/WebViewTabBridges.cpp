#include "webview/tab/WebViewTabBridges.h"

#include "core/Logger.h"

namespace zelm::webview {

namespace {

const Logger logger("webview-bridges");

// `area` completes the sentence, so pass a noun phrase with its article: "the badge" logs "the
// page asked for the badge, which this app does not provide". The text is read as Latin-1, so keep
// it to plain characters.
void bridgeAreaDropped(const char *area)
{
    logger.notice(QStringLiteral("the page asked for %1, which this app does not provide").arg(QLatin1String(area)));
}

// The stand-ins of the areas nobody installed.
struct AbsentRecorder final : RecorderBridge {
    // Idle with 0 seconds and no recovery is a consistent set: the coordinator passes all three on
    // to the page as its recording state.
    BridgeRecorderState state() const override { return BridgeRecorderState::idle; }
    double durationSeconds() const override { return 0.0; }
    bool recoveryAvailable() const override { return false; }
    // The callback is dropped, since the state above is constant and there is no change to
    // announce.
    void observe(QObject *, std::function<void()>) override {}
    void startHeadless() override { bridgeAreaDropped("the recorder"); }
    void togglePause() override { bridgeAreaDropped("the recorder"); }
    void stopAndUpload() override { bridgeAreaDropped("the recorder"); }
    void cancel() override { bridgeAreaDropped("the recorder"); }
    void hideTranscriptOverlay() override { bridgeAreaDropped("the transcript window"); }
};

struct AbsentDictation final : DictationBridge {
    bool available() const override { return false; }
    bool targets(const QObject *) const override { return false; }
    void start(QObject *) override { bridgeAreaDropped("dictation"); }
    // Silent, like `cancel()`: `start()` began nothing, so there is nothing to end and nothing
    // worth a log line.
    void stop() override {}
    void cancel() override {}
};

struct AbsentVoicePanel final : VoicePanelBridge {
    // Claims no message as its own, whatever the body holds, so a caller that asks first does not
    // reach `mainMessage()`.
    bool isMainRequest(const BridgeBody &) const override { return false; }
    void mainMessage(const BridgeBody &) override { bridgeAreaDropped("the voice panel"); }
    void cardPresence(WebViewTab *, const CardPresence &, bool) override {}
    void mainDocumentDidChange() override {}
};

struct AbsentPermissions final : PermissionsBridge {
    // The empty result is the answer that becomes the page's error reply, unlike an empty object,
    // which would count as an answer.
    std::optional<QJsonObject> handle(const QString &) override { return std::nullopt; }
};

struct AbsentNotifications final : NotificationsBridge {
    void send(const QString &, const QString &, const std::optional<QString> &, const std::optional<QString> &,
              const std::optional<QString> &) override
    {
        bridgeAreaDropped("a notification");
    }
    void setBadge(const QString &) override { bridgeAreaDropped("the badge"); }
};

struct AbsentSearchPanel final : SearchPanelBridge {
    void toggle() override { bridgeAreaDropped("the search panel"); }
    // Silent because it only prepares a panel ahead of use; the requests that expect a panel to
    // appear are logged.
    void prewarmAfterReveal() override {}
    void requestContext() override { bridgeAreaDropped("the search panel"); }
    void updateContext(const QString &) override { bridgeAreaDropped("the search panel"); }
    void deliverResult(const QString &) override { bridgeAreaDropped("the search panel"); }
};

struct AbsentQuickLaunch final : QuickLaunchBridge {
    void toggle() override { bridgeAreaDropped("the quick-launch panel"); }
    void startRecordingInPanel() override { bridgeAreaDropped("the quick-launch panel"); }
};

struct AbsentSidebar final : SidebarBridge {
    void applyThreads(const BridgeBody &) override { bridgeAreaDropped("the sidebar"); }
};

struct AbsentWindow final : WindowBridge {
    // Silent, unlike the other window commands: the chrome update is simply ignored.
    void applyChrome(const DesktopChromeUpdate &) override {}
    void updateLaunchAvatar(const QString &, const QString &) override { bridgeAreaDropped("the launch avatar"); }
    void showRecordingRecoveryMenu(QWidget *, const BridgeBody &) override { bridgeAreaDropped("the recordings menu"); }
    void openSettings() override { bridgeAreaDropped("the settings"); }
};

struct AbsentTheme final : ThemeBridge {
    void store(const QString &) override { bridgeAreaDropped("the stored theme"); }
    // With nothing stored, the first finished load leaves the page's own theme alone. `store()`
    // above keeps nothing, so this stays empty after it too.
    std::optional<QString> stored() const override { return std::nullopt; }
};

// A tab without a host stands alone: it is its own active tab.
struct AbsentTabHost final : TabHostBridge {
    // True for whichever tab asks, so with several tabs and no host each one counts as active.
    bool isActive(const WebViewTab *) const override { return true; }
    bool holds(const WebViewTab *) const override { return true; }
    bool canReuseAuthenticatedTabs() const override { return true; }
    void syncDocumentVisibility() override {}
    void recordDesktopPresentation(qint64) override {}
};

struct AbsentDownloads final : DownloadsBridge {
    void start(QWebEngineView *, const QNetworkRequest &, const std::optional<QString> &) override
    {
        bridgeAreaDropped("a download");
    }
};

struct AbsentDiagnostics final : DiagnosticsBridge {
    telemetry::AppLogsResult collectAppLogs(double) const override
    {
        // No logs, and the reason given as text, so the caller can report why instead of sending
        // an empty log.
        return telemetry::AppLogsResult{std::nullopt, QStringLiteral("unavailable")};
    }
};

// The engine's own web view: what a tab gets when nobody shapes its views.
struct EngineWebViews final : TabWebViews {
    PromiseDropWebView *make(const QString &tabId, bool usesDesktopShell, const QUrl &origin,
                             const std::optional<QString> &token) override
    {
        return makeEngineTabWebView(tabId, usesDesktopShell, origin, token);
    }
    bool interfaceIsMessaging() const override { return false; }
};

struct AbsentSession final : TabSession {
    // Agrees with `signedIn()` below; change both together, or a tab would count as signed in
    // without a token.
    std::optional<QString> token() const override { return std::nullopt; }
    bool signedIn() const override { return false; }
};

struct AbsentReloads final : TabReloads {
    // None of the three callbacks is called: the request ends with the log line, and the document
    // stays as it is.
    void requestOptional(QWebEngineView *, const QString &, const QString &, std::function<bool()>,
                         std::function<void(std::optional<QImage>)>, std::function<void(const QString &)>) override
    {
        bridgeAreaDropped("an optional reload");
    }
    // Called at the start of each desktop document navigation, so a log line here would repeat
    // with every load.
    void cancelOptional(QWebEngineView *) override {}
    void recordWebIntent(const QString &, const QString &) override {}
};

struct AbsentNavigation final : TabNavigation {
    void openInBrowser(const QUrl &) override { bridgeAreaDropped("the browser"); }
    void openInDesktopHandler(const QUrl &) override { bridgeAreaDropped("the desktop's link handler"); }
    void webSessionLost(const QString &) override { bridgeAreaDropped("connection recovery"); }
    void requestSignOut() override { bridgeAreaDropped("sign-out"); }
    void recordingUploadDidNavigate() override {}
};

// A free coroutine, so its frame refers to no bridge object and to none of the override's
// arguments. It awaits nothing and is finished at once. The result holds a value, false, which
// differs from an empty optional.
QCoro::Task<std::optional<bool>> probeReadyAtOnce()
{
    co_return std::optional<bool>(false);
}

// An app that cannot say otherwise is active, its recorder idle and ready
// for a probe at once.
struct AbsentResume final : TabResume {
    QString foregroundSessionScript() const override { return QString(); }
    bool isAppActive() const override { return true; }
    bool isRecorderIdle() const override { return true; }
    QCoro::Task<std::optional<bool>> waitForHealthProbeReadiness(ResumeProbeReason, CancellationToken) override
    {
        // Hands on the finished task without being a coroutine itself; the reason and the
        // cancellation token are not needed, as there is no wait to cancel.
        return probeReadyAtOnce();
    }
};

// Stateless: safe to reach from any thread and at any time.
AbsentRecorder absentRecorder;
AbsentDictation absentDictation;
AbsentVoicePanel absentVoicePanel;
AbsentPermissions absentPermissions;
AbsentNotifications absentNotifications;
AbsentSearchPanel absentSearchPanel;
AbsentQuickLaunch absentQuickLaunch;
AbsentSidebar absentSidebar;
AbsentWindow absentWindow;
AbsentTheme absentTheme;
AbsentTabHost absentTabHost;
AbsentDownloads absentDownloads;
AbsentDiagnostics absentDiagnostics;
EngineWebViews engineWebViews;
AbsentSession absentSession;
AbsentReloads absentReloads;
AbsentNavigation absentNavigation;
AbsentResume absentResume;

template <class T>
T *orAbsentBridge(T *given, T &absent)
{
    return given ? given : &absent;
}

// Builds a new table and leaves the given one untouched. A field added to `WebViewTabBridges`
// needs its own line here: without it the entry stays null for every caller, even when an
// implementation was installed.
WebViewTabBridges completedBridges(const WebViewTabBridges &given)
{
    WebViewTabBridges b;
    b.recorder = orAbsentBridge<RecorderBridge>(given.recorder, absentRecorder);
    b.dictation = orAbsentBridge<DictationBridge>(given.dictation, absentDictation);
    b.voicePanel = orAbsentBridge<VoicePanelBridge>(given.voicePanel, absentVoicePanel);
    b.permissions = orAbsentBridge<PermissionsBridge>(given.permissions, absentPermissions);
    b.notifications = orAbsentBridge<NotificationsBridge>(given.notifications, absentNotifications);
    b.searchPanel = orAbsentBridge<SearchPanelBridge>(given.searchPanel, absentSearchPanel);
    b.quickLaunch = orAbsentBridge<QuickLaunchBridge>(given.quickLaunch, absentQuickLaunch);
    b.sidebar = orAbsentBridge<SidebarBridge>(given.sidebar, absentSidebar);
    b.window = orAbsentBridge<WindowBridge>(given.window, absentWindow);
    b.theme = orAbsentBridge<ThemeBridge>(given.theme, absentTheme);
    b.tabHost = orAbsentBridge<TabHostBridge>(given.tabHost, absentTabHost);
    b.downloads = orAbsentBridge<DownloadsBridge>(given.downloads, absentDownloads);
    b.diagnostics = orAbsentBridge<DiagnosticsBridge>(given.diagnostics, absentDiagnostics);
    b.webViews = orAbsentBridge<TabWebViews>(given.webViews, engineWebViews);
    b.session = orAbsentBridge<TabSession>(given.session, absentSession);
    b.reloads = orAbsentBridge<TabReloads>(given.reloads, absentReloads);
    b.navigation = orAbsentBridge<TabNavigation>(given.navigation, absentNavigation);
    b.resume = orAbsentBridge<TabResume>(given.resume, absentResume);
    return b;
}

WebViewTabBridges installedBridges = completedBridges({});

} // namespace

void WebViewTabBridges::install(const WebViewTabBridges &bridges)
{
    installedBridges = completedBridges(bridges);
}

const WebViewTabBridges &WebViewTabBridges::current()
{
    // The reference stays the same across installs while the pointers inside it change, so code
    // that reads an entry at each use follows a later `install()`.
    return installedBridges;
}

} // namespace zelm::webview

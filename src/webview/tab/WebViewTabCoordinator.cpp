#include "webview/tab/WebViewTabCoordinator.h"

#include "webview/engine/WebViewDownloads.h"

#include "auth/websession/WebSessionGeneration.h"
#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "telemetry/Analytics.h"
#include "telemetry/CrashReporter.h"
#include "webview/bridge/CallNativeChannel.h"
#include "webview/bridge/CallNativeDispatcher.h"
#include "webview/bridge/PageScript.h"
#include "webview/drop/PromiseDropWebView.h"
#include "webview/drop/WebViewJavaScriptDialogPresenter.h"
#include "webview/drop/WebViewPopupController.h"
#include "webview/drop/WebViewTabPage.h"
#include "webview/engine/WebViewFactory.h"
#include "webview/page/NativePageEvents.h"
#include "webview/page/PageObservers.h"
#include "webview/page/RecordingStateBridge.h"
#include "webview/page/WebEnginePageFeed.h"
#include "webview/policy/LoggableUrl.h"
#include "webview/policy/NavigationPolicy.h"
#include "webview/policy/ScriptEscaping.h"
#include "webview/resume/ForegroundResumeRelay.h"
#include "webview/resume/ResumeHealthProbe.h"
#include "webview/tab/WebViewTab.h"
#include "webview/tab/WebViewTabServices.h"
#include "webview/watchdog/BlankScreenWatchdog.h"
#include "webview/watchdog/WebEngineRendererWatch.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineSettings>

namespace zelm::webview {

namespace {

const Logger logger("webview-tab");

quint64 sessionGeneration()
{
    return auth::WebSessionGeneration::shared().current();
}

const WebViewTabServices &services()
{
    return WebViewTabServices::current();
}

// Two URLs of one document: equal apart from the fragment.
bool sameDocument(const QUrl &a, const QUrl &b)
{
    return a.adjusted(QUrl::RemoveFragment | QUrl::StripTrailingSlash)
        == b.adjusted(QUrl::RemoveFragment | QUrl::StripTrailingSlash);
}

NavigationError errorOf(const QWebEngineLoadingInfo &info)
{
    NavigationError error;
    error.description = info.errorString();
    error.code = info.errorCode();
    switch (info.errorDomain()) {
    case QWebEngineLoadingInfo::NoErrorDomain:
        error.domain = QStringLiteral("NoErrorDomain");
        break;
    case QWebEngineLoadingInfo::InternalErrorDomain:
        error.domain = QStringLiteral("InternalErrorDomain");
        break;
    case QWebEngineLoadingInfo::ConnectionErrorDomain:
        error.domain = QStringLiteral("ConnectionErrorDomain");
        break;
    case QWebEngineLoadingInfo::CertificateErrorDomain:
        error.domain = QStringLiteral("CertificateErrorDomain");
        break;
    case QWebEngineLoadingInfo::HttpErrorDomain:
        error.domain = QStringLiteral("HttpErrorDomain");
        break;
    case QWebEngineLoadingInfo::FtpErrorDomain:
        error.domain = QStringLiteral("FtpErrorDomain");
        break;
    case QWebEngineLoadingInfo::DnsErrorDomain:
        error.domain = QStringLiteral("DnsErrorDomain");
        break;
    case QWebEngineLoadingInfo::HttpStatusCodeDomain:
        error.domain = QStringLiteral("HttpStatusCodeDomain");
        break;
    default:
        error.domain = QStringLiteral("UnknownErrorDomain");
    }
    return error;
}

NavigationError cancellation()
{
    return {QString::fromLatin1(NavigationError::urlErrorDomain), NavigationError::cancelled,
            QStringLiteral("cancelled")};
}

} // namespace

// The bridge's view of the tab: tab state here, other subsystems' actions
// through the installed services.
class BridgeContext : public CallNativeContext {
public:
    explicit BridgeContext(WebViewTabCoordinator &c) : c(c) {}

    WebViewTabCoordinator &c;
    WebViewTab *tab() const { return c.m_tab.data(); }

    bool tabExists() const override { return tab() != nullptr; }
    QObject *webView() const override { return c.page(); }
    bool usesDesktopShell() const override { return c.usesDesktopShell(); }
    QString tabPath() const override { return tab() ? tab()->path() : QString(); }
    void setCurrentTitle(const QString &title) override
    {
        if (tab())
            tab()->setCurrentTitle(title);
    }
    void runScriptIn(QObject *view, const QString &script) override
    {
        WebEnginePageFeed::evaluate(qobject_cast<QWebEnginePage *>(view), script);
    }
    QCoro::Task<std::optional<QVariant>> evaluateInWebView(QString script) override
    {
        return evaluateInPage(c.page(), std::move(script));
    }

    void repushRecordingState() override
    {
        c.resendRecordingState();
    }
    BridgeRecorderState recorderState() const override { return services().recorderState(); }
    void startHeadlessRecording() override { services().recorderCommand(QStringLiteral("startHeadlessRecording")); }
    void startRecordingInPanel() override { services().recorderCommand(QStringLiteral("startRecordingInPanel")); }
    void togglePause() override { services().recorderCommand(QStringLiteral("togglePause")); }
    void stopAndUpload() override { services().recorderCommand(QStringLiteral("stopAndUpload")); }
    void cancelRecording() override { services().recorderCommand(QStringLiteral("cancelRecording")); }
    void hideTranscriptOverlay() override { services().recorderCommand(QStringLiteral("hideTranscriptOverlay")); }
    void applySidebarThreads(const BridgeBody &body) override
    {
        services().bridgeAction(QStringLiteral("sidebarThreads"), body);
    }
    void startDictation(QObject *view) override { services().startDictation(view); }
    void stopDictation() override { services().stopDictation(); }
    void cancelDictation() override { services().cancelDictation(); }
    void toggleDesktopSearchPanel() override { services().bridgeAction(QStringLiteral("toggleDesktopSearchPanel"), {}); }
    void toggleQuickLaunchPanel() override { services().bridgeAction(QStringLiteral("toggleSpotlightPanel"), {}); }
    void sendNotification(const QString &title, const QString &body, const std::optional<QString> &category,
                          const std::optional<QString> &sessionId,
                          const std::optional<QString> &destinationPath) override
    {
        BridgeBody fields;
        fields.insert(QStringLiteral("title"), title);
        fields.insert(QStringLiteral("body"), body);
        if (category)
            fields.insert(QStringLiteral("category"), *category);
        if (sessionId)
            fields.insert(QStringLiteral("sessionId"), *sessionId);
        if (destinationPath)
            fields.insert(QStringLiteral("destinationPath"), *destinationPath);
        services().bridgeAction(QStringLiteral("sendNotification"), fields);
    }
    void setBadgeFromBridge(const QString &count) override
    {
        BridgeBody fields;
        fields.insert(QStringLiteral("count"), count);
        services().bridgeAction(QStringLiteral("setBadge"), fields);
    }
    void storeAppTheme(const QString &theme) override { services().storeAppTheme(theme); }
    bool effectiveAppearanceIsDark() const override { return WebEnginePageFeed::applicationAppearanceDark(); }
    void setWebViewAppearance(bool) override {}
    void openInBrowser(const QUrl &url) override { services().openInBrowser(url); }
    void startDownload(const QUrl &url, const std::optional<QString> &filename) override
    {
        services().startDownload(c.m_webView.data(), url, filename);
    }
    QJsonObject handlePermissionsAction(const QString &action) override { return services().permissionsAction(action); }
    void appLogWarning(const QString &message) override
    {
        telemetry::Analytics::shared().log(message, telemetry::Analytics::LogLevel::Warn, QStringLiteral("webview"));
    }

    bool tabIsActive() const override { return tab() && services().isActiveTab(tab()); }
    bool tabIsInHost() const override { return tab() && services().tabIsInHost(tab()); }
    bool canReuseAuthenticatedTabs() const override { return services().canReuseAuthenticatedTabs(); }
    bool sessionSignedIn() const override { return services().sessionSignedIn(); }
    qint64 webSessionGeneration() const override { return qint64(sessionGeneration()); }

    bool desktopStartupReady() const override { return tab() && tab()->desktopStartupReady(); }
    bool desktopDocumentCommitted() const override { return tab() && tab()->desktopDocumentCommitted(); }
    qint64 desktopDocumentGeneration() const override { return tab() ? tab()->desktopDocumentGeneration() : 0; }
    void revealDesktopStartup() override
    {
        if (WebViewTab *t = tab()) {
            t->setDesktopRecoverySnapshot(nullptr);
            t->setDesktopRecoveryShowsProgress(false);
            t->setDesktopStartupReady(true);
            t->setDesktopStartupFailed(false);
            t->setDesktopHasUsableContent(true);
        }
    }
    void recordDesktopPresentation(qint64 expectedSessionGeneration) override
    {
        BridgeBody fields;
        fields.insert(QStringLiteral("sessionGeneration"), QString::number(expectedSessionGeneration));
        services().bridgeAction(QStringLiteral("recordDesktopPresentation"), fields);
    }
    std::optional<CardPresence> voiceCardPresence() const override
    {
        return tab() ? tab()->desktopVoiceCardPresence() : std::nullopt;
    }
    void setVoiceCardPresence(const std::optional<CardPresence> &presence) override
    {
        if (tab())
            tab()->setDesktopVoiceCardPresence(presence);
    }
    std::optional<CardPresence> pendingVoiceCardPresence() const override
    {
        return tab() ? tab()->desktopPendingVoiceCardPresence() : std::nullopt;
    }
    void setPendingVoiceCardPresence(const std::optional<CardPresence> &presence) override
    {
        if (tab())
            tab()->setDesktopPendingVoiceCardPresence(presence);
    }
    qint64 nextVoicePresenceSequence() override
    {
        if (!tab())
            return 0;
        tab()->setDesktopVoicePresenceSequence(tab()->desktopVoicePresenceSequence() + 1);
        return tab()->desktopVoicePresenceSequence();
    }
    qint64 voicePresenceSequence() const override { return tab() ? tab()->desktopVoicePresenceSequence() : 0; }

    void recordWebIntent(const QString &documentID, const QString &reason) override
    {
        services().recordWebIntent(documentID, reason);
    }
    void requestDeploymentReload(const QString &documentID) override
    {
        if (tab())
            tab()->requestOptionalReload(QStringLiteral("deployment_update"), documentID);
    }
    void updateLaunchAvatar(const QString &url, const QString &accent) override
    {
        BridgeBody fields;
        fields.insert(QStringLiteral("url"), url);
        fields.insert(QStringLiteral("accent"), accent);
        services().bridgeAction(QStringLiteral("desktopLaunchAvatar"), fields);
    }
    void prewarmSearchPanelAfterReveal() override { services().bridgeAction(QStringLiteral("prewarmSearchPanel"), {}); }
    void requestSearchContext() override { services().bridgeAction(QStringLiteral("requestSearchContext"), {}); }
    void updateSearchContext(const QString &json) override
    {
        BridgeBody fields;
        fields.insert(QStringLiteral("json"), json);
        services().bridgeAction(QStringLiteral("updateSearchContext"), fields);
    }
    void deliverSearchResult(const QString &json) override
    {
        BridgeBody fields;
        fields.insert(QStringLiteral("json"), json);
        services().bridgeAction(QStringLiteral("deliverSearchResult"), fields);
    }
    void publishDesktopWindowState(bool force) override { c.publishDesktopWindowState(force); }
    void goBack() override
    {
        if (tab())
            tab()->goBack();
    }
    void goForward() override
    {
        if (tab())
            tab()->goForward();
    }
    void showRecordingRecoveryMenu(const BridgeBody &anchor) override
    {
        services().bridgeAction(QStringLiteral("desktopRecordingRecovery"), anchor);
    }
    void openDesktopSettings() override { services().bridgeAction(QStringLiteral("desktopControls"), {}); }
    QSizeF webViewBounds() const override { return c.m_webView ? QSizeF(c.m_webView->size()) : QSizeF(); }
    void applyDesktopChrome(const DesktopChromeUpdate &update) override
    {
        if (c.m_webView) {
            c.m_webView->setDesktopDragRegions(update.dragRegions);
            c.m_webView->setDesktopToolbarCenterY(update.toolbarCenterY);
        }
        services().applyDesktopChrome(update);
    }
    bool isVoicePanelMainRequest(const BridgeBody &body) const override
    {
        return services().isVoicePanelMainRequest(body);
    }
    void handleVoicePanelMainMessage(const BridgeBody &body) override { services().voicePanelMainMessage(body); }
    void voiceMainDocumentDidChange() override { services().voicePanelMainDocumentDidChange(); }
    void receiveVoiceCardPresence(const CardPresence &presence, bool present) override
    {
        services().voiceCardPresence(presence, present);
    }
};

// The resume work's view of the tab and the application.
class ResumeSeam : public ResumePage, public ResumeEnvironment {
public:
    explicit ResumeSeam(WebViewTabCoordinator &c) : c(c) {}
    WebViewTabCoordinator &c;

    bool hasWebView() const override { return c.page() != nullptr; }
    void evaluateJavaScript(const QString &script, std::function<void(const webview::ScriptResult &)> done) override
    {
        WebEnginePageFeed::evaluate(c.page(), script, [done = std::move(done)](std::optional<QVariant> value) {
            webview::ScriptResult result;
            if (value)
                result.value = *value;
            else
                result.error = QStringLiteral("script failed");
            done(result);
        });
    }
    QUrl url() const override { return c.page() ? c.page()->url() : QUrl(); }
    bool isLoading() const override { return c.m_tab && c.m_tab->isLoadingDocument(); }
    bool hasCommittedContent() const override { return c.hasCommittedContent(); }
    std::optional<WallTime> currentLoadStartedAt() const override { return c.m_currentLoadStartedAt; }
    std::uint64_t navigationGeneration() const override { return c.m_navigationGeneration; }
    bool usesDesktopShell() const override { return c.usesDesktopShell(); }
    QString telemetryTabKind() const override { return c.telemetryTabKind(); }
    void reloadPreservingAuth(const QString &reason) override { c.reloadPreservingAuth(reason); }

    bool isAppActive() const override { return services().isAppActive(); }
    bool isRecorderIdle() const override { return services().isRecorderIdle(); }
    std::uint64_t webSessionGeneration() const override { return sessionGeneration(); }
    QCoro::Task<std::optional<bool>> waitForResumeHealthProbeReadiness(ResumeProbeReason, CancellationToken) override
    {
        co_return std::optional<bool>(false);
    }
    QString foregroundSessionScript() const override { return services().foregroundSessionScript(); }
    void logWebViewRecord(const QString &message, const Metadata &metadata) override
    {
        telemetry::Analytics::shared().log(message, telemetry::Analytics::LogLevel::Info, QStringLiteral("webview"),
                                           metadata);
    }
};

// The seams each component sees of this coordinator, and the components.
struct WebViewTabCoordinator::Parts : NativePageEventsHost,
                                      PageObserversHost,
                                      RecordingStateBridgeHost,
                                      WatchdogTab {
    explicit Parts(WebViewTabCoordinator &c) : c(c) {}

    WebViewTabCoordinator &c;
    WebViewTab *tab() const { return c.m_tab.data(); }
    QWebEnginePage *page() const { return c.page(); }

    // Shared by the seams.
    bool hasWebView() const override { return c.m_webView && page(); }
    bool usesDesktopShell() const override { return c.usesDesktopShell(); }
    QString tabPath() const override { return tab() ? tab()->path() : QString(); }
    bool desktopDocumentCommitted() const override { return tab() && tab()->desktopDocumentCommitted(); }
    void evaluate(const QString &script) override { c.evaluate(script); }
    void publishDesktopWindowState(bool force) override { c.publishDesktopWindowState(force); }

    // NativePageEventsHost.
    std::optional<QUrl> pageUrl() const override
    {
        if (!page() || page()->url().isEmpty())
            return std::nullopt;
        return page()->url();
    }
    void evaluate(const QString &script, ScriptResult done) override
    {
        WebEnginePageFeed::evaluate(page(), script, std::move(done));
    }
    std::optional<QUrl> desktopNavigationTarget() const override
    {
        return tab() ? tab()->desktopNavigationTarget() : std::nullopt;
    }
    void cancelDesktopNavigation() override
    {
        if (tab())
            tab()->cancelDesktopNavigation();
    }
    bool signedIn() const override { return services().sessionSignedIn(); }
    std::uint64_t webSessionGeneration() const override { return sessionGeneration(); }
    bool canGoBack() const override { return page() && page()->history()->canGoBack(); }
    bool canGoForward() const override { return page() && page()->history()->canGoForward(); }
    std::optional<bool> windowFullScreen() const override
    {
        if (!c.m_webView || !c.m_webView->window() || c.m_webView->window() == c.m_webView.data())
            return std::nullopt;
        return c.m_webView->window()->isFullScreen();
    }
    bool applicationAppearanceDark() const override { return WebEnginePageFeed::applicationAppearanceDark(); }
    void setWebViewAppearanceDark(bool) override
    {
        // Qt 6.4 has no per-view colour scheme; the page follows the theme
        // scripts.
    }

    // PageObserversHost.
    bool hasTab() const override { return tab() != nullptr; }
    bool pageCanGoBack() const override { return canGoBack(); }
    bool pageCanGoForward() const override { return canGoForward(); }
    void setTabPath(const QString &path) override
    {
        if (tab())
            tab()->setPath(path);
    }
    bool tabCanGoBack() const override { return tab() && tab()->canGoBack(); }
    void setTabCanGoBack(bool value) override
    {
        if (tab())
            tab()->setCanGoBack(value);
    }
    bool tabCanGoForward() const override { return tab() && tab()->canGoForward(); }
    void setTabCanGoForward(bool value) override
    {
        if (tab())
            tab()->setCanGoForward(value);
    }
    void setLastRequestedURL(const QUrl &url) override { c.setLastRequestedURL(url); }
    void desktopRouteDidChange(const QUrl &url) override
    {
        if (tab())
            tab()->desktopRouteDidChange(url);
    }
    std::optional<QString> appTheme() const override { return services().appTheme(); }

    // RecordingStateBridgeHost.
    bool hasWebViewAndTab() const override { return hasWebView() && tab(); }
    bool isActiveTab() const override { return tab() && services().isActiveTab(tab()); }
    bool windowVisible() const override
    {
        return c.m_webView && c.m_webView->isVisible() && !c.m_webView->window()->isMinimized();
    }

    // WatchdogTab.
    QUrl url() const override { return page() ? page()->url() : QUrl(); }
    std::optional<QString> tabIdentifier() const override
    {
        return tab() ? std::optional<QString>(tab()->id()) : std::nullopt;
    }
    void performLoad(const QUrl &url) override { c.performLoad(url); }
    void reloadPreservingAuth(const QString &reason) override { c.reloadPreservingAuth(reason); }
    void setLoadingDocument(bool loading) override
    {
        if (tab())
            tab()->setLoadingDocument(loading);
    }
    void resetDesktopDocumentAfterTermination() override
    {
        c.m_desktopDocumentNavigation.invalidate();
        if (WebViewTab *t = tab()) {
            t->setDesktopRecoveryShowsProgress(false);
            t->setDesktopStartupReady(false);
            t->setDesktopStartupFailed(false);
            t->setDesktopDocumentCommitted(false);
            t->incrementDesktopDocumentGeneration();
            t->setDesktopHasUsableContent(false);
        }
        c.dropFocus();
        services().cancelOptionalReload(c.m_webView.data());
    }
    void finishBootstrapTelemetry(const QString &outcome) override
    {
        if (tab())
            if (auto record = tab()->bootstrapTelemetry(); record && !record->isFinished())
                record->finish(outcome);
    }
    void logWebViewRecord(const QString &message, telemetry::Analytics::LogLevel level,
                          const Metadata &metadata) override
    {
        telemetry::Analytics::shared().log(message, level, QStringLiteral("webview"), metadata);
    }

    std::unique_ptr<NativePageEvents> events;
    std::unique_ptr<PageObservers> observers;
    std::unique_ptr<WebEnginePageFeed> feed;
    std::unique_ptr<RecordingStateBridge> recording;
    std::unique_ptr<BlankScreenWatchdog> watchdog;
    std::unique_ptr<WebEngineRendererWatch> rendererWatch;
    std::unique_ptr<BridgeContext> bridgeContext;
    std::unique_ptr<CallNativeDispatcher> dispatcher;
    std::unique_ptr<CallNativeChannel> channel;
    std::unique_ptr<WebViewPopupControllers> popups;
    std::unique_ptr<ResumeSeam> resumeSeam;
    std::unique_ptr<ForegroundResumeRelay> resumeRelay;
    std::unique_ptr<ResumeHealthProbe> healthProbe;
};

WebViewTabCoordinator::WebViewTabCoordinator(Scheduler &scheduler, const WebAppOrigin &origin)
    : m_scheduler(scheduler), m_origin(origin), m_parts(std::make_unique<Parts>(*this))
{
    m_parts->events = std::make_unique<NativePageEvents>(*m_parts, m_origin, m_scheduler);
    m_parts->watchdog = std::make_unique<BlankScreenWatchdog>(*m_parts, m_scheduler, telemetry::CrashReporter::shared());
}

WebViewTabCoordinator::~WebViewTabCoordinator()
{
    // A dictation into this web view ends with it.
    if (m_webView && services().dictationTargets(m_webView.data()))
        services().cancelDictation();
    // Components that hold the page go before the rest.
    m_parts->channel.reset();
    m_parts->dispatcher.reset();
    m_parts->feed.reset();
    m_parts->rendererWatch.reset();
    m_parts->healthProbe.reset();
    m_parts->resumeRelay.reset();
    m_parts->recording.reset();
    m_parts->popups.reset();
}

QWebEnginePage *WebViewTabCoordinator::page() const
{
    return m_webView ? m_webView->page() : nullptr;
}

bool WebViewTabCoordinator::usesDesktopShell() const
{
    return m_tab && m_tab->usesDesktopShell();
}

NativePageEvents &WebViewTabCoordinator::events() const
{
    return *m_parts->events;
}

BlankScreenWatchdog &WebViewTabCoordinator::watchdog() const
{
    return *m_parts->watchdog;
}

std::optional<QUrl> WebViewTabCoordinator::lastRequestedURL() const
{
    const QUrl &url = m_parts->watchdog->lastRequestedURL();
    return url.isEmpty() ? std::nullopt : std::optional<QUrl>(url);
}

void WebViewTabCoordinator::setLastRequestedURL(const QUrl &url)
{
    m_parts->watchdog->setLastRequestedURL(url);
}

bool WebViewTabCoordinator::hasCommittedContent() const
{
    return m_parts->watchdog->hasCommittedContent();
}

int WebViewTabCoordinator::recoveryAttempt() const
{
    return m_parts->watchdog->recoveryAttempt();
}

bool WebViewTabCoordinator::hasObservers() const
{
    return m_parts->observers && m_parts->observers->hasURLObserver();
}

bool WebViewTabCoordinator::hasRecordingStateDriver() const
{
    return m_parts->recording && m_parts->recording->driver();
}

QString WebViewTabCoordinator::telemetryTabKind() const
{
    return m_parts->watchdog->telemetryTabKind();
}

void WebViewTabCoordinator::evaluate(const QString &script)
{
    WebEnginePageFeed::evaluate(page(), script);
}

void WebViewTabCoordinator::attach(WebViewTab *tab, PromiseDropWebView *webView)
{
    m_tab = tab;
    m_webView = webView;
    QWebEnginePage *p = page();
    if (p) {
        // Errors are never shown: a failed load leaves the last document (or
        // nothing) and the blank-screen defences take over.
        p->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        auto dialogs = std::make_shared<WebViewJavaScriptDialogPresenter>();
        m_parts->popups = std::make_unique<WebViewPopupControllers>(p->profile(), dialogs);
        if (auto *tabPage = qobject_cast<WebViewTabPage *>(p)) {
            tabPage->setDialogs(dialogs);
            QPointer<WebViewPopupControllers> popups = m_parts->popups.get();
            QPointer<PromiseDropWebView> view = webView;
            tabPage->setPopupFactory([popups, view]() -> QWebEnginePage * {
                return popups ? popups->createPopup(view ? view->window() : nullptr) : nullptr;
            });
            // A pop-up's download (an attachment opened in a new window) is
            // the tab's: asked on the tab's window, and the pop-up goes.
            if (QPointer<WebViewDownloads> downloads =
                    webView->findChild<WebViewDownloads *>(QString(), Qt::FindDirectChildrenOnly)) {
                downloads->setPopupHandOff([popups](QWebEngineDownloadRequest *download) {
                    return popups && popups->handOffDownload(download);
                });
                popups->setDownloadHandler([downloads](QWebEngineDownloadRequest *download) {
                    if (downloads)
                        downloads->handle(download);
                });
            }
        }
        if (auto *tabPage = qobject_cast<WebViewTabPage *>(p))
            tabPage->setNavigationRequestHook([this](const QUrl &url, QWebEnginePage::NavigationType type,
                                                     bool isMainFrame) {
                return decideNavigationAction(url, type, isMainFrame);
            });
        m_parts->bridgeContext = std::make_unique<BridgeContext>(*this);
        m_parts->dispatcher = std::make_unique<CallNativeDispatcher>(
            *m_parts->bridgeContext, m_origin, NotificationCenter::defaultCenter(),
            services().collectAppLogs);
        QPointer<CallNativeDispatcher> dispatcher = m_parts->dispatcher.get();
        QPointer<WebViewTab> weakTab = tab;
        m_parts->channel = std::make_unique<CallNativeChannel>(
            p, [weakTab] { return weakTab ? weakTab->desktopDocumentGeneration() : qint64(-1); },
            [dispatcher](const CallNativeMessage &message) {
                if (dispatcher)
                    dispatcher->receive(message);
            });
        m_parts->rendererWatch = std::make_unique<WebEngineRendererWatch>(*p, [this] { webContentProcessDidTerminate(); });
        connectEngine();
    }
    m_parts->observers = std::make_unique<PageObservers>(*m_parts, m_origin, m_scheduler);
    if (p)
        m_parts->feed = std::make_unique<WebEnginePageFeed>(p, *m_parts->observers);
    RecordingStateSource source;
    source.state = [] {
        switch (services().recorderState()) {
        case BridgeRecorderState::recording:
            return RecordingStateBridgeDriver::State::recording;
        case BridgeRecorderState::paused:
            return RecordingStateBridgeDriver::State::paused;
        default:
            return RecordingStateBridgeDriver::State::idle;
        }
    };
    source.durationSeconds = [] { return 0.0; };
    source.recoveryAvailable = [] { return false; };
    m_parts->recording = std::make_unique<RecordingStateBridge>(*m_parts, source, m_scheduler);

    m_parts->resumeSeam = std::make_unique<ResumeSeam>(*this);
    m_parts->resumeRelay = std::make_unique<ForegroundResumeRelay>(*m_parts->resumeSeam, *m_parts->resumeSeam);
    m_parts->healthProbe = std::make_unique<ResumeHealthProbe>(*m_parts->resumeSeam, *m_parts->resumeSeam, m_scheduler);
    m_parts->resumeRelay->installForegroundResumeObserver();
    m_parts->resumeRelay->installNativeForegroundSessionObserver();
    m_parts->healthProbe->installResumeHealthProbeObserver();
    m_parts->watchdog->installNetworkReachableObserver();
}

void WebViewTabCoordinator::connectEngine()
{
    QWebEnginePage *p = page();
    connect(p, &QWebEnginePage::loadingChanged, this, &WebViewTabCoordinator::engineLoadingChanged);
    connect(p, &QWebEnginePage::urlChanged, this, &WebViewTabCoordinator::engineUrlChanged);
}

NavigationID WebViewTabCoordinator::startRequestedLoad(const QUrl &expectedURL)
{
    const NavigationID id = m_nextNavigation++;
    m_requested = std::make_pair(id, expectedURL);
    return id;
}

void WebViewTabCoordinator::loadRequest(const QNetworkRequest &request)
{
    QWebEnginePage *p = page();
    if (!p)
        return;
    const NavigationID id = startRequestedLoad(request.url());
    p->load(engineRequest(request));
    recordNavigationRequest(id);
}

void WebViewTabCoordinator::load(const QUrl &url)
{
    setLastRequestedURL(url);
    m_parts->watchdog->noteExplicitLoad();
    m_pendingFragmentRestore.reset();
    performLoad(url);
}

void WebViewTabCoordinator::performLoad(const QUrl &url)
{
    if (!page())
        return;
    if (usesDesktopShell() && m_tab) {
        m_tab->setDesktopDocumentCommitted(false);
        m_tab->incrementDesktopDocumentGeneration();
    }
    loadRequest(m_tab ? m_tab->authenticatedRequest(url)
                      : m_origin.authenticatedRequest(url, services().sessionToken()));
}

void WebViewTabCoordinator::recordNavigationRequest(NavigationID navigation)
{
    if (m_tab)
        m_tab->setHasCompletedDocumentLoad(false);
    if (usesDesktopShell())
        m_desktopDocumentNavigation.requested(navigation);
}

void WebViewTabCoordinator::reloadPreservingAuth(const QString &reason)
{
    QWebEnginePage *p = page();
    if (!p)
        return;
    WebViewTab *tab = m_tab.data();
    if (tab && reason != QLatin1String("deployment_update") && reason != QLatin1String("bundle_age")
        && tab->desktopRecoverySnapshot())
        tab->setDesktopRecoverySnapshot(nullptr);
    logger.notice(QStringLiteral("Native document reload reason=%1 session=%2").arg(reason).arg(sessionGeneration()));
    if (tab) {
        tab->cancelDesktopNavigation();
        m_parts->events->cancelDesktopComposerDelivery();
        tab->setDesktopDocumentCommitted(false);
        tab->incrementDesktopDocumentGeneration();
    }
    const std::optional<qint64> document = tab ? std::optional<qint64>(tab->desktopDocumentGeneration()) : std::nullopt;
    const quint64 session = sessionGeneration();
    const std::optional<QUrl> current = p->url().isEmpty() ? std::nullopt : std::optional<QUrl>(p->url());
    const auto strategy = WebViewTab::reloadStrategy(current, lastRequestedURL(), hasCommittedContent());
    auto reloadRequest = [this](const QUrl &url) {
        return m_tab ? m_tab->authenticatedReloadRequest(url)
                     : m_origin.authenticatedReloadRequest(url, services().sessionToken());
    };
    using Kind = WebViewTab::ReloadStrategy::Kind;
    switch (strategy.kind) {
    case Kind::replaceCurrent:
        loadRequest(reloadRequest(strategy.url));
        break;
    case Kind::recoverLastRequested:
        performLoad(strategy.url);
        break;
    case Kind::plainReload: {
        const NavigationID id = startRequestedLoad(p->url());
        p->triggerAction(QWebEnginePage::Reload);
        recordNavigationRequest(id);
        break;
    }
    case Kind::replaceCurrentStrippingFragment: {
        QPointer<WebViewTabCoordinator> self = this;
        const QUrl before = *current;
        WebEnginePageFeed::evaluate(
            p, QStringLiteral("history.replaceState(history.state, '', location.pathname + location.search); true"),
            [self, strategy, before, document, session, reloadRequest](std::optional<QVariant> result) {
                if (!self || !self->page())
                    return;
                if (self->m_tab && self->m_tab->usesDesktopShell()
                    && (self->m_tab->desktopDocumentGeneration() != document || sessionGeneration() != session))
                    return;
                // "true" after the call: only a failure gives none.
                if (!result) {
                    self->loadRequest(reloadRequest(before));
                    return;
                }
                self->m_pendingFragmentRestore = strategy.fragment;
                self->loadRequest(reloadRequest(strategy.url));
            });
        break;
    }
    }
}

void WebViewTabCoordinator::dropFocus()
{
    QWidget *focus = QApplication::focusWidget();
    if (focus && m_webView && (focus == m_webView.data() || m_webView->isAncestorOf(focus)))
        focus->clearFocus();
}

QString WebViewTabCoordinator::currentURLText() const
{
    QWebEnginePage *p = page();
    if (!p || p->url().isEmpty())
        return QStringLiteral("unknown");
    return loggableURL(p->url());
}

void WebViewTabCoordinator::didStartProvisionalNavigation(std::optional<NavigationID> navigation)
{
    WebViewTab *tab = m_tab.data();
    if (usesDesktopShell()) {
        if (!navigation || !m_desktopDocumentNavigation.began(*navigation))
            return;
        services().cancelOptionalReload(m_webView.data());
        tab->setDesktopRecoveryShowsProgress(false);
        tab->setDesktopStartupReady(false);
        tab->setDesktopStartupFailed(false);
        tab->setDesktopDocumentCommitted(false);
        tab->incrementDesktopDocumentGeneration();
    }
    logger.notice(QStringLiteral("didStartProvisionalNavigation — url: %1").arg(currentURLText()));
    if (tab) {
        tab->setHasCompletedDocumentLoad(false);
        tab->setLoadingDocument(true);
    }
    ++m_navigationGeneration;
    m_currentLoadStartedAt = m_scheduler.wallNow();
    m_parts->watchdog->armBlankWatchdog();
}

void WebViewTabCoordinator::didCommit(std::optional<NavigationID> navigation)
{
    WebViewTab *tab = m_tab.data();
    if (usesDesktopShell()) {
        if (!navigation || !m_desktopDocumentNavigation.completed(*navigation))
            return;
        tab->setDesktopHasUsableContent(false);
        dropFocus();
        if (m_webView)
            m_webView->setDesktopDragRegions({});
        m_parts->events->clearDesktopWindowState();
        tab->setDesktopDocumentCommitted(true);
        if (page() && !page()->url().isEmpty() && m_origin.sameOriginAsWebApp(page()->url()))
            setLastRequestedURL(page()->url());
    }
    logger.notice(QStringLiteral("didCommit — url: %1").arg(currentURLText()));
    m_parts->watchdog->setHasCommittedContent(true);
    if (tab)
        tab->setLoadingDocument(false);
    m_parts->watchdog->cancelBlankWatchdog();
    m_parts->events->invalidatePushedDocumentVisibility();
    services().syncDocumentVisibility();
}

void WebViewTabCoordinator::didFinish(std::optional<NavigationID>)
{
    WebViewTab *tab = m_tab.data();
    if (tab) {
        tab->setHasCompletedDocumentLoad(true);
        if (auto record = tab->bootstrapTelemetry(); record && !record->isFinished())
            record->finish(QStringLiteral("ready"));
    }
    logger.notice(QStringLiteral("didFinish — url: %1").arg(currentURLText()));
    m_parts->watchdog->setHasCommittedContent(true);
    if (tab) {
        tab->setLoadingDocument(false);
        tab->setLastFullLoadAt(m_scheduler.wallNow());
    }
    m_currentLoadStartedAt.reset();
    m_parts->watchdog->noteLoadFinished();
    if (m_parts->observers) {
        if (!m_parts->observers->hasURLObserver())
            m_parts->observers->setupURLObserver();
        if (!m_parts->observers->hasNavigationStateObservers())
            m_parts->observers->setupNavigationStateObservers();
        if (!m_parts->observers->hasAppearanceObserver())
            m_parts->observers->setupAppearanceObserver();
    }
    if (m_parts->recording)
        m_parts->recording->setupRecordingStateBridge();
    if (m_pendingFragmentRestore) {
        const QString fragment = *std::exchange(m_pendingFragmentRestore, std::nullopt);
        evaluate(QStringLiteral("location.replace(") + jsStringLiteral(QStringLiteral("#") + fragment)
                 + QStringLiteral(")"));
    }
    disableContainerScrolling();
}

void WebViewTabCoordinator::disableContainerScrolling()
{
    // Scroll containers around the page (none in the usual view tree) show
    // no scroll bars; the page scrolls itself.
    if (!m_webView)
        return;
    for (auto *area : m_webView->findChildren<QAbstractScrollArea *>()) {
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
}

namespace {

void reportNavigationError(const NavigationError &error, const QString &phase, const QString &url)
{
    QVariantMap extras;
    extras.insert(QStringLiteral("phase"), phase);
    extras.insert(QStringLiteral("url"), url);
    telemetry::CrashReporter::shared().captureError(
        QStringLiteral("%1/%2 %3").arg(error.domain).arg(error.code).arg(error.description),
        {{QStringLiteral("subsystem"), QStringLiteral("webview")}}, extras);
}

} // namespace

void WebViewTabCoordinator::didFail(std::optional<NavigationID>, const NavigationError &error)
{
    WebViewTab *tab = m_tab.data();
    if (tab)
        tab->setLoadingDocument(false);
    if (error.isPolicyInterruption())
        return;
    if (error.isCancellation() && hasCommittedContent())
        return;
    const QString url = currentURLText();
    logger.error(QStringLiteral("didFail — url: %1, error: %2/%3 %4").arg(url, error.domain).arg(error.code).arg(error.description));
    reportNavigationError(error, QStringLiteral("navigation"), url);
    if (hasCommittedContent()) {
        if (tab)
            if (auto record = tab->bootstrapTelemetry(); record && !record->isFinished())
                record->finish(QStringLiteral("failed"));
        return;
    }
    m_parts->watchdog->scheduleRecoveryReload(QStringLiteral("didFail %1/%2").arg(error.domain).arg(error.code));
}

void WebViewTabCoordinator::didFailProvisionalNavigation(std::optional<NavigationID> navigation,
                                                         const NavigationError &error)
{
    WebViewTab *tab = m_tab.data();
    if (usesDesktopShell()) {
        if (!navigation || !m_desktopDocumentNavigation.completed(*navigation))
            return;
        if ((error.isPolicyInterruption() || error.isCancellation()) && tab->desktopHasUsableContent()) {
            tab->setDesktopRecoverySnapshot(nullptr);
            tab->setDesktopRecoveryShowsProgress(false);
            tab->setDesktopStartupReady(true);
            tab->setDesktopStartupFailed(false);
            tab->setDesktopDocumentCommitted(true);
            m_currentLoadStartedAt.reset();
            m_parts->watchdog->cancelBlankWatchdog();
        }
    }
    if (tab)
        tab->setLoadingDocument(false);
    if (error.isPolicyInterruption())
        return;
    if (error.isCancellation() && hasCommittedContent())
        return;
    const QString url = currentURLText();
    logger.error(QStringLiteral("didFailProvisionalNavigation — url: %1, error: %2/%3 %4")
                     .arg(url, error.domain)
                     .arg(error.code)
                     .arg(error.description));
    reportNavigationError(error, QStringLiteral("provisional_navigation"), url);
    if (hasCommittedContent()) {
        if (tab)
            if (auto record = tab->bootstrapTelemetry(); record && !record->isFinished())
                record->finish(QStringLiteral("failed"));
        return;
    }
    m_parts->watchdog->scheduleRecoveryReload(
        QStringLiteral("provisional nav failed %1/%2").arg(error.domain).arg(error.code));
}

void WebViewTabCoordinator::webContentProcessDidTerminate()
{
    // The engine forgets the navigation in flight with its renderer.
    m_pending.reset();
    m_parts->watchdog->webContentProcessDidTerminate();
}

bool WebViewTabCoordinator::decideNavigationAction(const QUrl &url, QWebEnginePage::NavigationType type,
                                                   bool isMainFrame)
{
    if (m_removed)
        return true;
    NavigationActionRequest request;
    if (!url.isEmpty())
        request.url = url;
    request.isLinkActivation = type == QWebEnginePage::NavigationTypeLinkClicked;
    const WallTime now = m_scheduler.wallNow();
    const auto decision = webview::decideNavigationAction(m_origin, request, m_lastReestablishAttempt, now);
    switch (decision.followUp) {
    case NavigationFollowUp::none:
        break;
    case NavigationFollowUp::openInBrowser:
        if (isBrowserOpenable(url)) {
            m_scheduler.schedule(Duration::zero(), [url] { services().openInBrowser(url); });
        }
        break;
    case NavigationFollowUp::requestSignOut:
        m_scheduler.schedule(Duration::zero(), [] { services().requestSignOut(); });
        break;
    case NavigationFollowUp::reestablishWebSession: {
        m_lastReestablishAttempt = now;
        const QString route = m_tab ? m_tab->path() : QStringLiteral("/");
        m_scheduler.schedule(Duration::zero(), [route] { services().webSessionLost(route); });
        break;
    }
    }
    if (decision.policy == NavigationActionPolicy::cancel)
        return false;
    if (isMainFrame && decision.policy == NavigationActionPolicy::allow)
        mainFrameNavigationAccepted(url, type);
    return true;
}

void WebViewTabCoordinator::mainFrameNavigationAccepted(const QUrl &url, QWebEnginePage::NavigationType type)
{
    if (type == QWebEnginePage::NavigationTypeRedirect && m_pending) {
        m_pending->url = url;
        return;
    }
    QWebEnginePage *p = page();
    // A fragment change inside the current document is no new document.
    if (p && !p->url().isEmpty() && sameDocument(url, p->url()) && url.hasFragment()
        && url.fragment() != p->url().fragment() && type == QWebEnginePage::NavigationTypeLinkClicked)
        return;
    NavigationID id = 0;
    if (m_requested && (type == QWebEnginePage::NavigationTypeTyped || type == QWebEnginePage::NavigationTypeReload
                        || type == QWebEnginePage::NavigationTypeOther)) {
        id = m_requested->first;
        m_requested.reset();
    } else {
        id = m_nextNavigation++;
    }
    // A navigation still in flight is replaced: it ends as cancelled.
    if (m_pending) {
        const Pending old = *m_pending;
        m_pending.reset();
        if (old.committed)
            didFail(old.id, cancellation());
        else
            didFailProvisionalNavigation(old.id, cancellation());
    }
    m_pending = Pending{id, url, false, true};
    didStartProvisionalNavigation(id);
}

void WebViewTabCoordinator::engineUrlChanged(const QUrl &url)
{
    if (!m_pending || m_pending->committed || !sameDocument(url, m_pending->url))
        return;
    m_pending->committed = true;
    didCommit(m_pending->id);
}

void WebViewTabCoordinator::engineLoadingChanged(const QWebEngineLoadingInfo &info)
{
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        return;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
    case QWebEngineLoadingInfo::LoadFailedStatus:
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        break;
    }
    if (!m_pending)
        return;
    const Pending pending = *m_pending;
    m_pending.reset();
    const bool httpStatus = info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain;
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus
        || (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && httpStatus)) {
        // A page with an HTTP error status is still a page.
        if (!pending.committed)
            didCommit(pending.id);
        didFinish(pending.id);
        return;
    }
    const NavigationError error =
        info.status() == QWebEngineLoadingInfo::LoadStoppedStatus ? cancellation() : errorOf(info);
    if (pending.committed)
        didFail(pending.id, error);
    else
        didFailProvisionalNavigation(pending.id, error);
}

void WebViewTabCoordinator::publishDesktopWindowState(bool force)
{
    m_parts->events->publishDesktopWindowState(force);
}

void WebViewTabCoordinator::resendRecordingState()
{
    if (m_parts->recording)
        m_parts->recording->resendRecordingState();
}

void WebViewTabCoordinator::refreshRecordingStateBridge()
{
    if (m_parts->recording)
        m_parts->recording->refreshRecordingStateBridge();
}

void WebViewTabCoordinator::prepareForRemoval()
{
    m_removed = true;
    if (m_parts->recording)
        m_parts->recording->prepareForRemoval();
    if (m_parts->healthProbe)
        m_parts->healthProbe->prepareForRemoval();
    if (m_parts->resumeRelay)
        m_parts->resumeRelay->removeNativeForegroundSessionObserver();
    // No more bridge messages, navigation callbacks or pop-ups.
    m_parts->rendererWatch.reset();
    m_parts->channel.reset();
    m_parts->dispatcher.reset();
    if (auto *tabPage = qobject_cast<WebViewTabPage *>(page())) {
        tabPage->setPopupFactory({});
        tabPage->setNavigationRequestHook({});
    }
    if (m_parts->popups)
        m_parts->popups->closeAll();
    if (QWebEnginePage *p = page())
        disconnect(p, nullptr, this, nullptr);
    m_pending.reset();
}

} // namespace zelm::webview

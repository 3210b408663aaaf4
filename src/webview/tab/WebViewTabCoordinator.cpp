/*
 * Turns engine events into the state and recovery of one tab. The constructor makes the parts that
 * need no page, and `attach()`, which has to come before any navigation, connects the page and
 * builds the rest. A navigation is first judged by `decideNavigationAction()`, then reported as
 * started, committed and finished, or as failed; each step updates the tab, the blank-screen
 * watchdog and the page's message channel. Desktop-shell tabs ignore events of navigations they do
 * not track as their document. When the renderer dies or the page's bridge is missing, the
 * coordinator starts recovery.
 */
#include "webview/tab/WebViewTabCoordinator.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "telemetry/CrashReporter.h"
#include "webview/drop/WebViewJavaScriptDialogPresenter.h"
#include "webview/drop/UserActivationTracker.h"
#include "webview/drop/WebViewTabPage.h"
#include "webview/engine/WebViewDownloads.h"
#include "webview/policy/LoggableUrl.h"
#include "webview/policy/ScriptEscaping.h"
#include "webview/tab/TabEngineAdapter.h"
#include "webview/tab/TabLoads.h"
#include "webview/tab/TabNavigationPolicy.h"
#include "webview/tab/TabPageParts.h"
#include "webview/tab/TabTeardown.h"
#include "webview/tab/WebViewTabBridges.h"
#include "webview/watchdog/PageContentsRenewal.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QWebEnginePage>
#include <QWebEngineSettings>

namespace zelm::webview {

namespace {

const Logger logger("webview-tab");

} // namespace

// `m_parts` is built first and then filled in the body, because events and watchdog both take a
// reference to it. These two therefore exist for as long as the parts do and are used without a
// check, while the parts made in `attach()` are tested before most uses.
WebViewTabCoordinator::WebViewTabCoordinator(Scheduler &scheduler, const WebAppOrigin &origin)
    : m_scheduler(scheduler)
    , m_origin(origin)
    , m_engine(std::make_unique<TabEngineAdapter>(*this))
    , m_policy(std::make_unique<TabNavigationPolicy>(scheduler, origin))
    , m_loads(std::make_unique<TabLoads>(*this))
    , m_parts(std::make_unique<TabPageParts>(*this))
{
    m_parts->events = std::make_unique<NativePageEvents>(*m_parts, m_origin, m_scheduler);
    m_parts->watchdog = std::make_unique<BlankScreenWatchdog>(*m_parts, m_scheduler, telemetry::CrashReporter::shared());
}

WebViewTabCoordinator::~WebViewTabCoordinator()
{
    // Releases the page while this object's members still exist; once the body is left, they go in
    // reverse order of declaration.
    TabTeardown::releasePage(*this);
}

// Null before `attach()` and after the view is destroyed, so callers have to allow for that.
QWebEnginePage *WebViewTabCoordinator::page() const
{
    return m_webView ? m_webView->page() : nullptr;
}

// False once the tab is gone. The desktop branches below rely on this and use `tab` without
// another null check.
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

// The watchdog keeps an empty URL for "nothing requested yet"; callers get an empty optional
// instead and cannot take it for an address.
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

// The URL observer answers for the whole group. False until the first finished load has set it up.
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

std::optional<QString> WebViewTabCoordinator::pendingFragmentRestore() const
{
    return m_loads->pendingFragmentRestore();
}

void WebViewTabCoordinator::setPendingFragmentRestore(std::optional<QString> fragment)
{
    m_loads->setPendingFragmentRestore(std::move(fragment));
}

std::optional<WallTime> WebViewTabCoordinator::lastReestablishAttempt() const
{
    return m_policy->lastReestablishAttempt();
}

// The order matters: each part is built after those it refers to, such as the bridge context
// before the dispatcher and the dispatcher before the channel that feeds it. The engine adapter is
// connected after the hooks and watches are in place, so the first event finds them. Without a
// page, only the parts that can do without one are made.
void WebViewTabCoordinator::attach(WebViewTab *tab, PromiseDropWebView *webView)
{
    m_tab = tab;
    m_webView = webView;
    QWebEnginePage *p = page();
    if (p) {
        // Errors are never shown: a failed load leaves the last document (or
        // nothing) and the blank-screen defences take over.
        p->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        // Shared by the pop-ups and the tab's page, so the presenter lives until the last of them
        // lets go.
        auto dialogs = std::make_shared<WebViewJavaScriptDialogPresenter>();
        m_parts->popups = std::make_unique<WebViewPopupControllers>(p->profile(), dialogs);
        // A page of another class gets no hooks here and keeps the engine's own behaviour for
        // pop-ups and dialogs.
        if (auto *tabPage = qobject_cast<WebViewTabPage *>(p)) {
            tabPage->setDialogs(dialogs);
            // The lambdas are stored in the page and may be called after the pop-up controllers or
            // the view are gone, so they hold guarded pointers, not owners.
            QPointer<WebViewPopupControllers> popups = m_parts->popups.get();
            QPointer<PromiseDropWebView> view = webView;
            tabPage->setPopupFactory([popups, view]() -> QWebEnginePage * {
                QWebEnginePage *popup = nullptr;
                // The result is declared outside the guarded call, so a failure inside leaves the
                // null page as the answer. The hooks below use the same pattern with false.
                callSafely(logger, "WebViewTabCoordinator::popupFactory", [&] {
                    if (popups)
                        popup = popups->createPopup(view ? view->window() : nullptr);
                });
                return popup;
            });
            // A pop-up's download (an attachment opened in a new window) is
            // the tab's: asked on the tab's window, and the pop-up goes.
            if (QPointer<WebViewDownloads> downloads =
                    webView->findChild<WebViewDownloads *>(QString(), Qt::FindDirectChildrenOnly)) {
                // False tells the downloads object that no pop-up took this one over.
                downloads->setPopupHandOff([popups](QWebEngineDownloadRequest *download) {
                    bool handedOff = false;
                    callSafely(logger, "WebViewTabCoordinator::popupHandOff",
                               [&] { handedOff = popups && popups->handOffDownload(download); });
                    return handedOff;
                });
                popups->setDownloadHandler(guarded(logger, "WebViewTabCoordinator::popupDownload",
                                                   [downloads](QWebEngineDownloadRequest *download) {
                                                       if (downloads)
                                                           downloads->handle(download);
                                                   }));
            }
        }
        // Without a tracker, no click or new window counts as started by the person, as both
        // decisions test `m_activation` first.
        if (webView)
            m_activation = new UserActivationTracker(webView, m_scheduler);
        if (auto *tabPage = qobject_cast<WebViewTabPage *>(p)) {
            tabPage->setNavigationRequestHook([this](const QUrl &url, QWebEnginePage::NavigationType type,
                                                     bool isMainFrame) {
                // A failure cancels the navigation: nothing goes unchecked.
                bool accepted = false;
                callSafely(logger, "WebViewTabCoordinator::navigationRequest",
                           [&] { accepted = decideNavigationAction(url, type, isMainFrame); });
                return accepted;
            });
            tabPage->setNewWindowHook([this](const QUrl &url, bool userInitiated) {
                // A failure refuses the window.
                bool allowed = false;
                callSafely(logger, "WebViewTabCoordinator::newWindowRequest",
                           [&] { allowed = decideNewWindow(url, userInitiated); });
                return allowed;
            });
        }
        m_parts->bridgeContext = std::make_unique<BridgeContext>(*this);
        m_parts->dispatcher = std::make_unique<CallNativeDispatcher>(
            *m_parts->bridgeContext, m_origin, NotificationCenter::defaultCenter(), m_scheduler,
            [diagnostics = WebViewTabBridges::current().diagnostics](double hours) {
                return diagnostics->collectAppLogs(hours);
            });
        QPointer<CallNativeDispatcher> dispatcher = m_parts->dispatcher.get();
        QPointer<WebViewTab> weakTab = tab;
        // The channel asks for the generation through a function, so it gets the present value and
        // not the one at attach time. The count starts at 0 and goes up from there, so -1 stands
        // for a tab that no longer exists.
        m_parts->channel = std::make_unique<CallNativeChannel>(
            p, [weakTab] { return weakTab ? weakTab->desktopDocumentGeneration() : qint64(-1); },
            guarded(logger, "WebViewTabCoordinator::callNative", [dispatcher](const CallNativeMessage &message) {
                if (dispatcher)
                    dispatcher->receive(message);
            }));
        QPointer<WebViewTabCoordinator> self = this;
        m_parts->renewal = &PageContentsRenewal::watch(*p);
        // A dead renderer and a missing bridge are separate faults with separate recoveries: the
        // first goes to the blank-screen watchdog, the second to `recoverMissingBridge()`.
        m_parts->rendererWatch = std::make_unique<WebEngineRendererWatch>(
            *p, guarded(logger, "WebViewTabCoordinator::rendererTerminated", [self] {
                if (self)
                    self->webContentProcessDidTerminate();
            }));
        m_parts->bridgeWatch = std::make_unique<BridgeHandshakeWatch>(
            m_scheduler, guarded(logger, "WebViewTabCoordinator::bridgeMissing", [self] {
                if (self)
                    self->recoverMissingBridge();
            }));
        // Passes the page's handshake to the bridge watch, which otherwise has no sign that the
        // scripts of this document are running.
        connectGuarded(m_parts->channel.get(), &CallNativeChannel::handshake, this, logger,
                       "WebViewTabCoordinator::bridgeHandshake", [this] {
                           if (m_parts->bridgeWatch)
                               m_parts->bridgeWatch->handshake();
                       });
        m_engine->connect(p);
    }
    // Made before the feed, which takes a reference to it, and made without a page as well, since
    // later code expects it.
    m_parts->observers = std::make_unique<PageObservers>(*m_parts, m_origin, m_scheduler);
    if (p)
        m_parts->feed = std::make_unique<WebEnginePageFeed>(p, *m_parts->observers);
    // Each function looks the recorder up when it is called, so a recorder installed later is the
    // one that gets read.
    RecordingStateSource source;
    source.state = [] {
        switch (WebViewTabBridges::current().recorder->state()) {
        case BridgeRecorderState::recording:
            return RecordingStateBridgeDriver::State::recording;
        case BridgeRecorderState::paused:
            return RecordingStateBridgeDriver::State::paused;
        // Any state other than recording or paused reaches the page as idle.
        default:
            return RecordingStateBridgeDriver::State::idle;
        }
    };
    source.durationSeconds = [] { return WebViewTabBridges::current().recorder->durationSeconds(); };
    source.recoveryAvailable = [] { return WebViewTabBridges::current().recorder->recoveryAvailable(); };
    m_parts->recording = std::make_unique<RecordingStateBridge>(*m_parts, source, m_scheduler);
    // A recording started or ended anywhere (tray, shortcut, launcher, the
    // other panel) reaches the page without waiting for a tab change.
    WebViewTabBridges::current().recorder->observe(this, [this] {
        if (m_parts->recording)
            m_parts->recording->observedValueChanged();
    });

    // One seam object fills both roles that the relay and the probe ask for, hence the doubled
    // argument; it must exist before either. The observers are installed once all three are built,
    // so an early notification finds them complete.
    m_parts->resumeSeam = std::make_unique<ResumeSeam>(*this);
    m_parts->resumeRelay = std::make_unique<ForegroundResumeRelay>(*m_parts->resumeSeam, *m_parts->resumeSeam);
    m_parts->healthProbe = std::make_unique<ResumeHealthProbe>(*m_parts->resumeSeam, *m_parts->resumeSeam, m_scheduler);
    m_parts->resumeRelay->installForegroundResumeObserver();
    m_parts->resumeRelay->installNativeForegroundSessionObserver();
    m_parts->healthProbe->installResumeHealthProbeObserver();
    m_parts->watchdog->installNetworkReachableObserver();
}

void WebViewTabCoordinator::load(const QUrl &url)
{
    m_loads->load(url);
}

void WebViewTabCoordinator::performLoad(const QUrl &url)
{
    m_loads->performLoad(url);
}

void WebViewTabCoordinator::reloadPreservingAuth(const QString &reason)
{
    m_loads->reloadPreservingAuth(reason);
}

void WebViewTabCoordinator::recordNavigationRequest(NavigationID navigation)
{
    m_loads->recordNavigationRequest(navigation);
}

void WebViewTabCoordinator::dropFocus()
{
    // The engine's view usually hands focus to a widget inside it, so comparing with the view
    // alone would miss it. Focus anywhere outside this view is left alone, so a commit does not
    // interrupt typing elsewhere.
    QWidget *focus = QApplication::focusWidget();
    if (focus && m_webView && (focus == m_webView.data() || m_webView->isAncestorOf(focus)))
        focus->clearFocus();
}

QString WebViewTabCoordinator::currentURLText() const
{
    QWebEnginePage *p = page();
    // An empty URL would leave a gap in the log lines and error reports, so both cases get the
    // same word.
    if (!p || p->url().isEmpty())
        return QStringLiteral("unknown");
    return loggableURL(p->url());
}

// A desktop tab goes on only if this navigation begins its document. Any other event returns
// before a field changes; otherwise it would reset a document that is still in use.
void WebViewTabCoordinator::didStartProvisionalNavigation(std::optional<NavigationID> navigation)
{
    WebViewTab *tab = m_tab.data();
    if (usesDesktopShell()) {
        if (!navigation || !m_desktopDocumentNavigation.began(*navigation))
            return;
        // A new document is already on its way, so an optional reload that is still waiting has
        // lost its purpose.
        WebViewTabBridges::current().reloads->cancelOptional(m_webView.data());
        tab->setDesktopRecoveryShowsProgress(false);
        tab->setDesktopStartupReady(false);
        tab->setDesktopStartupFailed(false);
        tab->setDesktopDocumentCommitted(false);
        // Comes after the flags: the generation setter runs the document-change step, and whatever
        // reacts to it finds them already reset.
        tab->incrementDesktopDocumentGeneration();
    }
    // Opens a phase that ends with either `documentReplaced()` at commit or
    // `navigationEndedWithoutCommit()` on failure.
    if (m_parts->channel)
        m_parts->channel->navigationStarted();
    logger.notice(QStringLiteral("didStartProvisionalNavigation — url: %1").arg(currentURLText()));
    if (tab) {
        tab->setHasCompletedDocumentLoad(false);
        tab->setLoadingDocument(true);
    }
    // Separate from the tab's desktop generation and counted for plain tabs too.
    // `probeInjectedScripts()` compares it to drop an answer that belongs to an earlier
    // navigation.
    ++m_navigationGeneration;
    m_currentLoadStartedAt = m_scheduler.wallNow();
    // Disarmed again at commit, so it covers the time in which nothing new has appeared.
    m_parts->watchdog->armBlankWatchdog();
}

void WebViewTabCoordinator::didCommit(std::optional<NavigationID> navigation)
{
    WebViewTab *tab = m_tab.data();
    // Whichever navigation it was, the document on screen is a new one.
    if (m_parts->renewal)
        m_parts->renewal->documentCommitted();
    // Placed before the desktop check for the same reason as the renewal above: a desktop tab may
    // leave early, and the channel still has to learn that the old document is gone.
    if (m_parts->channel)
        m_parts->channel->documentReplaced();
    if (usesDesktopShell()) {
        if (!navigation || !m_desktopDocumentNavigation.completed(*navigation))
            return;
        // The page this flag described has just been replaced; the new one has to earn it again.
        tab->setDesktopHasUsableContent(false);
        dropFocus();
        // The regions came from the previous document. Left in place, they would make parts of the
        // new page drag the window.
        if (m_webView)
            m_webView->setDesktopDragRegions({});
        m_parts->events->clearDesktopWindowState();
        tab->setDesktopDocumentCommitted(true);
        // A commit on a foreign origin does not replace the remembered address, so a recovery does
        // not lead back to a page outside the web application.
        if (page() && !page()->url().isEmpty() && m_origin.sameOriginAsWebApp(page()->url()))
            setLastRequestedURL(page()->url());
    }
    logger.notice(QStringLiteral("didCommit — url: %1").arg(currentURLText()));
    // Which process renders which tab: a crash report or a log of a restart
    // names the process, not the tab.
    if (const qint64 pid = page() ? page()->renderProcessPid() : 0; pid > 0 && pid != m_loggedRendererPid && tab) {
        // Remembered so that each change of process is logged once: commits rendered by 4120, 4120
        // and 4188 give two lines. A pid of 0 means no process and is skipped by the condition.
        m_loggedRendererPid = pid;
        logger.info(QStringLiteral("Renderer process of tab %1: pid %2").arg(tab->id()).arg(pid));
    }
    // From here on a failure no longer schedules a recovery reload, as there is something on
    // screen.
    m_parts->watchdog->setHasCommittedContent(true);
    if (tab)
        tab->setLoadingDocument(false);
    m_parts->watchdog->cancelBlankWatchdog();
    if (m_parts->bridgeWatch)
        m_parts->bridgeWatch->documentCommitted();
    // First forget what the old document was told, then let the host sync. The other way round,
    // the value just pushed to the new document would be forgotten at once.
    m_parts->events->invalidatePushedDocumentVisibility();
    WebViewTabBridges::current().tabHost->syncDocumentVisibility();
}

// Marks the load as complete and sets up what needs a loaded page. It runs for every finished
// load, so the one-time setup below is guarded by checks.
void WebViewTabCoordinator::didFinish(std::optional<NavigationID>)
{
    WebViewTab *tab = m_tab.data();
    if (tab) {
        tab->setHasCompletedDocumentLoad(true);
        // A record is finished once; one that has already ended as "failed" or "cancelled" keeps
        // that result.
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
    // The observers outlive a single document. Each check keeps a second load from installing the
    // same observer again, which would report every change twice.
    if (m_parts->observers) {
        if (!m_parts->observers->hasURLObserver())
            m_parts->observers->setupURLObserver();
        if (!m_parts->observers->hasNavigationStateObservers())
            m_parts->observers->setupNavigationStateObservers();
        if (!m_parts->observers->hasAppearanceObserver()) {
            m_parts->observers->setupAppearanceObserver();
            // The page's own remembered theme may predate the stored one
            // (chosen while no page was open): the first load takes it.
            if (const std::optional<QString> theme = WebViewTabBridges::current().theme->stored())
                m_parts->events->applyTheme(*theme);
        }
    }
    if (m_parts->recording)
        m_parts->recording->setupRecordingStateBridge();
    // Asks only while the bridge watch still waits for an answer; a page that has shown its bridge
    // needs no probe.
    if (m_parts->bridgeWatch && m_parts->bridgeWatch->isProbing())
        probeInjectedScripts();
    // Taken out before it is used, so the fragment is restored once and a later reload does not
    // jump back to it. For `inbox` the script replaces the location with `#inbox`, which moves
    // within the loaded document and adds no history entry.
    if (const std::optional<QString> pending = m_loads->pendingFragmentRestore()) {
        m_loads->setPendingFragmentRestore(std::nullopt);
        const QString fragment = *pending;
        // The fragment becomes a script literal, so a quote or backslash in it stays text and does
        // not end the string early.
        evaluate(QStringLiteral("location.replace(") + jsStringLiteral(QStringLiteral("#") + fragment)
                 + QStringLiteral(")"));
    }
    disableContainerScrolling();
}

// Runs after each finished load, so scroll areas added to the view since the last one are covered
// as well. The search goes through all levels below the view.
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

// Sends one error event with the phase and a URL the caller has already made fit for logs. A net
// error also gets a typed exception entry: a description followed by " Code: -105", for example.
// Other errors carry the message alone.
void reportNavigationError(const NavigationError &error, const QString &phase, const QString &url)
{
    telemetry::CrashEvent event;
    event.kind = telemetry::CrashEvent::Kind::Error;
    event.message = QStringLiteral("%1 %2").arg(error.summary(), error.description);
    event.tags = {{QStringLiteral("subsystem"), QStringLiteral("webview")}};
    event.extras.insert(QStringLiteral("phase"), phase);
    event.extras.insert(QStringLiteral("url"), url);
    // Chromium's net errors are kept typed, so the reports' filter can
    // drop the transient ones.
    if (error.isNetError())
        event.exceptions = {{QString::fromLatin1(telemetry::CapturedException::networkErrorType),
                             QStringLiteral("%1 Code: %2").arg(error.description).arg(error.code)}};
    telemetry::CrashReporter::shared().captureEvent(event);
}

} // namespace

// Reached when a load breaks off after its commit; failures before the commit come through
// `didFailProvisionalNavigation()`. Both share one handler and differ in the names they log and
// report.
void WebViewTabCoordinator::didFail(std::optional<NavigationID>, const NavigationError &error)
{
    handleNavigationFailure(error, "didFail", QStringLiteral("navigation"), "didFail");
}

void WebViewTabCoordinator::handleNavigationFailure(const NavigationError &error, const char *event,
                                                    const QString &phase, const char *reloadReason)
{
    WebViewTab *tab = m_tab.data();
    // Done before any of the returns below, so the tab stops showing a load whatever kind of
    // failure it was.
    if (tab)
        tab->setLoadingDocument(false);
    // The navigation was stopped by a decision and not by a fault, so there is nothing to report
    // or repair.
    if (error.isPolicyInterruption())
        return;
    // A cancelled load is harmless only while an earlier document is there. With nothing committed
    // it goes on to the report and the recovery, or the tab would stay blank.
    if (error.isCancellation() && hasCommittedContent())
        return;
    const QString url = currentURLText();
    logger.error(QStringLiteral("%1 — url: %2, error: %3 %4")
                     .arg(QLatin1String(event), url, error.summary(), error.description));
    reportNavigationError(error, phase, url);
    // With a document on screen the bootstrap record ends as "failed" and the page stays. Without
    // one the record is left open, because the recovery reload may still finish it as "ready".
    if (hasCommittedContent()) {
        if (tab)
            if (auto record = tab->bootstrapTelemetry(); record && !record->isFinished())
                record->finish(QStringLiteral("failed"));
        return;
    }
    m_parts->watchdog->scheduleRecoveryReload(
        QStringLiteral("%1 %2").arg(QLatin1String(reloadReason), error.summary()));
}

void WebViewTabCoordinator::didFailProvisionalNavigation(std::optional<NavigationID> navigation,
                                                         const NavigationError &error)
{
    WebViewTab *tab = m_tab.data();
    // No new document came: the one on screen is heard again.
    if (m_parts->channel)
        m_parts->channel->navigationEndedWithoutCommit();
    if (usesDesktopShell()) {
        // The same check as at commit: the failure of a navigation that is not the current
        // document's must not change the tab's state or start a recovery.
        if (!navigation || !m_desktopDocumentNavigation.completed(*navigation))
            return;
        // Undoes what the start of the navigation reset, because the old document is still there
        // and usable. The generation is not taken back: if the start raised it from 4 to 5, it
        // stays 5.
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
    handleNavigationFailure(error, "didFailProvisionalNavigation", QStringLiteral("provisional_navigation"),
                            "provisional nav failed");
}

void WebViewTabCoordinator::webContentProcessDidTerminate()
{
    // The engine forgets the navigation in flight with its renderer.
    m_engine->forgetPending();
    if (m_parts->channel)
        m_parts->channel->documentReplaced();
    if (m_parts->bridgeWatch)
        m_parts->bridgeWatch->rendererRestarted();
    // Last, so that a recovery started by the watchdog meets an adapter, a channel and a bridge
    // watch that have already let go of the dead renderer.
    m_parts->watchdog->webContentProcessDidTerminate();
}

void WebViewTabCoordinator::renewContentsIfRendererGone()
{
    // A tab being removed is left alone; renewing its contents would bring back a page that is
    // about to go.
    if (m_parts->renewal && !m_removed)
        m_parts->renewal->renewIfRendererGone();
}

// Looks for the shim from outside, without relying on the bridge that may be missing. The answer
// comes later, so it counts only if no other navigation has started since. An empty answer proves
// nothing and is ignored; a clear false reports the scripts as missing.
void WebViewTabCoordinator::probeInjectedScripts()
{
    // The main-world shim defines `window.webkit` as the document is
    // created; a loaded document without it got none of the scripts.
    const std::uint64_t navigation = m_navigationGeneration;
    QPointer<WebViewTabCoordinator> self = this;
    WebEnginePageFeed::evaluate(page(), QStringLiteral("typeof window.webkit === 'object'"),
                                [self, navigation](std::optional<QVariant> present) {
                                    if (!self || self->m_navigationGeneration != navigation || !present)
                                        return;
                                    if (!present->toBool() && self->m_parts->bridgeWatch)
                                        self->m_parts->bridgeWatch->scriptsMissing();
                                });
}

// Renewal comes before the load: loading into the old contents would meet the same frame host and
// lose the scripts again.
void WebViewTabCoordinator::recoverMissingBridge()
{
    if (m_removed || !page())
        return;
    // The frame host the document came in never gets the scripts: load it
    // again in fresh contents.
    if (m_parts->renewal)
        m_parts->renewal->renew();
    reloadPreservingAuth(QStringLiteral("bridge_recovery"));
}

// Returns whether the engine may go on. The renewal check comes before the policy, so a reload
// made by the engine itself is refused without being judged as the person's navigation.
bool WebViewTabCoordinator::decideNavigationAction(const QUrl &url, QWebEnginePage::NavigationType type,
                                                   bool isMainFrame)
{
    if (m_removed)
        return true;
    // The engine reloading the contents it renews: the tab loads instead.
    if (m_parts->renewal && m_parts->renewal->refusesNavigation(isMainFrame))
        return false;
    const QString route = m_tab ? m_tab->path() : QStringLiteral("/");
    // The person's input vouches for one clicked link, in any frame (a
    // frame's link still loads in place); the engine reports a script's
    // navigation as a link click too.
    const bool linkClick = type == QWebEnginePage::NavigationTypeLinkClicked;
    // The order of the conditions matters: `consume()` uses up the person's input, so it is
    // reached only for a link click. A redirect or a typed address leaves the input for the link
    // it belongs to.
    const bool userActivated = linkClick && m_activation && m_activation->consume();
    const NavigationActionPolicy policy = m_policy->decide(url, type, isMainFrame, userActivated, route);
    if (policy == NavigationActionPolicy::cancel)
        return false;
    // The adapter hears only of main-frame navigations that are plainly allowed. A frame's link,
    // or a policy that is neither cancel nor allow, goes on without being taken for a new document
    // of the tab.
    if (isMainFrame && policy == NavigationActionPolicy::allow)
        m_engine->mainFrameNavigationAccepted(url, type);
    return true;
}

// A request without the engine's gesture does not touch the tracker, so a window opened by a
// script cannot use up an input meant for a link.
bool WebViewTabCoordinator::decideNewWindow(const QUrl &url, bool userInitiated)
{
    if (m_removed)
        return false;
    // Both the engine's gesture and the person's input on this view.
    const bool userActivated = userInitiated && m_activation && m_activation->consume();
    return m_policy->allowNewWindow(url, userActivated);
}

void WebViewTabCoordinator::publishDesktopWindowState(bool force)
{
    m_parts->events->publishDesktopWindowState(force);
}

// Does nothing until `attach()` has made the recording bridge; the same goes for the refresh
// below.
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
    TabTeardown::prepareForRemoval(*this);
}

} // namespace zelm::webview

#include "moc_WebViewTabCoordinator.cpp"

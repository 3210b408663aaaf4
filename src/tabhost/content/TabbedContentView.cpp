/*
 * Joins the load handshake, the screens and the tab container by turning outside signals into a
 * few sync methods. A change in the handshake state redraws the screens through syncScreens. A
 * change of tabs in the host goes to bindActiveTab, which subscribes to the new active tab and
 * then runs syncActiveTab. Application, window and wake events end in refreshRecovery. The sync
 * methods re-read the current state instead of keeping their own copy, so running one twice does
 * no harm. The handshake itself starts on the first show, not in the constructor.
 */
#include "tabhost/content/TabbedContentView.h"

#include "tabhost/content/LiveTabHost.h"
#include "tabhost/content/WebViewTabAdapter.h"
#include "tabhost/handshake/NavigationState.h"
#include "tabhost/host/WebViewTabContainer.h"
#include "tabhost/host/WebViewTabHost.h"

#include "auth/recovery/NetworkMonitor.h"
#include "core/WiringAudit.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "core/Safely.h"
#include "design/Appearance.h"
#include "platform/portal/MotionPreference.h"
#include "desktop/launch/MainContentScreens.h"
#include "desktop/state/DesktopUIState.h"
#include "platform/shell/SystemPower.h"
#include "webview/tab/WebViewTab.h"

#include <QApplication>
#include <QEvent>
#include <QVBoxLayout>
#include <QWindow>

namespace zelm::tabhost {

namespace {

const Logger logger("webview");
const QString mainWindowIdentifier = QStringLiteral("main");
const QString newChatRequestedName = QStringLiteral("newChatRequested");

bool applicationActive()
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

// Shown, not miniaturized, and its surface exposed (not occluded).
bool windowShowing(const QWidget *window)
{
    if (!window || !window->isVisible() || window->isMinimized())
        return false;
    // A widget has no platform window until it is created natively, so a window that has not been
    // shown yet counts as not showing.
    const QWindow *handle = window->windowHandle();
    return handle && handle->isExposed();
}

// The result is borrowed from the tab's adapter. No active tab, or a tab of another kind, gives
// null, because the cast inside WebViewTabAdapter::of yields null for both.
webview::WebViewTab *webViewTabOf(const std::shared_ptr<HostedTab> &tab)
{
    auto *adapter = WebViewTabAdapter::of(tab.get());
    return adapter ? &adapter->tab() : nullptr;
}

} // namespace

TabbedContentView::TabbedContentView(Dependencies dependencies, std::function<void(bool)> onDesktopBootstrapFailure,
                                     QWidget *parent)
    : QWidget(parent), m_deps(std::move(dependencies))
{
    // A reference into m_deps, so the defaults filled in below stay there for isMessaging() as
    // well as reaching the state.
    auto &stateDeps = m_deps.state;
    if (!stateDeps.host)
        stateDeps.host = m_deps.contentHost;
    if (!stateDeps.scheduler)
        stateDeps.scheduler = &Scheduler::system();
    // This check and the next capture the view, so the state must not call them once the view is
    // gone.
    if (!stateDeps.windowVisibleAndActive)
        stateDeps.windowVisibleAndActive = [this] { return windowVisibleAndActive(); };
    if (!stateDeps.tabVisibleAndActive)
        stateDeps.tabVisibleAndActive = [this](ContentTab &tab) { return tabVisibleAndActive(tab); };
    if (!stateDeps.createAndOpenNewChat)
        stateDeps.createAndOpenNewChat = m_deps.createAndOpenNewChat;
    Scheduler &scheduler = *stateDeps.scheduler;
    // Runs after the defaults are filled in, so that it judges the completed set.
    WiringAudit::shared().note(m_deps.state.missing());
    // Passed without a move: isMessaging() goes on reading m_deps.state for the life of the view.
    m_state = std::make_unique<TabbedContentState>(m_deps.state);
    m_state->setOnDesktopBootstrapFailure(std::move(onDesktopBootstrapFailure));

    m_screens = new desktop::MainContentScreens([this] { m_state->retry(); }, scheduler, this);
    m_container = new WebViewTabContainer(*m_deps.host, nullptr);
    m_screens->setWebContent(m_container);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_screens);

    // Connections start here because their handlers use both m_state and m_screens, which have to
    // exist first.
    connectGuarded(m_state.get(), &TabbedContentState::changed, this, logger, "TabbedContentView::stateChanged",
                   [this] { syncScreens(); });
    WebViewTabHost *host = m_deps.host;
    connectGuarded(host, &WebViewTabHost::activeTabIdChanged, this, logger, "TabbedContentView::activeTabIdChanged",
                   [this] { bindActiveTab(); });
    // One tab switch may raise both this signal and the one above. bindActiveTab drops the old
    // connections first, so a second run does not double them.
    connectGuarded(host, &WebViewTabHost::tabsChanged, this, logger, "TabbedContentView::tabsChanged",
                   [this] { bindActiveTab(); });
    connectGuarded(host, &WebViewTabHost::containerAttachGenerationChanged, this, logger,
                   "TabbedContentView::containerAttachGenerationChanged", [this] { refreshRecovery(); });
    if (m_deps.network)
        connectGuarded(m_deps.network, &auth::NetworkMonitor::isConnectedChanged, this, logger,
                       "TabbedContentView::isConnectedChanged",
                       [this](bool connected) { networkConnectivityChanged(connected); });
    if (m_deps.notifications)
        m_deps.notifications->addObserver(newChatRequestedName, this,
                                          [this](const Notification &) { m_state->newChatRequested(); });
    if (m_deps.power) {
        connectGuarded(m_deps.power, &SystemPower::willSleep, this, logger, "TabbedContentView::willSleep",
                       [this] { systemWillSleep(); });
        connectGuarded(m_deps.power, &SystemPower::didWake, this, logger, "TabbedContentView::didWake",
                       [this] { systemDidWake(); });
    }
    // The sender is known only as a QObject, so the signal is looked up by name at run time. A
    // renamed changed() or interfaceChanged() would still compile and show up only as a Qt
    // warning.
    if (m_deps.interfaceState)
        connect(m_deps.interfaceState, SIGNAL(changed()), this, SLOT(interfaceChanged()));
    // Whether the application is active is the first condition of both visibility checks, so a
    // change of it has to refresh recovery.
    connectGuarded(qApp, &QGuiApplication::applicationStateChanged, this, logger,
                   "TabbedContentView::applicationStateChanged", [this] { refreshRecovery(); });
    // Signals report later changes only; what already holds at construction is drawn by these two
    // calls.
    syncScreens();
    bindActiveTab();
}

// Order matters: the senders are cut off first, then the state is told to disappear while the
// screens still exist, and the event filters come off last.
TabbedContentView::~TabbedContentView()
{
    // The active tab belongs to the host and can outlive this view, so its connections are dropped
    // one by one.
    for (const auto &connection : m_activeTabConnections)
        disconnect(connection);
    // The state goes before the child widgets: nothing may reach it after.
    for (QObject *sender : {static_cast<QObject *>(m_deps.host), static_cast<QObject *>(m_deps.network),
                            static_cast<QObject *>(m_deps.power), m_deps.interfaceState,
                            static_cast<QObject *>(qApp)}) {
        // The optional dependencies may be null here.
        if (sender)
            sender->disconnect(this);
    }
    m_state->disappear();
    // Both watched pointers are QPointers, so a window or handle destroyed before the view reads
    // as null and is skipped.
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    if (m_watchedHandle)
        m_watchedHandle->removeEventFilter(this);
}

TabbedContentView *TabbedContentView::makeLive(std::function<void(bool)> onDesktopBootstrapFailure, SystemPower *power,
                                               QWidget *parent)
{
    LiveTabHost &live = LiveTabHost::shared();
    auto &ui = desktop::DesktopUIState::shared();
    Dependencies deps;
    deps.host = &live.host();
    deps.contentHost = &live.contentHost();
    deps.state = TabbedContentState::Dependencies::live(
        live.contentHost(), [&ui] { return ui.isMessaging(); }, [&live] { live.navigation().createAndOpenNewChat(); });
    deps.network = &auth::NetworkMonitor::shared();
    deps.notifications = &NotificationCenter::defaultCenter();
    deps.power = power;
    deps.interfaceState = &ui;
    auto *view = new TabbedContentView(std::move(deps), std::move(onDesktopBootstrapFailure), parent);
    Appearance &appearance = Appearance::shared();
    // The current scheme is set by hand because the signal connected next reports later changes
    // only; reduced motion below follows the same pattern.
    view->setColorScheme(appearance.colorScheme());
    connect(&appearance, &Appearance::colorSchemeChanged, view, &TabbedContentView::setColorScheme);
    MotionPreference &motion = MotionPreference::shared();
    view->screens().setReduceMotion(motion.reduceMotion());
    connect(&motion, &MotionPreference::reduceMotionChanged, &view->screens(), &desktop::MainContentScreens::setReduceMotion);
    return view;
}

void TabbedContentView::setColorScheme(ColorScheme scheme) { m_screens->setColorScheme(scheme); }

bool TabbedContentView::isMessaging() const
{
    return m_deps.state.isMessaging && m_deps.state.isMessaging();
}

// This is a public entry as well as a signal target, so the guard sits here and also covers direct
// callers.
void TabbedContentView::networkConnectivityChanged(bool connected)
{
    callSafely(logger, "network change", [&] { m_state->networkConnectivityChanged(connected); });
}

// The interface mode feeds both halves: syncScreens passes it to the screens, and syncActiveTab
// uses it to choose between the loading overlay and the recovery snapshot.
void TabbedContentView::interfaceChanged()
{
    syncScreens();
    syncActiveTab();
}

void TabbedContentView::systemWillSleep() { m_state->systemWillSleep(); }
void TabbedContentView::systemDidWake() { refreshRecovery(); }

void TabbedContentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QWidget *top = window();
    // The view can be moved to another top-level window between shows, so the filter is moved
    // along with it.
    if (top != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = top;
        top->installEventFilter(this);
    }
    // Exposure (occlusion) reaches the platform window, not the widget.
    if (QWindow *handle = top->windowHandle(); handle && handle != m_watchedHandle) {
        // The platform window is tracked apart from the widget because Qt can recreate it while
        // the top-level widget stays the same.
        if (m_watchedHandle)
            m_watchedHandle->removeEventFilter(this);
        m_watchedHandle = handle;
        handle->installEventFilter(this);
    }
    // Qt sends a show event each time the view is shown again, but the handshake must start once.
    // The flag is set before appear(), so a show event raised during that call cannot start it
    // again.
    if (!m_appeared) {
        m_appeared = true;
        m_state->appear();
    }
    refreshRecovery();
}

bool TabbedContentView::eventFilter(QObject *watched, QEvent *event)
{
    // The null test matters because a watched pointer whose object has died compares equal to
    // null.
    if (watched && (watched == m_watchedWindow || watched == m_watchedHandle)) {
        switch (event->type()) {
        case QEvent::WindowStateChange:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Expose:
            // This window is the main window: its tabs' documents follow it.
            m_deps.host->windowOcclusionChanged(mainWindowIdentifier);
            refreshRecovery();
            break;
        // A change of activation does not alter what is exposed, so the host is not told. It can
        // change the window that windowVisibleAndActive falls back to.
        case QEvent::ActivationChange:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
            refreshRecovery();
            break;
        default:
            break;
        }
    }
    // The filter observes without consuming: the base implementation lets the event go on to its
    // target.
    return QWidget::eventFilter(watched, event);
}

bool TabbedContentView::windowVisibleAndActive() const
{
    if (!applicationActive())
        return false;
    // The active tab's window, or the key window while the tab's view is in
    // none (a view without a parent is its own window).
    const QWidget *window = nullptr;
    if (auto tab = m_deps.host->activeTab(); tab && tab->view() && !tab->view()->isWindow())
        window = tab->view()->window();
    // With no active window either, the pointer stays null and windowShowing answers false.
    if (!window)
        window = QApplication::activeWindow();
    return windowShowing(window);
}

bool TabbedContentView::tabVisibleAndActive(ContentTab &tab) const
{
    if (!applicationActive())
        return false;
    // A cast across two unrelated interfaces, which works when one object implements both, as
    // WebViewTabAdapter does. Any other ContentTab gives null and counts as not visible.
    auto *hosted = dynamic_cast<HostedTab *>(&tab);
    QWidget *view = hosted ? hosted->view() : nullptr;
    // A view in no window is its own top level: not in the container yet.
    if (!view || view->isWindow())
        return false;
    // The window may be showing while the view is hidden inside it. isVisibleTo checks the view
    // and its parents up to the window for that case.
    return windowShowing(view->window()) && view->isVisibleTo(view->window());
}

// Builds the whole screen state afresh, so an error that has gone away leaves nothing behind from
// the previous call.
void TabbedContentView::syncScreens()
{
    desktop::MainContentState screen;
    screen.isLoading = m_state->isLoading();
    screen.isOffline = m_state->isOffline();
    if (m_state->error())
        screen.error = m_state->errorDescription();
    screen.hasBaseURL = m_state->baseURL().has_value();
    screen.isMessaging = isMessaging();
    m_screens->setState(screen);
    m_screens->setShowOfflineBanner(m_state->showOfflineBanner());
}

void TabbedContentView::bindActiveTab()
{
    for (const auto &connection : m_activeTabConnections)
        disconnect(connection);
    m_activeTabConnections.clear();
    if (webview::WebViewTab *tab = webViewTabOf(m_deps.host->activeTab())) {
        using Tab = webview::WebViewTab;
        // The braced list needs one common type, so a signal with a different signature cannot
        // simply be added to it.
        for (auto signal : {&Tab::isLoadingDocumentChanged, &Tab::desktopStartupReadyChanged,
                            &Tab::desktopRecoverySnapshotChanged, &Tab::desktopHasUsableContentChanged,
                            &Tab::desktopDocumentGenerationChanged})
            m_activeTabConnections.push_back(connectGuarded(tab, signal, this, logger, "TabbedContentView::activeTabChanged",
                                                            [this] { syncActiveTab(); }));
    }
    // The new tab may have been loading or ready long before it was bound, and no signal will
    // repeat that. Without a web view tab this call clears the overlay and the snapshot.
    syncActiveTab();
    refreshRecovery();
}

void TabbedContentView::syncActiveTab()
{
    webview::WebViewTab *tab = webViewTabOf(m_deps.host->activeTab());
    const bool messaging = isMessaging();
    // The loading overlay belongs to the classic interface and the snapshot below to messaging, so
    // at most one of them is active for a given tab.
    m_screens->setDocumentLoading(!messaging && tab && tab->isLoadingDocument());
    std::optional<QImage> snapshot;
    // The snapshot stands in while the document has nothing to show. For example, with messaging
    // on, startup not ready, no usable content and a stored image, the image is shown; once
    // startup is ready, the next run passes an empty optional and removes it.
    if (messaging && tab && !tab->desktopStartupReady() && !tab->desktopHasUsableContent()
        && tab->desktopRecoverySnapshot())
        snapshot = *tab->desktopRecoverySnapshot();
    m_screens->setRecoverySnapshot(std::move(snapshot));
    m_state->syncRecoveryWatchdog();
}

// Keep this order: visibility is evaluated again before the watchdog is brought in step.
void TabbedContentView::refreshRecovery()
{
    m_state->refreshDesktopRecoveryVisibility();
    m_state->syncRecoveryWatchdog();
}

} // namespace zelm::tabhost

#include "moc_TabbedContentView.cpp"

/*
 * Turns application life events into calls on the dependencies handed to the constructor, and
 * decides when the web pages are asked to check their health after a sleep or a background stay.
 * launchFinished() must run before the sleep and wake handlers do anything. deactivated() and
 * systemWillSleep() store wall-clock moments, which activated() and systemDidWake() turn into
 * elapsed seconds. Those seconds choose between a resume through the connection coordinator, a
 * light notification and a health probe. Longer work runs as detached coroutines that hold a life
 * from m_guard, while deferred callbacks hold a QPointer, so both can notice that the delegate has
 * gone.
 */
#include "app/lifecycle/AppDelegate.h"

#include "app/lifecycle/RecordingStoreQueue.h"

#include "app/lifecycle/OpenedFiles.h"
#include "platform/shell/BringWindowForward.h"
#include "app/window/MainWindowManager.h"
#include "app/window/TaskbarVisibility.h"
#include "app/window/WindowRules.h"
#include "auth/ZelmAuthService.h"
#include "auth/recovery/ConvexAuthState.h"
#include "auth/recovery/AppConnectionCoordinator.h"
#include "auth/recovery/ConnectionCoordinator.h"
#include "auth/recovery/NetworkMonitor.h"
#include "core/Coro.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/MissingDependencies.h"
#include "core/NotificationCenter.h"
#include "core/Safely.h"
#include "core/UserDefaults.h"
#include "core/Worker.h"
#include "core/NotificationNames.h"
#include "desktop/state/DesktopUIState.h"
#include "telemetry/AppVersion.h"
#include "telemetry/CrashReporter.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QWindow>

#include <algorithm>

#include <stdexcept>
#include <utility>

namespace zelm::app {

namespace {

const Logger logger("lifecycle");

const QString hasLaunchedBeforeKey = QStringLiteral("hasLaunchedBefore");
const QString quitAlwaysKeepsWindowsKey = QStringLiteral("NSQuitAlwaysKeepsWindows");
// Compared with QUrl::scheme(), which gives the scheme without its colon and in lower case, so
// this must stay lower case too.
const QString callbackScheme = QStringLiteral("zelm-assistant");

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Fractional seconds on the wall clock: 10:00:00 to 10:04:00 gives 240.0. The result is negative
// if the clock was set back in between.
double secondsBetween(WallTime from, WallTime to) { return std::chrono::duration<double>(to - from).count(); }

// The application became active because one of its own menus or panels took
// the keyboard (the tray's menu, the quick-launch or search panel): a hidden
// main window must not come up over it and take the keyboard away.
bool activatedByOwnPanel()
{
    // Popups are asked for separately from the focus window, so an open menu counts whichever
    // window has the focus.
    if (QApplication::activePopupWidget())
        return true;
    const QWindow *focus = QGuiApplication::focusWindow();
    // No focus window means no panel of ours took the keyboard, so the caller may bring the main
    // window up.
    if (!focus)
        return false;
    switch (focus->type()) {
    case Qt::Popup:
    case Qt::Tool:
    case Qt::ToolTip:
    case Qt::SplashScreen:
        return true;
    default:
        return false;
    }
}

// Called from the constructor's initialiser list, so a missing scheduler, notification centre or
// defaults throws before the constructor body or any later method dereferences them without a
// check.
Scheduler &requireScheduler(const AppDelegate::Dependencies &deps)
{
    if (!deps.scheduler || !deps.notifications || !deps.defaults)
        throw std::invalid_argument("AppDelegate needs a scheduler, a notification centre and the defaults");
    return *deps.scheduler;
}

} // namespace

AppDelegate::AppDelegate(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_missing(m_deps.missing()),
      m_collapseTimer(requireScheduler(m_deps))
{
    if (!m_deps.recording)
        m_deps.recording = &m_noRecording;
    if (!m_deps.uploads)
        m_deps.uploads = &m_noUploads;
    if (!m_deps.voicePanel)
        m_deps.voicePanel = &m_noVoicePanel;
    if (!m_deps.episodes)
        m_deps.episodes = &m_noEpisodes;
    if (m_deps.watchReadiness)
        m_deps.watchReadiness(this, [this] { readinessInputsChanged(); });
}

AppDelegate::~AppDelegate()
{
    // Cancelling first tells a waiting probe to stop instead of broadcasting later. The window may
    // already be gone, in which case the QPointer is null and there is no filter to remove.
    m_pendingProbe.cancel();
    if (m_primaryWindow)
        m_primaryWindow->removeEventFilter(this);
}

QStringList AppDelegate::Hooks::missing() const
{
    // keepsTaskbarEntry is left out on purpose: it is optional, and without it a closed window is
    // hidden. A new required hook has to be added to this chain to be reported.
    return MissingDependencies(QStringLiteral("AppDelegate.hooks"))
        .require("isMessaging", isMessaging)
        .require("applyStoredTaskbarVisibility", applyStoredTaskbarVisibility)
        .require("refreshTaskbarVisibility", refreshTaskbarVisibility)
        .require("applyLaunchAvatar", applyLaunchAvatar)
        .require("migrateInputGain", migrateInputGain)
        .require("startPermissions", startPermissions)
        .require("startShortcuts", startShortcuts)
        .require("startNotifications", startNotifications)
        .require("startTray", startTray)
        .require("hasStatusItem", hasStatusItem)
        .require("quitFromClosedWindow", quitFromClosedWindow)
        .require("startWindowDragMonitor", startWindowDragMonitor)
        .require("recheckPermissionsOnFocus", recheckPermissionsOnFocus)
        .require("recheckAccessibilityOnFocus", recheckAccessibilityOnFocus)
        .require("recheckShortcutAccessibility", recheckShortcutAccessibility)
        .names();
}

QStringList AppDelegate::Dependencies::missing() const
{
    // sampleReachability is left out because sampleReachability() falls back to
    // isNetworkConnected. The names of the empty hooks are joined to the same list.
    return MissingDependencies(QStringLiteral("AppDelegate"))
        .require("scheduler", scheduler)
        .require("notifications", notifications)
        .require("defaults", defaults)
        .require("analytics", analytics)
        .require("crashReporter", crashReporter)
        .require("recording", recording)
        .require("uploads", uploads)
        .require("voicePanel", voicePanel)
        .require("episodes", episodes)
        .require("openedFiles", openedFiles)
        .require("isSynced", isSynced)
        .require("isNetworkConnected", isNetworkConnected)
        .require("isRecoveryActive", isRecoveryActive)
        .require("isAppActive", isAppActive)
        .require("handleConnectionInput", handleConnectionInput)
        .require("watchReadiness", watchReadiness)
        .require("handleOAuthCallback", handleOAuthCallback)
        .add(hooks.missing())
        .names();
}

AppDelegate::Dependencies AppDelegate::liveDependencies()
{
    // recording, voicePanel, episodes, openedFiles and most hooks are still unset in the result,
    // so missing() names them until the caller fills them in.
    Dependencies deps;
    deps.scheduler = &Scheduler::system();
    deps.notifications = &NotificationCenter::defaultCenter();
    deps.defaults = &UserDefaults::standard();
    deps.analytics = auth::AnalyticsSink::of(telemetry::Analytics::shared());
    deps.crashReporter = &telemetry::CrashReporter::shared();
    deps.uploads = &RecordingStoreQueue::shared();
    deps.isSynced = [] { return auth::ConvexAuthState::shared().isSynced(); };
    deps.isNetworkConnected = [] { return auth::NetworkMonitor::shared().isConnected(); };
    deps.isRecoveryActive = [] { return auth::AppConnectionCoordinator::shared().isRecoveryActive(); };
    deps.isAppActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    deps.handleConnectionInput = [](const auth::ConnectionInput &input) {
        auth::AppConnectionCoordinator::shared().handle(input);
    };
    deps.handleOAuthCallback = [](const QUrl &url) { return auth::ZelmAuthService().handleOAuthCallback(url); };
    // The hook asks the opposite question to isHidden(), hence the negation: a hidden taskbar icon
    // means that no entry is kept.
    deps.hooks.keepsTaskbarEntry = [] { return !TaskbarVisibility::isHidden(); };
    deps.hooks.isMessaging = [] { return desktop::DesktopUIState::shared().isMessaging(); };
    // The recorder is the root's to add: it gives the delegate its recorder.
    deps.watchReadiness = [](QObject *context, std::function<void()> changed) {
        // The three signals only say that something may have changed. Their values are not passed
        // on, because the readiness wait reads its inputs again each time it wakes.
        connectGuarded(&auth::NetworkMonitor::shared(), &auth::NetworkMonitor::isConnectedChanged, context, logger,
                       "AppDelegate::readinessNetwork", [changed] { changed(); });
        connectGuarded(qGuiApp, &QGuiApplication::applicationStateChanged, context, logger,
                       "AppDelegate::readinessActive", [changed] { changed(); });
        connectGuarded(&auth::AppConnectionCoordinator::shared(), &auth::ConnectionCoordinator::recoveryActiveChanged,
                       context, logger, "AppDelegate::readinessRecovery", [changed] { changed(); });
    };
    return deps;
}

// Launch ------------------------------------------------------------------

void AppDelegate::launchFinished()
{
    logger.notice(QStringLiteral("launchFinished — app version: %1, build: %2")
                      .arg(telemetry::AppVersion::current(), telemetry::AppVersion::buildNumber()));
    appLog(QStringLiteral("applicationDidFinishLaunching"),
           {{QStringLiteral("app_version"), telemetry::AppVersion::current()},
            {QStringLiteral("build_number"), telemetry::AppVersion::buildNumber()}});
    // Runs directly rather than in the deferred block below, so the stored taskbar setting is
    // applied before this method returns.
    call(m_deps.hooks.applyStoredTaskbarVisibility);
    if (isMessaging())
        call(m_deps.hooks.applyLaunchAvatar);
    m_deps.defaults->set(quitAlwaysKeepsWindowsKey, false);

    // The callbacks below can fire after the delegate is destroyed. They capture this pointer,
    // which then reads as null, instead of a bare this.
    QPointer<AppDelegate> self(this);
    // Main windows that appear during the first 500 ms are reduced to one here; later ones wait
    // for the next activation, reopen or opened URL.
    m_collapseTimer.start(collapseDelay, [self] {
        if (self)
            callSafely(logger, "AppDelegate::collapse", [&] { self->collapseDuplicateMainWindows(); });
    });

    // Read before the flag is written below, so the migration hears about earlier launches and not
    // this one. The first launch passes false, reports first_launch and stores true; the second
    // passes true and reports nothing.
    const bool hasLaunchedBefore = m_deps.defaults->boolValue(hasLaunchedBeforeKey, false);
    if (m_deps.hooks.migrateInputGain)
        m_deps.hooks.migrateInputGain(hasLaunchedBefore);
    if (!hasLaunchedBefore) {
        m_deps.analytics.track(QStringLiteral("first_launch"));
        m_deps.defaults->set(hasLaunchedBeforeKey, true);
    }

    // After this method has returned.
    m_deps.scheduler->schedule(Duration::zero(), [self] {
        if (!self)
            return;
        callSafely(logger, "AppDelegate::startServices", [&] {
            // The hooks run in this order inside one callSafely, so an exception from one of them
            // also skips those after it. The window drag monitor is only started outside the
            // messaging interface.
            const Hooks &hooks = self->m_deps.hooks;
            self->call(hooks.startPermissions);
            self->call(hooks.startShortcuts);
            self->call(hooks.startNotifications);
            self->call(hooks.startTray);
            if (!self->isMessaging())
                self->call(hooks.startWindowDragMonitor);
        });
    });
    detach(scheduleRetryAllPending(), logger, "AppDelegate::scheduleRetryAllPending");

    // Opens the gate for systemWillSleep() and systemDidWake(); both return at once until
    // launching has come this far.
    m_observingSleep = true;
    breadcrumb(QStringLiteral("App launched"));
}

// Waits for a synced session and a network, then retries the queued uploads once. After giving up
// one turn it checks about every 500 ms for 10 seconds, so roughly 20 times; if both conditions
// never hold together in that window it ends quietly and leaves the retry to a later activation.
QCoro::Task<void> AppDelegate::scheduleRetryAllPending()
{
    // Taken before the first suspension. The life is checked after the awaits, before members are
    // touched again, because the delegate can be destroyed while the coroutine is suspended.
    const TaskLife life = m_guard.life();
    Scheduler &scheduler = *m_deps.scheduler;
    auto turn = yieldTo(scheduler, life.token());
    co_await turn;
    life.check();
    const MonotonicTime deadline = scheduler.now() + launchRetryWindow;
    while (scheduler.now() < deadline) {
        // Without a network source the connection is assumed to be there, whereas isSynced()
        // answers false when its source is unset. A missing session check therefore holds the
        // retry back, and a missing network check does not.
        const bool connected = m_deps.isNetworkConnected ? m_deps.isNetworkConnected() : true;
        if (isSynced() && connected) {
            auto retry = m_deps.uploads->retryAllPending();
            co_await retry;
            co_return;
        }
        // An interrupted nap is not an error by itself; the life check after it decides whether
        // the loop may go on.
        try {
            auto nap = sleep(scheduler, launchRetryPoll, life.token());
            co_await nap;
        } catch (const Cancelled &) {
        }
        life.check();
    }
}

// Activation --------------------------------------------------------------

void AppDelegate::activated()
{
    // Duplicates go first, so the window looked up below is the one that was kept.
    collapseDuplicateMainWindows();
    if (!m_suppressAutoShow && !activatedByOwnPanel()) {
        if (QWidget *window = MainWindowManager::existingMainWindow();
            window && (!window->isVisible() || window->isMinimized()))
            bringWindowForward(*window);
    }
    // The suppression covers a single activation. It is cleared even when the window would not
    // have been shown anyway, so it cannot leak into a later one.
    m_suppressAutoShow = false;
    call(m_deps.hooks.refreshTaskbarVisibility);

    const WallTime now = m_deps.scheduler->wallNow();
    std::optional<double> backgroundDuration;
    // Empty on the first activation and on a repeated one without a resignation in between. That
    // is different from a stay of zero seconds.
    if (m_resignedActiveAt)
        backgroundDuration = secondsBetween(*m_resignedActiveAt, now);
    const bool synced = isSynced();
    // The limit is inclusive: 240.0 seconds asks for a refresh, 239.9 does not, and an unknown
    // duration never does.
    const bool willRefresh = backgroundDuration && *backgroundDuration >= foregroundRefreshAfter;

    // An episode begins only for a synced session. A known background stay makes it a warm resume,
    // otherwise it counts as a cold foreground. It is begun before the persisting task is started,
    // so that task finds it.
    if (synced) {
        m_deps.episodes->beginForeground(backgroundDuration ? ForegroundEpisodes::Reason::warmResume
                                                            : ForegroundEpisodes::Reason::coldForeground);
        detach(persistForegroundsSoon(), logger, "AppDelegate::persistPendingForegrounds");
    }

    const QString durationText =
        backgroundDuration ? QString::number(*backgroundDuration, 'f', 1) : QStringLiteral("nil");
    logger.notice(QStringLiteral("activated — backgroundDuration: %1, isSynced: %2, willRefresh: %3")
                      .arg(backgroundDuration ? durationText + QStringLiteral("s") : durationText, boolText(synced),
                           boolText(willRefresh)));
    appLog(QStringLiteral("applicationDidBecomeActive"), {{QStringLiteral("background_duration_sec"), durationText},
                                                          {QStringLiteral("is_synced"), boolText(synced)},
                                                          {QStringLiteral("will_refresh"), boolText(willRefresh)}});
    m_deps.analytics.track(QStringLiteral("app_became_active"));

    QPointer<AppDelegate> self(this);
    // The permission checks run from the scheduler, after this method has returned, so activation
    // does not wait for them.
    m_deps.scheduler->schedule(Duration::zero(), [self] {
        if (!self)
            return;
        callSafely(logger, "AppDelegate::recheckOnFocus", [&] {
            self->call(self->m_deps.hooks.recheckPermissionsOnFocus);
            self->call(self->m_deps.hooks.recheckAccessibilityOnFocus);
            self->call(self->m_deps.hooks.recheckShortcutAccessibility);
        });
    });

    // Used up here, so a second activation without a new deactivated() is not measured against the
    // old moment.
    m_resignedActiveAt.reset();

    // The paths by example: 300 s and synced goes to the coordinator and the probe; 30 s and
    // synced posts the light notification and retries uploads; 300 s but not synced, or a first
    // activation, only retries uploads. willRefresh implies a known duration, which makes the
    // dereference below valid.
    if (willRefresh && synced) {
        routeResumeToCoordinator(auth::ConnectionInput::foreground(backgroundDuration),
                                 QStringLiteral("became_active_after_4min"));
        probeWebViewsAfterBackground(*backgroundDuration);
    } else {
        if (backgroundDuration && !willRefresh && synced) {
            logger.notice(QStringLiteral("Short foreground resume → WebView"));
            m_deps.notifications->post(NotificationName::webViewForegroundResume);
        }
        detach(retryAllPendingSoon(), logger, "AppDelegate::retryAllPending");
    }
    breadcrumb(QStringLiteral("App became active"));
}

void AppDelegate::deactivated()
{
    // activated() measures the background stay from this moment; a further resignation overwrites
    // it.
    m_resignedActiveAt = m_deps.scheduler->wallNow();
    // Called without asking whether an episode was begun, and activated() begins none while the
    // session is not synced. An implementation of ForegroundEpisodes has to accept an end without
    // a beginning.
    m_deps.episodes->endForeground();
    logger.notice(QStringLiteral("deactivated — recording timestamp"));
    appLog(QStringLiteral("applicationDidResignActive"));
    m_deps.analytics.track(QStringLiteral("app_resigned_active"));
    breadcrumb(QStringLiteral("App resigned active"));
}

// Gives up one scheduler turn before retrying, which keeps the upload work out of the activation
// handler that starts it.
QCoro::Task<void> AppDelegate::retryAllPendingSoon()
{
    const TaskLife life = m_guard.life();
    auto turn = yieldTo(*m_deps.scheduler, life.token());
    co_await turn;
    life.check();
    auto retry = m_deps.uploads->retryAllPending();
    co_await retry;
}

// Same pattern as retryAllPendingSoon(): the pending episodes are written a turn later, not while
// activated() is still running.
QCoro::Task<void> AppDelegate::persistForegroundsSoon()
{
    const TaskLife life = m_guard.life();
    auto turn = yieldTo(*m_deps.scheduler, life.token());
    co_await turn;
    life.check();
    auto persist = m_deps.episodes->persistPendingForegrounds();
    co_await persist;
}

// Sleep and wake ------------------------------------------------------------

void AppDelegate::systemWillSleep()
{
    if (!m_observingSleep)
        return;
    logger.notice(QStringLiteral("System will sleep"));
    appLog(QStringLiteral("System will sleep"));
    // Kept until the wake, where probeWebViewsAfterSleep() takes it and clears it.
    m_sleepBeganAt = m_deps.scheduler->wallNow();
}

void AppDelegate::systemDidWake()
{
    if (!m_observingSleep)
        return;
    logger.notice(QStringLiteral("System did wake"));
    appLog(QStringLiteral("System did wake"));
    // The coordinator is told before the probe is considered, and only for a synced session. The
    // probe has no such condition here; its own decider and readiness wait settle it.
    routeResumeToCoordinator(auth::ConnectionInput::systemWake(), QStringLiteral("system_wake"));
    probeWebViewsAfterSleep();
}

// Shared by activation and wake. The activation path has already checked for a synced session, so
// the check matters for wakes. An input that arrives too early is dropped, not queued.
void AppDelegate::routeResumeToCoordinator(const auth::ConnectionInput &input, const QString &trigger)
{
    if (!isSynced()) {
        logger.notice(QStringLiteral("Skipping resume — not yet synced (trigger: %1)").arg(trigger));
        return;
    }
    logger.notice(QStringLiteral("Foreground/wake resume → coordinator (trigger: %1)").arg(trigger));
    appLog(QStringLiteral("Refreshing auth after resume"), {{QStringLiteral("trigger"), trigger}}, QStringLiteral("auth"));
    if (m_deps.handleConnectionInput)
        m_deps.handleConnectionInput(input);
}

// Reopen, opened URLs and files, close button -------------------------------

bool AppDelegate::applicationShouldHandleReopen()
{
    collapseDuplicateMainWindows();
    // openMainWindow() is only tried when no window exists. If that fails too, true passes the job
    // to the caller; otherwise the window is shown and false says the reopen was handled.
    if (!MainWindowManager::existingMainWindow() && !MainWindowManager::openMainWindow())
        return true;
    MainWindowManager::showOrRecreate();
    return false;
}

void AppDelegate::openUrls(const QList<QUrl> &urls)
{
    collapseDuplicateMainWindows();
    QList<QUrl> files;
    for (const QUrl &url : urls) {
        // A callback URL is never treated as a file, even when the handler refuses it; the main
        // window only comes forward when the handler returns true. URLs with other schemes are
        // collected and go on as one batch.
        if (url.scheme() == callbackScheme) {
            if (m_deps.handleOAuthCallback && m_deps.handleOAuthCallback(url))
                MainWindowManager::showOrRecreate();
        } else {
            files.append(url);
        }
    }
    if (files.isEmpty())
        return;
    // The messaging interface gets the URLs unread in its search panel. This path neither counts
    // open_with_files nor emits openedFilesHandled here, unlike the two below.
    if (m_deps.openedFiles && isMessaging()) {
        m_deps.openedFiles->openInSearchPanel(files);
        return;
    }
    if (m_deps.openedFiles) {
        detach(openFiles(files), logger, "AppDelegate::openFiles");
        return;
    }
    keepFilesForQuickLaunch(files);
}

void AppDelegate::keepFilesForQuickLaunch(const QList<QUrl> &files)
{
    // No panel to take them: the window comes forward, as for any launch,
    // and the files wait.
    m_filesAwaitingQuickLaunch.append(files);
    // The first number is this batch, the second the whole backlog: 3 new files on top of 2
    // waiting log 3 and 5, while the signal and the analytics below report 3.
    logger.notice(QStringLiteral("%1 opened file(s) kept until the quick-launch panel takes them (%2 waiting)")
                      .arg(files.size())
                      .arg(m_filesAwaitingQuickLaunch.size()));
    MainWindowManager::showOrRecreate();
    call(m_deps.hooks.refreshTaskbarVisibility);
    m_deps.analytics.track(QStringLiteral("open_with_files"),
                           {{QStringLiteral("count"), QString::number(files.size())}});
    Q_EMIT openedFilesHandled(static_cast<int>(files.size()));
}

// The list is taken by value because the coroutine is detached and goes on after openUrls() and
// its local list are gone.
QCoro::Task<void> AppDelegate::openFiles(QList<QUrl> files)
{
    const TaskLife life = m_guard.life();
    // The worker gets its own copy of the list and touches no member, so reading the files does
    // not share the delegate's state across threads.
    auto work = onWorker([files] { return OpenedFiles::read(files); });
    OpenedFiles opened = co_await work;
    life.check();
    // The main windows make way only when at least one file was read; with refused files alone
    // they stay as they are.
    if (!opened.isEmpty()) {
        for (QWidget *window : MainWindowManager::mainWindows())
            window->hide();
    }
    // Files it could not take are the launcher's to tell of, even alone.
    if (m_deps.openedFiles && (!opened.isEmpty() || !opened.refused.empty()))
        m_deps.openedFiles->openInQuickLaunch(opened);
    // Counts the files asked for, refused ones included: 5 opened with 2 refused still reports 5.
    m_deps.analytics.track(QStringLiteral("open_with_files"),
                           {{QStringLiteral("count"), QString::number(files.size())}});
    Q_EMIT openedFilesHandled(static_cast<int>(files.size()));
}

// Leaves one main window and makes it the primary one, whose close button eventFilter() watches.
// Calling it again with the same single window changes nothing, so several entry points can call
// it freely.
void AppDelegate::collapseDuplicateMainWindows()
{
    const QList<QWidget *> windows = MainWindowManager::mainWindows();
    if (windows.isEmpty())
        return;
    QWidget *keep = m_primaryWindow;
    // A primary window that is still listed stays the choice even when hidden. Otherwise the first
    // visible window wins, and the first in the list if none is visible.
    if (!keep || !windows.contains(keep)) {
        keep = nullptr;
        for (QWidget *window : windows) {
            if (window->isVisible()) {
                keep = window;
                break;
            }
        }
        if (!keep)
            keep = windows.first();
        // The filter moves along with the role. This block runs only when the primary window
        // changes, so the kept window is not given the filter again on each call.
        if (m_primaryWindow)
            m_primaryWindow->removeEventFilter(this);
        keep->installEventFilter(this);
        m_primaryWindow = keep;
    }
    for (QWidget *window : windows) {
        if (window != keep) {
            // Closed for good, as the main window manager closes duplicates.
            window->setAttribute(Qt::WA_DeleteOnClose);
            // Duplicates do not carry the filter that turns a close into hiding, so this close is
            // not held back by it. Qt deletes such windows later, not inside close(), which keeps
            // the pointers in the list usable during the loop.
            window->close();
        }
    }
}

bool AppDelegate::windowShouldClose(QWidget *window)
{
    // Without a tray item a hidden window could not be brought back, so closing means quitting.
    // Both hooks must be set for this; if either is empty, the window is put away as usual.
    if (m_deps.hooks.hasStatusItem && m_deps.hooks.quitFromClosedWindow && !m_deps.hooks.hasStatusItem()) {
        // The window stays until the quit goes ahead (the user may cancel it).
        m_deps.hooks.quitFromClosedWindow();
        return false;
    }
    // With the taskbar icon kept, the closed window stays in the taskbar,
    // minimised; otherwise only the tray icon is left.
    const bool keepEntry = m_deps.hooks.keepsTaskbarEntry && m_deps.hooks.keepsTaskbarEntry();
    // Only the window being closed can be minimised to keep its entry. Other windows put away with
    // it are hidden, so a single taskbar entry is left by this call.
    const auto putAway = [keepEntry, window](QWidget *topLevel) {
        if (keepEntry && topLevel == window)
            topLevel->showMinimized();
        else
            topLevel->hide();
    };
    // During a messaging call only the closed window goes. In other cases the visible application
    // windows go with it.
    if (isMessaging() && m_deps.voicePanel->hasSession()) {
        // The call's panel stays reachable.
        if (window)
            putAway(window);
    } else {
        // The application's own windows only: the tray icon stays.
        for (QWidget *topLevel : QApplication::topLevelWidgets()) {
            if (topLevel->isVisible() && isApplicationWindow(topLevel))
                putAway(topLevel);
        }
    }
    QPointer<AppDelegate> self(this);
    // Runs after the close event has been dealt with, when the windows have reached their new
    // state.
    m_deps.scheduler->schedule(Duration::zero(), [self] {
        if (self)
            callSafely(logger, "AppDelegate::refreshTaskbarVisibility",
                       [&] { self->call(self->m_deps.hooks.refreshTaskbarVisibility); });
    });
    return false;
}

bool AppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // Only the user's close (the window manager's close button or the
    // window's own); a close asked by the application itself goes through.
    if (event->type() == QEvent::Close && watched == m_primaryWindow
        && (event->spontaneous() || isClosingAsUser(*m_primaryWindow))) {
        // Starts as false, so if windowShouldClose() throws and callSafely swallows it, the close
        // is still refused and the window stays.
        bool close = false;
        callSafely(logger, "AppDelegate::windowShouldClose", [&] { close = windowShouldClose(m_primaryWindow); });
        if (!close) {
            // Both steps are needed: ignore() tells Qt that the close was declined, and returning
            // true keeps the event from reaching the window's own handler.
            event->ignore();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Resume health probe -------------------------------------------------------

void AppDelegate::probeWebViewsAfterSleep()
{
    if (!m_sleepBeganAt)
        return;
    // Taking the value also clears it, so a second wake without a sleep before it does not probe
    // again. A sleep from 10:00 to 10:30 passes 1800 seconds on.
    const WallTime began = *std::exchange(m_sleepBeganAt, std::nullopt);
    scheduleResumeHealthProbe(webview::ResumeProbeReason::systemWake,
                              secondsBetween(began, m_deps.scheduler->wallNow()));
}

void AppDelegate::probeWebViewsAfterBackground(double seconds)
{
    scheduleResumeHealthProbe(webview::ResumeProbeReason::appForeground, seconds);
}

void AppDelegate::scheduleResumeHealthProbe(webview::ResumeProbeReason reason, double elapsed)
{
    // The history holds only probes that were really sent, not one still waiting. A decision
    // against probing returns before the cancel below, so it leaves such a waiting probe alone.
    const webview::ResumeProbeDecision decision =
        webview::ResumeProbeDecider::decide(reason, elapsed, m_lastResumeHealthProbe, m_deps.scheduler->wallNow());
    if (decision != webview::ResumeProbeDecision::probe) {
        logger.notice(QStringLiteral("Skipping resume probe — %1 (reason: %2, elapsed %3s)")
                          .arg(webview::caseName(decision), webview::rawValue(reason),
                               QString::number(elapsed, 'f', 0)));
        return;
    }
    // A newer probe replaces a waiting one, so at most one is pending. The old token is cancelled
    // before it is overwritten; otherwise the earlier wait would go on and broadcast as well.
    m_pendingProbe.cancel();
    m_pendingProbe = CancellationToken::create();
    detach(runResumeHealthProbe(reason, elapsed, m_pendingProbe), logger, "AppDelegate::resumeHealthProbe");
}

QCoro::Task<void> AppDelegate::runResumeHealthProbe(webview::ResumeProbeReason reason, double elapsed,
                                                       CancellationToken cancel)
{
    const TaskLife life = m_guard.life();
    // The delegate's collaborators outlive it; keep what the broadcast needs.
    NotificationCenter *notifications = m_deps.notifications;
    // Copied to the coroutine's own frame, because the lines after the wait may run when the
    // delegate, and m_deps with it, no longer exists.
    const auth::AnalyticsSink analytics = m_deps.analytics;
    Scheduler *scheduler = m_deps.scheduler;

    auto wait = waitForResumeHealthProbeReadiness(reason, cancel);
    const std::optional<bool> deferred = co_await wait;
    // A replaced probe leaves here, before the reset of m_pendingProbe below. Without that, it
    // would clear the token of the probe that took its place.
    if (!deferred || cancel.isCancelled())
        co_return;
    if (life.alive()) {
        m_pendingProbe = CancellationToken();
        const bool active = m_deps.isAppActive ? m_deps.isAppActive() : true;
        m_lastResumeHealthProbe = webview::ResumeProbeHistory{scheduler->wallNow(), reason, active};
    }
    // This is the length of the sleep or background stay measured when the probe was scheduled;
    // time spent waiting for readiness is not added.
    const QString elapsedText = QString::number(elapsed, 'f', 0);
    logger.notice(QStringLiteral("Resume probe — reason: %1, elapsed %2s, deferred: %3, probing all tabs")
                      .arg(webview::rawValue(reason), elapsedText, boolText(*deferred)));
    analytics.log(QStringLiteral("Resume health probe"), auth::AnalyticsSink::Level::Info, QStringLiteral("lifecycle"),
                  {{QStringLiteral("reason"), webview::rawValue(reason)},
                   {QStringLiteral("elapsed_sec"), elapsedText},
                   {QStringLiteral("deferred"), boolText(*deferred)}});
    notifications->post(NotificationName::webViewResumeHealthProbe,
                        {{NotificationUserInfoKey::resumeProbeReason, webview::rawValue(reason)}});
}

QCoro::Task<std::optional<bool>> AppDelegate::waitForResumeHealthProbeReadiness(webview::ResumeProbeReason reason,
                                                                                    CancellationToken cancel)
{
    const TaskLife life = m_guard.life();
    // One token for both reasons to give up, the delegate going and the caller's cancel, so the
    // loop has a single thing to check.
    const LinkedCancellation stop(life.token(), cancel);
    const CancellationToken &token = stop.token();
    Scheduler &scheduler = *m_deps.scheduler;
    bool deferred = false;
    std::optional<MonotonicTime> blockedSince;

    while (true) {
        if (token.isCancelled())
            co_return std::nullopt;
        auto sample = sampleReachability();
        // Taking the sample can suspend, so cancellation is checked again afterwards. The other
        // inputs are read after it, and nothing suspends between those reads and the nap, so a
        // change reported later cancels the token that the nap holds.
        const bool reachable = co_await sample;
        if (token.isCancelled())
            co_return std::nullopt;
        const bool recorderIdle = m_deps.recording->isRecorderIdle();
        const bool recoveryActive = m_deps.isRecoveryActive ? m_deps.isRecoveryActive() : false;
        const bool appActive = m_deps.isAppActive ? m_deps.isAppActive() : true;

        const MonotonicTime now = scheduler.now();
        // Measures only the time in which recovery is the obstacle while the network and the
        // recorder are ready. Losing either starts it afresh: blocked from second 0, offline at 20
        // and back at 25 counts from 25, not from 0.
        if (reachable && recorderIdle && recoveryActive) {
            if (!blockedSince)
                blockedSince = now;
        } else {
            blockedSince.reset();
        }
        const double recoveryDeferredFor =
            blockedSince ? std::chrono::duration<double>(now - *blockedSince).count() : 0.0;
        if (webview::ResumeProbeReadiness::shouldBroadcast(reason, appActive, reachable, recorderIdle, recoveryActive,
                                                  recoveryDeferredFor)) {
            co_return deferred;
        }
        if (!deferred) {
            logger.notice(QStringLiteral("Resume probe deferred — app active: %1, network: %2, recorder idle: %3, "
                                         "recovery active: %4")
                              .arg(boolText(appActive), boolText(reachable), boolText(recorderIdle),
                                   boolText(recoveryActive)));
        }
        // Sleeps until an input changes; while only the recovery holds it
        // back, at most until the recovery's patience runs out.
        const LinkedCancellation wake(token, m_readinessChange);
        // With recovery as the obstacle the nap is the patience that remains: after 10 seconds of
        // blocking it is the limit less 10, and never below zero. In other cases the five-minute
        // bound applies.
        Duration until = readinessRecheckBound;
        if (blockedSince) {
            const Duration patience = std::chrono::duration_cast<Duration>(
                std::chrono::duration<double>(webview::ResumeProbeReadiness::recoveryDeferralLimit));
            until = std::max(Duration::zero(), *blockedSince + patience - now);
        }
        // The nap ends early both for a changed input and for a real stop. The check of token
        // after it tells them apart: only a stop leaves the loop, a change goes round again.
        try {
            auto nap = sleep(scheduler, until, wake.token());
            co_await nap;
        } catch (const Cancelled &) {
        }
        if (token.isCancelled())
            co_return std::nullopt;
        // Set after the first nap and never cleared, so the result tells whether the probe had to
        // wait at all, not for how long.
        deferred = true;
    }
}

// The new token is in place before the old one is cancelled. In the reverse order, a wait resumed
// by the cancel could pick up the cancelled token again and have its next nap end at once.
void AppDelegate::readinessInputsChanged()
{
    // Every wait holds the present token; the next ones take a new one.
    std::exchange(m_readinessChange, CancellationToken::create()).cancel();
}

// Prefers a fresh sample, then the monitor's last known state, and takes the network as reachable
// when neither source is set.
QCoro::Task<bool> AppDelegate::sampleReachability()
{
    const TaskLife life = m_guard.life();
    if (m_deps.sampleReachability) {
        auto sample = m_deps.sampleReachability();
        const bool reachable = co_await sample;
        life.check();
        co_return reachable;
    }
    co_return m_deps.isNetworkConnected ? m_deps.isNetworkConnected() : true;
}

// Helpers -------------------------------------------------------------------

void AppDelegate::appLog(const QString &message, const auth::AnalyticsSink::Metadata &metadata,
                            const QString &subsystem)
{
    // The sink takes the subsystem before the metadata, the reverse of this helper's own
    // parameters, which put the more often given one first.
    m_deps.analytics.log(message, auth::AnalyticsSink::Level::Info, subsystem, metadata);
}

void AppDelegate::breadcrumb(const QString &message)
{
    if (!m_deps.crashReporter)
        return;
    telemetry::Breadcrumb crumb;
    crumb.level = telemetry::Breadcrumb::Level::Info;
    crumb.category = QStringLiteral("lifecycle");
    crumb.message = message;
    m_deps.crashReporter->addBreadcrumb(crumb);
}

// An unset source means not synced, so resumes and foreground episodes are left out rather than
// started for a session nobody vouches for.
bool AppDelegate::isSynced() const { return m_deps.isSynced && m_deps.isSynced(); }

// An unset hook means the non-messaging interface: the window drag monitor is started and opened
// files take the quick-launch path.
bool AppDelegate::isMessaging() const { return m_deps.hooks.isMessaging && m_deps.hooks.isMessaging(); }

// Calling an empty std::function throws std::bad_function_call; this check is what lets a hook
// without arguments be left out.
void AppDelegate::call(const std::function<void()> &hook)
{
    if (hook)
        hook();
}

} // namespace zelm::app

#include "moc_AppDelegate.cpp"

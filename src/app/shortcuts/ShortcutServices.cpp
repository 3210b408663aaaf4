/*
 * Feeds the global hotkey manager with callbacks that find their targets at the moment of each
 * call. The setters put raw pointers into one shared ShortcutNeighbours, and the hooks read them
 * again on every use, so the manager can be built before the recorder and panels are installed.
 * Constructing ShortcutServices makes the key grabber, then the manager over it; start() is a
 * separate step that starts the manager and then logs where the shortcuts work whenever that
 * changes. With a neighbour absent, a hook falls back to the recorder or the main window, or else
 * logs or does nothing.
 */
#include "app/shortcuts/ShortcutServices.h"

#include "app/window/MainWindowManager.h"
#include "app/window/TaskbarVisibility.h"
#include "core/WiringAudit.h"
#include "core/Clock.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/MissingDependencies.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "desktop/state/DesktopUIState.h"
#include "platform/shortcuts/KeyGrabber.h"
#include "shortcuts/ShortcutCaptureState.h"
#include "shortcuts/WindowSurfacing.h"
#include "telemetry/Analytics.h"
#include "telemetry/CrashReporter.h"

#include <QDBusConnection>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>

namespace zelm::app {

namespace {

const Logger logger("shortcuts");

using shortcuts::HotkeyCaptureMode;
using shortcuts::HotkeyLogLevel;

// The recording session and the panels, once their owners installed them.
struct ShortcutNeighbours {
    // Not owned. Whoever installs one of these must set it back to null before destroying the
    // object, since the hooks check only for null.
    ShortcutRecorder *recorder = nullptr;
    ShortcutQuickLaunch *quickLaunch = nullptr;
    ShortcutSearchPanel *searchPanel = nullptr;
};

// The setters and the hooks both go through this one instance, so an installed pointer is seen by
// the next shortcut without telling the manager.
ShortcutNeighbours &neighbours()
{
    return ServiceRoot::current().instance<ShortcutNeighbours>([] { return std::make_unique<ShortcutNeighbours>(); });
}

ShortcutQuickLaunch *quickLaunch() { return neighbours().quickLaunch; }
ShortcutSearchPanel *searchPanel() { return neighbours().searchPanel; }

void startRecordingFromShortcut()
{
    if (ShortcutRecorder *recorder = neighbours().recorder)
        recorder->startWithPermissions();
    else
        logger.notice(QStringLiteral("Start recording shortcut: no recording session in this build"));
}

// Home and approvals open in the main window.
void openInMainWindow(const QString &path)
{
    // The window is brought forward, or its making requested, before the path is posted, so
    // navigation never runs without the window being asked for.
    surfaceMainWindowOnActiveScreen();
    NotificationCenter::defaultCenter().post(NotificationName::navigateInWebView,
                                             {{NotificationUserInfoKey::path, path}});
}

// A shortcut pressed before the panels' owners have filled their hooks
// (early in start-up): dropped with a line in the log.
void panelNotReady(const char *what)
{
    // The text is read as Latin-1, so callers pass plain literals.
    logger.notice(QStringLiteral("%1: the panel is not set up yet; ignored").arg(QLatin1String(what)));
}

// Handed to the manager as a function, so each call reads the menus as they are then. A missing
// main window, or one that is not a QMainWindow, casts to null and gives an empty list.
QList<shortcuts::ShortcutAssignmentPolicy::MenuShortcut> liveMenuShortcuts()
{
    const auto *window = qobject_cast<QMainWindow *>(MainWindowManager::existingMainWindow());
    if (!window || !window->menuBar())
        return {};
    return shortcuts::ShortcutAssignmentPolicy::menuSnapshot(window->menuBar()->actions());
}

// None of these lambdas captures anything: they reach their targets through neighbours() or shared
// instances, so the hooks can be copied or moved and do not depend on a ShortcutServices object
// being alive.
shortcuts::HotkeyHooks liveHooks()
{
    shortcuts::HotkeyHooks hooks;
    // Messaging alone is not enough: a quick-launch panel that serves the desktop shell turns the
    // answer to false. Messaging with no panel gives true, messaging with a serving panel gives
    // false, and no messaging gives false whatever the panel says.
    hooks.isDesktopShell = [] {
        const ShortcutQuickLaunch *panel = quickLaunch();
        return desktop::DesktopUIState::shared().isMessaging() && !(panel && panel->servesDesktopShell());
    };
    hooks.isQuickLaunchVisible = [] { return quickLaunch() && quickLaunch()->isVisible(); };
    hooks.toggleQuickLaunch = [] {
        if (ShortcutQuickLaunch *panel = quickLaunch())
            panel->toggle();
        else
            panelNotReady("Search Zelm shortcut");
    };
    // Recording does not need the panel, so without one the recorder is started directly.
    hooks.startRecordingInQuickLaunch = [] {
        if (ShortcutQuickLaunch *panel = quickLaunch())
            panel->startRecording();
        else
            startRecordingFromShortcut();
    };
    hooks.quickLaunchNavigate = [](const QString &path) {
        if (ShortcutQuickLaunch *panel = quickLaunch())
            panel->navigate(path);
        else
            openInMainWindow(path);
    };
    // Capture has no substitute outside the panel, so the press is dropped with a log line.
    hooks.quickLaunchCapture = [](HotkeyCaptureMode mode) {
        if (ShortcutQuickLaunch *panel = quickLaunch())
            panel->capture(mode);
        else
            panelNotReady("Capture shortcut");
    };
    hooks.isSearchPanelVisible = [] { return searchPanel() && searchPanel()->isVisible(); };
    hooks.showSearchPanel = [] {
        if (ShortcutSearchPanel *panel = searchPanel())
            panel->show();
        else
            panelNotReady("Search Zelm shortcut");
    };
    // Silent without a panel, unlike showing: there is nothing on screen to hide.
    hooks.hideSearchPanel = [] {
        if (ShortcutSearchPanel *panel = searchPanel())
            panel->hide();
    };
    hooks.searchPanelStartRecording = [] {
        if (ShortcutSearchPanel *panel = searchPanel())
            panel->startRecording();
        else
            startRecordingFromShortcut();
    };
    hooks.searchPanelSendShortcut = [](const QString &action) {
        if (ShortcutSearchPanel *panel = searchPanel())
            panel->sendShortcut(action);
        else
            panelNotReady("Launcher shortcut");
    };
    hooks.searchPanelNavigate = [](const QString &path) {
        if (ShortcutSearchPanel *panel = searchPanel())
            panel->navigate(path);
        else
            openInMainWindow(path);
    };
    hooks.recorderState = [] {
        const ShortcutRecorder *recorder = neighbours().recorder;
        return recorder ? recorder->state() : shortcuts::HotkeyRecorderState::idle;
    };
    hooks.surfaceMainWindow = [] {
        logger.info(QStringLiteral("Open Zelm Window shortcut: bringing the main window forward"));
        surfaceMainWindowOnActiveScreen();
    };
    hooks.track = [](const QString &event, const QMap<QString, QString> &metadata) {
        telemetry::Analytics::shared().track(event, metadata);
    };
    // Every level other than warn is sent as Info.
    hooks.log = [](const QString &message, HotkeyLogLevel level) {
        telemetry::Analytics::shared().log(message,
                                           level == HotkeyLogLevel::warn ? telemetry::Analytics::LogLevel::Warn
                                                                         : telemetry::Analytics::LogLevel::Info,
                                           QStringLiteral("hotkey"));
    };
    // Breadcrumbs take variant values, so the string map is copied entry by entry.
    hooks.breadcrumb = [](const QString &message, const QMap<QString, QString> &data) {
        QVariantMap values;
        for (auto it = data.cbegin(); it != data.cend(); ++it)
            values.insert(it.key(), it.value());
        telemetry::CrashReporter::shared().addBreadcrumb(
            {telemetry::Breadcrumb::Level::Info, QStringLiteral("hotkey"), message, values});
    };
    hooks.post = [](const QString &name) { NotificationCenter::defaultCenter().post(name); };
    return hooks;
}

} // namespace

void surfaceMainWindowOnActiveScreen()
{
    // Read once at the start, so moving the pointer during the delay below does not change the
    // chosen screen.
    QScreen *target = shortcuts::screenUnderPointer();
    if (QWidget *window = MainWindowManager::existingMainWindow()) {
        shortcuts::surfaceWindow(window, target);
        TaskbarVisibility::refresh();
        return;
    }
    MainWindowManager::showOrRecreate();
    // A new window is made on the next turns of the event loop; place it once
    // it is there.
    QPointer<QScreen> screen = target;
    // Both objects can vanish within the 500 ms: the window is looked up again and the screen is
    // held by a QPointer, which turns null if the screen is removed. If there is still no window
    // by then, placement is skipped and not retried.
    Scheduler::system().schedule(std::chrono::milliseconds(500), guarded(logger, "surfaceMainWindow.place", [screen] {
                                     if (QWidget *window = MainWindowManager::existingMainWindow())
                                         shortcuts::surfaceWindow(window, screen);
                                 }));
}

void setShortcutRecorder(ShortcutRecorder *recorder)
{
    neighbours().recorder = recorder;
}

void setShortcutQuickLaunch(ShortcutQuickLaunch *panel)
{
    neighbours().quickLaunch = panel;
}

void setShortcutSearchPanel(ShortcutSearchPanel *panel)
{
    neighbours().searchPanel = panel;
}

QStringList missingShortcutNeighbours()
{
    // The manager's own unfilled hooks are listed first, then each null neighbour by name. Calling
    // this creates ShortcutServices if it does not exist yet.
    const ShortcutNeighbours &installed = neighbours();
    return MissingDependencies(QStringLiteral("ShortcutServices"))
        .add(ShortcutServices::shared().manager().hooks().missing())
        .require("recorder", installed.recorder)
        .require("quickLaunch", installed.quickLaunch)
        .require("searchPanel", installed.searchPanel)
        .names();
}

ShortcutServices::ShortcutServices() : m_grabber(platform::makeKeyGrabber(QDBusConnection::sessionBus()))
{
    shortcuts::GlobalHotkeyManager::Dependencies deps;
    deps.defaults = &UserDefaults::standard();
    deps.capture = &shortcuts::ShortcutCaptureState::shared();
    // The manager only borrows the grabber; m_grabber keeps ownership.
    deps.grabber = m_grabber.get();
    deps.hooks = liveHooks();
    deps.menuShortcuts = liveMenuShortcuts;
    // Must come before the std::move below, which leaves deps without its contents.
    WiringAudit::shared().note(deps.missing());
    // The root's manager, so the settings pages reach this one.
    m_manager = &shortcuts::GlobalHotkeyManager::makeShared(std::move(deps));
}

// Defined here because KeyGrabber is only forward-declared in the header, and unique_ptr needs the
// full type to delete it.
ShortcutServices::~ShortcutServices() = default;

ShortcutServices &ShortcutServices::shared()
{
    return ServiceRoot::current().instance<ShortcutServices>([] { return std::make_unique<ShortcutServices>(); });
}

void ShortcutServices::start()
{
    // Leaving here also keeps a repeated call from connecting grabsChanged a second time.
    if (!m_manager->start())
        return;
    QStringList taken;
    for (const shortcuts::HotkeyAction action : m_manager->takenActions())
        taken << shortcuts::hotkeyActionTitle(action);
    // Stored before the connection is made, so the first grabsChanged has a value to compare with.
    m_reach = reach();
    logger.info(QStringLiteral("Global shortcuts started (%1)").arg(m_reach)
                + (taken.isEmpty() ? QString() : QStringLiteral("; taken by other programs: ") + taken.join(u", ")));
    // A desktop portal answers later: say where the shortcuts work once it has.
    connectGuarded(m_manager, &shortcuts::GlobalHotkeyManager::grabsChanged, this, logger,
                   "ShortcutServices.grabsChanged", [this] {
                       const QString now = reach();
                       // Grabs can change without changing the overall answer; only a different
                       // text is logged, for example going from waiting on the desktop to
                       // "desktop-wide".
                       if (now == m_reach)
                           return;
                       m_reach = now;
                       logger.info(QStringLiteral("Global shortcuts now %1").arg(now));
                   });
}

// The order of the tests matters: off wins over everything, then grabs already held, then grabs
// still awaited. The texts are also compared in start(), so each state needs its own wording.
QString ShortcutServices::reach() const
{
    if (!m_manager->isEnabled())
        return QStringLiteral("off");
    if (m_manager->holdsGlobalGrabs())
        return QStringLiteral("desktop-wide");
    // Only these two actions are asked. Either one pending counts as waiting, but it matters only
    // if desktop-wide grabs are possible at all; otherwise the last answer is given.
    const bool waiting = m_manager->grabResult(shortcuts::HotkeyAction::summon) == platform::GrabResult::pending
                         || m_manager->grabResult(shortcuts::HotkeyAction::openMainWindow)
                                == platform::GrabResult::pending;
    if (m_manager->canGrabDesktopWide() && waiting)
        return QStringLiteral("inside Zelm's windows until the desktop binds them");
    return QStringLiteral("inside Zelm's windows only");
}

QString ShortcutServices::summonDisplay() const
{
    if (!m_manager->isEnabled() || !m_manager->isShortcutAssigned(shortcuts::HotkeyAction::summon))
        return {};
    // The desktop's own words when it bound the shortcut to other keys.
    const QString desktop = m_manager->desktopTriggerDescription(shortcuts::HotkeyAction::summon);
    // An empty description means the desktop gave no words of its own, so the manager's text for
    // the assigned keys is used.
    return desktop.isEmpty() ? m_manager->displayString(shortcuts::HotkeyAction::summon) : desktop;
}

} // namespace zelm::app

#include "moc_ShortcutServices.cpp"

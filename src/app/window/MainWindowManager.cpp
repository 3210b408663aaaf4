#include "app/window/MainWindowManager.h"

#include "platform/shell/BringWindowForward.h"
#include "app/window/TaskbarVisibility.h"
#include "app/window/WindowRules.h"
#include "core/Clock.h"
#include "core/Logger.h"
#include "core/ServiceRoot.h"

#include <QApplication>
#include <QHash>
#include <QPointer>
#include <QWindow>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <memory>

namespace zelm {

namespace {
const Logger logger("main-window");

constexpr auto recreationWindow = std::chrono::milliseconds(2000);

// The process's window state, owned by the service root (a test's nested
// root starts from a fresh one).
struct WindowManagerState {
    WindowManagerState() = default;
    WindowManagerState(const WindowManagerState &) = delete;
    WindowManagerState &operator=(const WindowManagerState &) = delete;
    ~WindowManagerState()
    {
        if (resetTimer && resetScheduler)
            resetScheduler->cancel(resetTimer);
    }

    MainWindowManager::Opener opener;
    bool recreationInFlight = false;
    Scheduler *scheduler = nullptr;
    // Where the pending reset of the recreation flag runs.
    Scheduler *resetScheduler = nullptr;
    TimerId resetTimer = 0;
};

WindowManagerState &windowManagerState()
{
    // The system scheduler is made first so it outlives the state, whose
    // destructor cancels a reset still pending on it.
    return ServiceRoot::current().instance<WindowManagerState>([] {
        Scheduler::system();
        return std::make_unique<WindowManagerState>();
    });
}

Scheduler &windowManagerScheduler()
{
    return windowManagerState().scheduler ? *windowManagerState().scheduler : Scheduler::system();
}

} // namespace

bool canBecomeMainWindow(const QWidget *widget)
{
    if (!widget || !widget->isWindow())
        return false;
    if (widget->windowType() != Qt::Window)
        return false;
    if (widget->windowFlags() & (Qt::WindowDoesNotAcceptFocus | Qt::BypassWindowManagerHint))
        return false;
    return !widget->testAttribute(Qt::WA_DontShowOnScreen);
}

bool isApplicationWindow(const QWidget *widget)
{
    if (!widget || !widget->isWindow())
        return false;
    return !(widget->windowFlags() & (Qt::X11BypassWindowManagerHint | Qt::BypassWindowManagerHint));
}

namespace {
const char *const closingAsUserProperty = "zelmClosingAsUser";
}

void closeAsUser(QWidget &window)
{
    window.setProperty(closingAsUserProperty, true);
    QPointer<QWidget> alive(&window);
    window.close();
    if (alive)
        alive->setProperty(closingAsUserProperty, QVariant());
}

bool isClosingAsUser(const QWidget &window)
{
    return window.property(closingAsUserProperty).toBool();
}

const MainWindowManager::Opener &MainWindowManager::openMainWindow()
{
    return windowManagerState().opener;
}

void MainWindowManager::setOpenMainWindow(Opener opener)
{
    windowManagerState().opener = std::move(opener);
}

bool MainWindowManager::isMainWindowIdentifier(const std::optional<QString> &identifier)
{
    if (!identifier)
        return false;
    return *identifier == QLatin1String("main") || identifier->startsWith(QLatin1String("main-"));
}

bool MainWindowManager::isMainWindow(const QWidget *widget)
{
    if (!canBecomeMainWindow(widget))
        return false;
    const QString name = widget->objectName();
    return isMainWindowIdentifier(name.isEmpty() ? std::nullopt : std::optional<QString>(name));
}

QList<QWidget *> MainWindowManager::mainWindows()
{
    QList<QWidget *> found;
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return found;
    // Oldest first: Qt's window list holds the newest first. Widgets that
    // were never shown have no window there yet and come last, by name.
    QList<QWidget *> unplaced;
    QHash<const QWindow *, QWidget *> byWindow;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (!isMainWindow(widget))
            continue;
        if (const QWindow *handle = widget->windowHandle())
            byWindow.insert(handle, widget);
        else
            unplaced.append(widget);
    }
    const QWindowList all = QGuiApplication::allWindows();
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        if (QWidget *widget = byWindow.value(*it))
            found.append(widget);
    }
    std::stable_sort(unplaced.begin(), unplaced.end(),
                     [](const QWidget *a, const QWidget *b) { return a->objectName() < b->objectName(); });
    found.append(unplaced);
    return found;
}

QWidget *MainWindowManager::existingMainWindow()
{
    const auto windows = mainWindows();
    return windows.isEmpty() ? nullptr : windows.first();
}

bool MainWindowManager::showOrRecreate()
{
    WindowManagerState &s = windowManagerState();
    const QList<QWidget *> windows = mainWindows();
    if (!windows.isEmpty()) {
        QWidget *target = windows.first();
        for (QWidget *window : windows) {
            if (window->isVisible()) {
                target = window;
                break;
            }
        }
        s.recreationInFlight = false;
        // A closed duplicate is gone, as a closed window is on other
        // desktops: whoever keeps a main window holds it in a QPointer.
        for (QWidget *window : windows) {
            if (window == target)
                continue;
            window->setAttribute(Qt::WA_DeleteOnClose);
            window->close();
        }
        bringWindowForward(*target);
        TaskbarVisibility::refresh();
        return true;
    }
    if (!s.opener) {
        logger.error(QStringLiteral("Main window gone and no opener captured — cannot recreate"));
        return false;
    }
    if (s.recreationInFlight)
        return true;
    s.recreationInFlight = true;
    logger.notice(QStringLiteral("Main window gone — recreating via openWindow"));
    // The opener may replace itself (a new window captures a new opener).
    const Opener opener = s.opener;
    opener();
    // The new window activates itself when it is shown; nothing else to raise.
    TaskbarVisibility::refresh();
    windowManagerScheduler().cancel(s.resetTimer);
    s.resetScheduler = &windowManagerScheduler();
    s.resetTimer = windowManagerScheduler().schedule(recreationWindow, [] {
        windowManagerState().resetTimer = 0;
        windowManagerState().recreationInFlight = false;
    });
    return true;
}

void MainWindowManager::setScheduler(Scheduler *scheduler)
{
    windowManagerState().scheduler = scheduler;
}

} // namespace zelm

/*
 * Gives the tray controller an action that opens settings without bringing up a main window that
 * was hidden. Showing the widget installs the action; running it goes through the static
 * openSettings(), which notes the main window's visibility, asks for its auto-show to be
 * suppressed, opens settings and then schedules a check that hides the window again if it
 * appeared.
 */
#include "desktop/tray/TraySettingsBridge.h"

#include "desktop/tray/TrayController.h"
#include "core/Clock.h"
#include "core/Logger.h"
#include "core/MissingDependencies.h"
#include "core/Safely.h"

#include <QPointer>

namespace zelm {

namespace {
const Logger logger("menu-bar");
}

TraySettingsBridge::TraySettingsBridge(Dependencies dependencies, QWidget *parent)
    : QWidget(parent), m_deps(std::move(dependencies))
{
    setFixedSize(0, 0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void TraySettingsBridge::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_deps.controller)
        return;
    // The action outlives neither the bridge's dependencies nor the bridge.
    QPointer<TraySettingsBridge> self(this);
    // The controller may still hold this action after the bridge is destroyed; the QPointer then
    // reads null and nothing happens.
    m_deps.controller->setOpenSettings([self] {
        if (self)
            self->openSettingsFromMenu();
    });
}

QStringList TraySettingsBridge::Dependencies::missing() const
{
    return MissingDependencies(QStringLiteral("TraySettingsBridge"))
        .require("controller", controller)
        .require("openSettings", openSettings)
        .require("existingMainWindow", existingMainWindow)
        .require("suppressMainWindowAutoShowOnNextActivate", suppressMainWindowAutoShowOnNextActivate)
        .require("scheduler", scheduler)
        .names();
}

void TraySettingsBridge::openSettings(const Dependencies &deps)
{
    QPointer<QWidget> mainWindow = deps.existingMainWindow ? deps.existingMainWindow() : nullptr;
    // Read before settings open, because afterwards a window that had just popped up would look as
    // if it had been visible all along.
    const bool wasVisible = mainWindow && mainWindow->isVisible();
    if (deps.suppressMainWindowAutoShowOnNextActivate)
        deps.suppressMainWindowAutoShowOnNextActivate();
    if (deps.openSettings)
        callSafely(logger, "open settings", deps.openSettings);
    if (!deps.scheduler)
        return;
    // Captures copies rather than deps, so the callback does not rely on the caller's object; the
    // QPointer covers a main window destroyed meanwhile.
    deps.scheduler->schedule(Duration::zero(), [mainWindow, wasVisible] {
        // Opening settings must not leave a hidden main window on screen.
        if (!wasVisible && mainWindow && mainWindow->isVisible())
            mainWindow->hide();
    });
}

} // namespace zelm

#include "moc_TraySettingsBridge.cpp"

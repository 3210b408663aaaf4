#include "app/window/TaskbarVisibility.h"

#include "app/window/MainWindowManager.h"
#include "app/window/WindowRules.h"
#include "core/Clock.h"
#include "core/Logger.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "platform/shell/TaskbarIcon.h"

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <memory>

namespace zelm {

namespace {
const Logger logger("preferences");

constexpr auto coalescing = std::chrono::milliseconds(300);

// The policy's state, owned by the service root (a test's nested root
// starts from a fresh one).
struct TaskbarVisibilityState {
    TaskbarVisibilityState() = default;
    TaskbarVisibilityState(const TaskbarVisibilityState &) = delete;
    TaskbarVisibilityState &operator=(const TaskbarVisibilityState &) = delete;
    ~TaskbarVisibilityState()
    {
        if (pendingRefresh && refreshScheduler)
            refreshScheduler->cancel(pendingRefresh);
    }

    Scheduler *scheduler = nullptr;
    UserDefaults *defaults = nullptr;
    // Where the pending refresh runs.
    Scheduler *refreshScheduler = nullptr;
    TimerId pendingRefresh = 0;
    ActivationPolicy current = ActivationPolicy::regular;
    std::function<void(ActivationPolicy)> onChange;
};

TaskbarVisibilityState &state()
{
    // The system scheduler is made first so it outlives the state, whose
    // destructor cancels a refresh still pending on it.
    return ServiceRoot::current().instance<TaskbarVisibilityState>([] {
        Scheduler::system();
        return std::make_unique<TaskbarVisibilityState>();
    });
}

Scheduler &scheduler()
{
    return state().scheduler ? *state().scheduler : Scheduler::system();
}

UserDefaults &defaults()
{
    return state().defaults ? *state().defaults : UserDefaults::standard();
}

bool hasVisibleMainCapableWindow()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return false;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (canBecomeMainWindow(widget) && widget->isVisible())
            return true;
    }
    return false;
}
} // namespace

const char *activationPolicyName(ActivationPolicy policy)
{
    return policy == ActivationPolicy::regular ? "regular" : "accessory";
}

ActivationPolicy TaskbarVisibility::policy(bool preferenceHidden, bool hasVisibleMainWindow)
{
    return preferenceHidden && !hasVisibleMainWindow ? ActivationPolicy::accessory : ActivationPolicy::regular;
}

bool TaskbarVisibility::isHidden()
{
    return defaults().boolValue(QStringLiteral("hideDockIcon")).value_or(true);
}

void TaskbarVisibility::refresh()
{
    TaskbarVisibilityState &s = state();
    scheduler().cancel(s.pendingRefresh);
    s.refreshScheduler = &scheduler();
    s.pendingRefresh = scheduler().schedule(coalescing, [] { applyNow(); });
}

void TaskbarVisibility::applyStoredPreference()
{
    applyNow();
}

void TaskbarVisibility::apply(bool)
{
    // The value is read from the defaults when the refresh runs.
    refresh();
}

ActivationPolicy TaskbarVisibility::currentPolicy()
{
    return state().current;
}

void TaskbarVisibility::setPolicyChanged(std::function<void(ActivationPolicy)> onChange)
{
    state().onChange = std::move(onChange);
}

void TaskbarVisibility::applyNow()
{
    TaskbarVisibilityState &s = state();
    s.pendingRefresh = 0;
    const bool hidden = isHidden();
    const bool visible = hasVisibleMainCapableWindow();
    const ActivationPolicy wanted = policy(hidden, visible);
    if (wanted == s.current)
        return;
    s.current = wanted;
    // On Linux a window has a taskbar entry while it is mapped: a hidden
    // main window (closed to the tray) takes its entry back minimised.
    if (wanted == ActivationPolicy::regular && !visible) {
        if (QWidget *main = MainWindowManager::existingMainWindow(); main && main->isHidden())
            main->showMinimized();
    }
    if (s.onChange)
        s.onChange(wanted);
    if (wanted == ActivationPolicy::regular)
        TaskbarIcon::shared().restore();
    logger.notice(QStringLiteral("Activation policy set to %1 (hideTaskbarIcon=%2, windowVisible=%3)")
                      .arg(QLatin1String(activationPolicyName(wanted)))
                      .arg(hidden ? 1 : 0)
                      .arg(visible ? 1 : 0));
}

void TaskbarVisibility::setScheduler(Scheduler *scheduler)
{
    state().scheduler = scheduler;
}

void TaskbarVisibility::setDefaults(UserDefaults *defaults)
{
    state().defaults = defaults;
}

} // namespace zelm

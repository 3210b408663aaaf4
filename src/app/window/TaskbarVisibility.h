#pragma once

#include <functional>

namespace zelm {

class Scheduler;
class UserDefaults;

// Whether the application presents itself as a regular application (in the
// taskbar / dock) or as an accessory living in the tray only.
enum class ActivationPolicy { regular, accessory };

const char *activationPolicyName(ActivationPolicy policy);

// With the "hideDockIcon" preference on (the default), the application is an
// accessory except while a main window is visible. On Linux a window is in
// the taskbar while it is mapped: with the preference off, a main window
// closed to the tray comes back minimised (the delegate minimises instead
// of hiding on close). No instances; main thread only.
class TaskbarVisibility {
public:
    TaskbarVisibility() = delete;

    static ActivationPolicy policy(bool preferenceHidden, bool hasVisibleMainWindow);
    // "hideDockIcon" in the user defaults; true when missing or not a Bool.
    static bool isHidden();

    // Re-evaluates 0.3 s after the last of a burst of calls.
    static void refresh();
    // Re-evaluates now (at launch).
    static void applyStoredPreference();
    // After the settings page stored "hideDockIcon".
    static void apply(bool hideTaskbarIcon);

    // The application's current policy (regular until first evaluated).
    static ActivationPolicy currentPolicy();
    // Called with every change of the policy, after it is recorded and the
    // main window's taskbar entry follows it (observers; none by default).
    static void setPolicyChanged(std::function<void(ActivationPolicy)> onChange);

    // Environment (tests): the scheduler of the delayed evaluation and the
    // defaults read; the system scheduler and the standard defaults when unset.
    // Like the policy, they belong to the service root: a nested root starts
    // without them.
    static void setScheduler(Scheduler *scheduler);
    static void setDefaults(UserDefaults *defaults);

private:
    static void applyNow();
};

} // namespace zelm

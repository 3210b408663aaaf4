#pragma once

#include <functional>

namespace zelm::settings {

class SettingsPageHistory;

// Back and Forward from the keyboard and the menu: the settings window's
// history while it is focused, the main window's web navigation otherwise;
// nothing while a shortcut recorder is capturing keys.
struct SettingsNavigationRouter {
    // Present while the settings window is the focused window.
    SettingsPageHistory *settingsHistory = nullptr;
    bool mainCanGoBack = false;
    bool mainCanGoForward = false;
    // A value made for one key press, not hooks. Optional: the main
    // window's Back; empty, nothing moves there.
    std::function<void()> mainGoBack;
    // Optional: the main window's Forward; empty, nothing moves there.
    std::function<void()> mainGoForward;
    // Optional: whether a shortcut recorder captures keys; empty, none does.
    std::function<bool()> isCapturingKeys;

    bool canGoBack() const;
    bool canGoForward() const;
    // True when something moved.
    bool goBack() const;
    bool goForward() const;
};

} // namespace zelm::settings

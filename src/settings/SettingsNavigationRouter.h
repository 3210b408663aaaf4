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
    std::function<void()> mainGoBack;
    std::function<void()> mainGoForward;
    std::function<bool()> isCapturingKeys;

    bool canGoBack() const;
    bool canGoForward() const;
    // True when something moved.
    bool goBack() const;
    bool goForward() const;
};

} // namespace zelm::settings

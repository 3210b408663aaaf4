/*
 * Sends a Back or Forward step to the settings history when that pointer is set and to the main
 * window's flags and callbacks otherwise, and reports whether a step was taken.
 */
#include "settings/SettingsNavigationRouter.h"

#include "settings/SettingsPageHistory.h"

namespace zelm::settings {

bool SettingsNavigationRouter::canGoBack() const
{
    return settingsHistory ? settingsHistory->canGoBack() : mainCanGoBack;
}

bool SettingsNavigationRouter::canGoForward() const
{
    return settingsHistory ? settingsHistory->canGoForward() : mainCanGoForward;
}

bool SettingsNavigationRouter::goBack() const
{
    // Capturing is asked before either target is chosen, so it blocks both. canGoBack() does not
    // ask, and can answer true while this returns false.
    if (isCapturingKeys && isCapturingKeys())
        return false;
    if (settingsHistory) {
        if (!settingsHistory->canGoBack())
            return false;
        settingsHistory->goBack();
        return true;
    }
    if (!mainCanGoBack || !mainGoBack)
        return false;
    mainGoBack();
    return true;
}

bool SettingsNavigationRouter::goForward() const
{
    if (isCapturingKeys && isCapturingKeys())
        return false;
    if (settingsHistory) {
        if (!settingsHistory->canGoForward())
            return false;
        settingsHistory->goForward();
        return true;
    }
    if (!mainCanGoForward || !mainGoForward)
        return false;
    mainGoForward();
    return true;
}

} // namespace zelm::settings

#pragma once

#include "mainwindow/session/RootViewModel.h"

#include <optional>

namespace zelm::mainwindow {

// What the desktop workspace's document shows, and so which overlay covers
// it: ready, launching (nothing presented yet in this web session) or
// recovering (presented before, not ready now).
struct DesktopWorkspacePresentation {
    enum class Kind { recovering, launching, ready };

    Kind kind = Kind::launching;
    // Recovering only.
    bool hasUsableContent = false;
    bool failed = false;

    static DesktopWorkspacePresentation launching() { return {Kind::launching, false, false}; }
    static DesktopWorkspacePresentation ready() { return {Kind::ready, false, false}; }
    static DesktopWorkspacePresentation recovering(bool hasUsableContent, bool failed)
    {
        return {Kind::recovering, hasUsableContent, failed};
    }

    // First match wins: ready document; nothing presented yet; recovering.
    static DesktopWorkspacePresentation resolve(bool hasPresentedWorkspace, bool documentReady, bool hasUsableContent,
                                                bool startupFailed);

    bool isRecovering() const { return kind == Kind::recovering; }
    // The overlay hides the workspace: recovering without usable content.
    bool obscuresWorkspace() const { return kind == Kind::recovering && !hasUsableContent; }

    friend bool operator==(const DesktopWorkspacePresentation &, const DesktopWorkspacePresentation &) = default;
};

// The active desktop tab's startup flags.
struct DesktopTabStartup {
    bool startupReady = false;
    bool hasUsableContent = false;
    bool startupFailed = false;
    bool hasRecoverySnapshot = false;
    bool recoveryShowsProgress = false;

    friend bool operator==(const DesktopTabStartup &, const DesktopTabStartup &) = default;
};

// Everything the overlay decisions read, taken at one moment.
struct DesktopOverlayInputs {
    bool isMessaging = false;
    std::optional<bool> isVersionSupported;
    RootViewModel::AuthState authState = RootViewModel::AuthState::Loading;
    bool isInteractiveSignIn = false;
    bool desktopRestoreTimedOut = false;
    bool desktopBootstrapFailed = false;
    bool hasPresentedDesktopWorkspace = false;
    // None without an active tab.
    std::optional<DesktopTabStartup> activeTab;
};

// The active tab's presentation; without a tab its flags count as false.
DesktopWorkspacePresentation desktopDocumentPresentation(const DesktopOverlayInputs &inputs);
// The launch overlay shows exactly while this holds.
bool desktopLaunchPending(const DesktopOverlayInputs &inputs);
// The recovery overlay shows exactly while this holds a recovering value.
std::optional<DesktopWorkspacePresentation> desktopRecoveryPresentation(const DesktopOverlayInputs &inputs);
// The launch screen's failed form: the restore timer while loading, the
// tab's startup failure otherwise.
bool desktopLaunchFailed(const DesktopOverlayInputs &inputs);

} // namespace zelm::mainwindow

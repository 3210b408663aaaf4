/*
 * Turns one set of session and tab flags into overlay decisions and stores nothing. Once the user
 * is authenticated, launch and recovery both rest on the same resolved document state; while the
 * session loads they test hasPresentedDesktopWorkspace in opposite ways. The two therefore never
 * hold for the same inputs.
 */
#include "mainwindow/views/DesktopWorkspacePresentation.h"

namespace zelm::mainwindow {

using AuthState = RootViewModel::AuthState;

DesktopWorkspacePresentation DesktopWorkspacePresentation::resolve(bool hasPresentedWorkspace, bool documentReady,
                                                                   bool hasUsableContent, bool startupFailed)
{
    if (documentReady)
        return ready();
    if (!hasPresentedWorkspace)
        return launching();
    return recovering(hasUsableContent, startupFailed);
}

DesktopWorkspacePresentation desktopDocumentPresentation(const DesktopOverlayInputs &inputs)
{
    // Without a tab all flags are false, so the result is launching or, after a first
    // presentation, recovering(false, false); it cannot be ready.
    const DesktopTabStartup tab = inputs.activeTab.value_or(DesktopTabStartup{});
    return DesktopWorkspacePresentation::resolve(inputs.hasPresentedDesktopWorkspace, tab.startupReady,
                                                 tab.hasUsableContent, tab.startupFailed);
}

bool desktopLaunchPending(const DesktopOverlayInputs &inputs)
{
    if (!inputs.isMessaging)
        return false;
    // An unset answer does not equal false, so only a definite "not supported" stops the launch
    // overlay.
    if (inputs.isVersionSupported == false)
        return false;
    switch (inputs.authState) {
    case AuthState::Loading:
        return !inputs.isInteractiveSignIn && !inputs.hasPresentedDesktopWorkspace;
    case AuthState::Authenticated:
        return !inputs.desktopBootstrapFailed
               && desktopDocumentPresentation(inputs).kind == DesktopWorkspacePresentation::Kind::launching;
    case AuthState::Unauthenticated:
    case AuthState::Offline:
        return false;
    }
    return false;
}

std::optional<DesktopWorkspacePresentation> desktopRecoveryPresentation(const DesktopOverlayInputs &inputs)
{
    if (!inputs.isMessaging)
        return std::nullopt;
    if (inputs.isVersionSupported == false)
        return std::nullopt;
    switch (inputs.authState) {
    case AuthState::Loading:
        // While loading no tab is consulted: usable content is passed as false, which makes the
        // recovery obscure the workspace, and the timeout alone decides its failed form.
        if (!inputs.isInteractiveSignIn && inputs.hasPresentedDesktopWorkspace)
            return DesktopWorkspacePresentation::recovering(false, inputs.desktopRestoreTimedOut);
        return std::nullopt;
    case AuthState::Authenticated: {
        if (inputs.desktopBootstrapFailed)
            return std::nullopt;
        const DesktopWorkspacePresentation document = desktopDocumentPresentation(inputs);
        if (document.isRecovering())
            return document;
        return std::nullopt;
    }
    case AuthState::Unauthenticated:
    case AuthState::Offline:
        return std::nullopt;
    }
    return std::nullopt;
}

bool desktopLaunchFailed(const DesktopOverlayInputs &inputs)
{
    // A tab's startupFailed is ignored while loading, even when it is set.
    if (inputs.authState == AuthState::Loading)
        return inputs.desktopRestoreTimedOut;
    return inputs.activeTab ? inputs.activeTab->startupFailed : false;
}

} // namespace zelm::mainwindow

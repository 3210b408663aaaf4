#pragma once

// The app-wide notification names that subsystems which do not call each
// other meet through, on NotificationCenter::defaultCenter(). Every post has
// no sender; observers accept any. The raw value of each name is its own
// identifier, with no prefix. Names of other subsystems (the network-reachable
// signal, for one) are declared by their owners.

#include <QString>

namespace zelm::NotificationName {

// The root view runs its full sign-out; the web search and quick-launch
// panels tear themselves down.
inline const QString signOutRequested = QStringLiteral("signOutRequested");
// The root view starts an interactive sign-in when signed out.
inline const QString signInRequested = QStringLiteral("signInRequested");
// User info: NotificationUserInfoKey::query (optional).
inline const QString openCommandPalette = QStringLiteral("openCommandPalette");
// User info: view, initialInput, webSessionGeneration (each optional).
inline const QString openComposerOverlay = QStringLiteral("openComposerOverlay");
inline const QString spotlightNewChatShortcut = QStringLiteral("spotlightNewChatShortcut");
inline const QString spotlightNewTaskShortcut = QStringLiteral("spotlightNewTaskShortcut");
inline const QString openCreateTeam = QStringLiteral("openCreateTeam");
// User info: NotificationUserInfoKey::path, the web-application path to open.
inline const QString navigateInWebView = QStringLiteral("navigateInWebView");
inline const QString newChatRequested = QStringLiteral("newChatRequested");
inline const QString webViewGoBack = QStringLiteral("webViewGoBack");
inline const QString webViewGoForward = QStringLiteral("webViewGoForward");
// Every main-window tab runs its foreground-resume checks.
inline const QString webViewForegroundResume = QStringLiteral("webViewForegroundResume");
inline const QString webViewReload = QStringLiteral("webViewReload");
// User info: NotificationUserInfoKey::resumeProbeReason, "system_wake" or
// "app_foreground".
inline const QString webViewResumeHealthProbe = QStringLiteral("webViewResumeHealthProbe");
// A permission the device tools depend on (the Messages data, contacts) may
// have changed; they re-send their capability list.
inline const QString nativeToolPermissionsChanged = QStringLiteral("nativeToolPermissionsChanged");

} // namespace zelm::NotificationName

namespace zelm::NotificationUserInfoKey {

// String.
inline const QString query = QStringLiteral("query");
// String.
inline const QString view = QStringLiteral("view");
// String.
inline const QString initialInput = QStringLiteral("initialInput");
// Int: the web session the request was made for.
inline const QString webSessionGeneration = QStringLiteral("webSessionGeneration");
// String.
inline const QString path = QStringLiteral("path");
// String.
inline const QString resumeProbeReason = QStringLiteral("resumeProbeReason");

} // namespace zelm::NotificationUserInfoKey

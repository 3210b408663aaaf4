#pragma once

#include <QString>

namespace zelm::webview {

// Native-to-page event scripts that carry no native text (or only values the
// caller has already made into JSON). Texts from outside go through the
// escapers of the policy library.

// Dispatches a cancelable event on the document; evaluates to true only when
// a listener called preventDefault(), which is the page's acknowledgement.
QString acknowledgedEventScript(const QString &eventName, const QString &detailJSON);
// "open-composer-overlay" on a plain tab; an empty detail sends no detail.
QString composerOverlayScript(const QString &detailJSON);
QString openCreateTeamScript();
QString toggleDesktopSidebarScript();
QString documentVisibilityScript(bool hidden);
// `detail` is the script object literal of the window state.
QString desktopWindowStateDetail(bool canGoBack, bool canGoForward, bool fullscreen);
QString desktopWindowStateScript(const QString &detail);

} // namespace zelm::webview

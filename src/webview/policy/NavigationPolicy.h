#pragma once

#include "core/Clock.h"
#include "webview/policy/WebAppOrigin.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace zelm::webview {

enum class WebSignInAction { signOutIntent, reestablish, allow };

inline constexpr std::chrono::seconds reestablishDebounce{15};

// A navigation to the web application's "/sign-in" page: the page's sign-out
// intent, a lost web session to re-establish natively, or (within the
// debounce of the last re-establishment, or with that time in the future) a
// sign-in page to show.
WebSignInAction classifyWebSignInNavigation(const QUrl &url, std::optional<WallTime> lastReestablishAt,
                                            WallTime now, Duration debounce = reestablishDebounce);

enum class NavigationActionPolicy { allow, cancel, download };

// What the tab does after answering the engine.
enum class NavigationFollowUp {
    none,
    openInBrowser,         // the URL goes to the system browser
    openInDesktopHandler,  // a mailto: or tel: URL goes to the desktop's handler
    requestSignOut,        // post "signOutRequested"
    reestablishWebSession, // record the attempt at `now`, feed the connection coordinator
};

struct NavigationActionRequest {
    std::optional<QUrl> url;
    bool shouldPerformDownload = false; // e.g. a link with a download attribute
    // The person activated a link in the main frame (a click or a key).
    bool isLinkActivation = false;
    // The engine reports a link click that is not the person's: a script's
    // `location.href = ...` or a click in a sub-frame. Web pages then load
    // in place; other schemes are never launched.
    bool isUnattendedLinkClick = false;
};

struct NavigationActionDecision {
    NavigationActionPolicy policy = NavigationActionPolicy::allow;
    NavigationFollowUp followUp = NavigationFollowUp::none;
    bool operator==(const NavigationActionDecision &) const = default;
};

NavigationActionDecision decideNavigationAction(const WebAppOrigin &webApp, const NavigationActionRequest &request,
                                                std::optional<WallTime> lastReestablishAt, WallTime now);

// What becomes of a new window the page asks for (a blank-target link or
// window.open).
enum class NewWindowDecision {
    refuse,               // nothing opens
    popup,                // the in-app pop-up window
    openInBrowser,        // a foreign web page: the system browser, no window
    openInDesktopHandler, // a mailto: or tel: link: the desktop's handler, no window
};

// Only the person's activation opens anything. A foreign web page goes
// where a clicked link to it goes; the web application's own pages and a
// blank document (empty or about:blank, which the page then fills) open
// in the pop-up; every other scheme is refused.
NewWindowDecision decideNewWindow(const WebAppOrigin &webApp, const QUrl &url, bool userActivated);

// Only web pages leave for the system browser; other schemes (file, custom
// handlers, javascript, data) are never handed to the desktop.
bool isBrowserOpenable(const QUrl &url);

// A clicked mailto: or tel: link, which the desktop's handler opens: the
// only non-web schemes handed to the desktop.
bool isDesktopHandlerLink(const QUrl &url);

// "downloadFile" from a page of the origin `page`: an http(s) address with a
// host, or what the page made itself: a data: URL, or a blob: URL of its own
// origin. Never a local file or an address another program handles.
bool isBridgeDownloadAllowed(const QUrl &url, const WebAppOrigin &page);

enum class NavigationResponsePolicy { allow, download };

// A main-frame response the engine cannot show, or any response whose
// Content-Disposition's first token is "attachment". Qt WebEngine makes this
// decision itself and offers no hook per response (a download request
// carries neither its frame nor its headers); its decision is this rule,
// which the response-policy page test holds it to, but for one case: a
// sub-frame response it cannot show is downloaded with or without an
// attachment disposition (the README's limits).
bool shouldDownloadResponse(const std::optional<QString> &contentDisposition, bool canShowMIMEType,
                            bool isForMainFrame);
NavigationResponsePolicy navigationResponsePolicy(const std::optional<QString> &contentDisposition,
                                                  bool canShowMIMEType, bool isForMainFrame);

} // namespace zelm::webview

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
    bool isLinkActivation = false;      // the user clicked a link
};

struct NavigationActionDecision {
    NavigationActionPolicy policy = NavigationActionPolicy::allow;
    NavigationFollowUp followUp = NavigationFollowUp::none;
    bool operator==(const NavigationActionDecision &) const = default;
};

NavigationActionDecision decideNavigationAction(const WebAppOrigin &webApp, const NavigationActionRequest &request,
                                                std::optional<WallTime> lastReestablishAt, WallTime now);

// Only web pages leave for the system browser; other schemes (file, custom
// handlers, javascript, data) are never handed to the desktop.
bool isBrowserOpenable(const QUrl &url);

// A clicked mailto: or tel: link, which the desktop's handler opens: the
// only non-web schemes handed to the desktop.
bool isDesktopHandlerLink(const QUrl &url);

// "downloadFile" from the page: an http(s) address with a host.
bool isBridgeDownloadAllowed(const QUrl &url);

enum class NavigationResponsePolicy { allow, download };

// A main-frame response the engine cannot show, or any response whose
// Content-Disposition's first token is "attachment".
bool shouldDownloadResponse(const std::optional<QString> &contentDisposition, bool canShowMIMEType,
                            bool isForMainFrame);
NavigationResponsePolicy navigationResponsePolicy(const std::optional<QString> &contentDisposition,
                                                  bool canShowMIMEType, bool isForMainFrame);

} // namespace zelm::webview

/*
 * Decides what happens to navigations, new windows, page-requested downloads and responses. The
 * functions only return a decision: the caller carries out the follow-up and supplies the clock
 * and the time of the last re-establishment. decideNavigationAction first splits internal from
 * foreign addresses using WebAppOrigin, and decideNewWindow sends foreign addresses back through
 * it so that windows and clicked links agree.
 */
#include "webview/policy/NavigationPolicy.h"

namespace zelm::webview {

namespace {

bool hasSignOutIntent(const QUrl &url)
{
    for (const QueryItem &item : WebAppOrigin::comparableQueryItems(url)) {
        if (item.name == u"intent" && item.value && *item.value == u"signout")
            return true;
    }
    return false;
}

} // namespace

WebSignInAction classifyWebSignInNavigation(const QUrl &url, std::optional<WallTime> lastReestablishAt,
                                            WallTime now, Duration debounce)
{
    // Tested before the debounce, so a sign-out is honoured even right after a re-establishment.
    if (hasSignOutIntent(url))
        return WebSignInAction::signOutIntent;
    // With the 15 second default, an attempt 10 seconds ago shows the page and one exactly 15
    // seconds ago re-establishes again. This breaks the loop when a new session leads straight
    // back to the sign-in page.
    if (lastReestablishAt && now - *lastReestablishAt < debounce)
        return WebSignInAction::allow;
    return WebSignInAction::reestablish;
}

NavigationActionDecision decideNavigationAction(const WebAppOrigin &webApp, const NavigationActionRequest &request,
                                                std::optional<WallTime> lastReestablishAt, WallTime now)
{
    using P = NavigationActionPolicy;
    using F = NavigationFollowUp;
    if (!request.url)
        return {P::allow, F::none};
    const QUrl &url = *request.url;
    if (webApp.isInternalURL(url)) {
        // Comes before the sign-in check, so a download is never taken for a lost session. The
        // flag has no effect on foreign addresses.
        if (request.shouldPerformDownload)
            return {P::download, F::none};
        // The path must match exactly; "/sign-in/help" loads as an ordinary page.
        if (url.path() == u"/sign-in") {
            switch (classifyWebSignInNavigation(url, lastReestablishAt, now)) {
            case WebSignInAction::signOutIntent: return {P::cancel, F::requestSignOut};
            case WebSignInAction::reestablish: return {P::cancel, F::reestablishWebSession};
            case WebSignInAction::allow: return {P::allow, F::none};
            }
        }
        return {P::allow, F::none};
    }
    if (request.isLinkActivation) {
        if (isBrowserOpenable(url))
            return {P::cancel, F::openInBrowser};
        return {P::cancel, isDesktopHandlerLink(url) ? F::openInDesktopHandler : F::none};
    }
    if (request.isUnattendedLinkClick && !isBrowserOpenable(url))
        return {P::cancel, F::none};
    // Reached by foreign web pages that no person clicked, and by navigations with neither link
    // flag set, whatever their scheme.
    return {P::allow, F::none};
}

NewWindowDecision decideNewWindow(const WebAppOrigin &webApp, const QUrl &url, bool userActivated)
{
    if (!userActivated)
        return NewWindowDecision::refuse;
    if (url.isEmpty() || url.toString() == u"about:blank")
        return NewWindowDecision::popup;
    if (webApp.isInternalURL(url))
        return NewWindowDecision::popup;
    // Internal addresses have already returned, so the request takes the foreign link branch.
    NavigationActionRequest request;
    request.url = url;
    request.isLinkActivation = true;
    // The clock plays no part for a foreign address.
    const NavigationActionDecision decision = decideNavigationAction(webApp, request, std::nullopt, WallTime{});
    switch (decision.followUp) {
    case NavigationFollowUp::openInBrowser: return NewWindowDecision::openInBrowser;
    case NavigationFollowUp::openInDesktopHandler: return NewWindowDecision::openInDesktopHandler;
    // Covers a cancelled link without a follow-up, such as a file: address.
    default: return NewWindowDecision::refuse;
    }
}

bool isBrowserOpenable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    // The host test rejects forms such as "http:foo", which have a web scheme but name no server.
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

bool isDesktopHandlerLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    // A bare "mailto:" has an empty path and is not handed over.
    return url.isValid() && (scheme == u"mailto" || scheme == u"tel") && !url.path().isEmpty();
}

bool isBridgeDownloadAllowed(const QUrl &url, const WebAppOrigin &page)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https")
        return !url.host().isEmpty();
    // What the page made itself: its data, and blobs of its own origin.
    if (scheme == u"data")
        return !url.path().isEmpty();
    return scheme == u"blob" && page.isInternalURL(url);
}

bool shouldDownloadResponse(const std::optional<QString> &contentDisposition, bool canShowMIMEType,
                            bool isForMainFrame)
{
    if (isForMainFrame && !canShowMIMEType)
        return true;
    if (!contentDisposition)
        return false;
    // Splitting " Attachment; filename=a.pdf" gives " Attachment" first, which trimming and
    // lowercasing turn into a match. A header of only semicolons leaves no segments, so the list
    // is checked before first is called.
    const QStringList segments = contentDisposition->split(u';', Qt::SkipEmptyParts);
    if (segments.isEmpty())
        return false;
    return segments.first().trimmed().toLower() == u"attachment";
}

NavigationResponsePolicy navigationResponsePolicy(const std::optional<QString> &contentDisposition,
                                                  bool canShowMIMEType, bool isForMainFrame)
{
    return shouldDownloadResponse(contentDisposition, canShowMIMEType, isForMainFrame)
        ? NavigationResponsePolicy::download
        : NavigationResponsePolicy::allow;
}

} // namespace zelm::webview

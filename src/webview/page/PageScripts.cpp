/*
 * Builds the JavaScript snippets that native code runs in a page to raise custom events there. The
 * functions only join strings, and running the result is up to the caller. Names and details are
 * inserted as they come, so a name must fit a single-quoted literal and a detail must be a valid
 * script expression.
 */
#include "webview/page/PageScripts.h"

namespace zelm::webview {

namespace {
QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

QString acknowledgedEventScript(const QString &eventName, const QString &detailJSON)
{
    // dispatchEvent() returns false after preventDefault(), which the leading ! turns into true;
    // with no listener the script yields false.
    return QStringLiteral("!document.dispatchEvent(new CustomEvent('") + eventName
        + QStringLiteral("', {\n    cancelable: true, detail: ") + detailJSON + QStringLiteral("\n}))");
}

QString composerOverlayScript(const QString &detailJSON)
{
    if (detailJSON.isEmpty())
        return QStringLiteral("document.dispatchEvent(new CustomEvent('open-composer-overlay'))");
    return QStringLiteral("document.dispatchEvent(new CustomEvent('open-composer-overlay', {detail: ") + detailJSON
        + QStringLiteral("}))");
}

QString openCreateTeamScript()
{
    return QStringLiteral("document.dispatchEvent(new CustomEvent('zelm:open-create-team'))");
}

QString toggleDesktopSidebarScript()
{
    return QStringLiteral("document.dispatchEvent(new CustomEvent('zelm:toggle-desktop-sidebar'))");
}

QString documentVisibilityScript(bool hidden)
{
    // The flag is set first because dispatch runs the listeners at once, and they can then read
    // the new value.
    return QStringLiteral("window.__zelmDocumentHidden = ") + boolText(hidden)
        + QStringLiteral(";\ndocument.dispatchEvent(new CustomEvent('zelm:visibility'));");
}

QString desktopWindowStateDetail(bool canGoBack, bool canGoForward, bool fullscreen)
{
    // The keys are unquoted, so this is a script literal and not JSON.
    return QStringLiteral("{canGoBack:") + boolText(canGoBack) + QStringLiteral(",canGoForward:")
        + boolText(canGoForward) + QStringLiteral(",fullscreen:") + boolText(fullscreen) + u'}';
}

QString desktopWindowStateScript(const QString &detail)
{
    return QStringLiteral("window.dispatchEvent(new CustomEvent('zelm:desktop-window-state',{detail: ") + detail
        + QStringLiteral("}))");
}

} // namespace zelm::webview

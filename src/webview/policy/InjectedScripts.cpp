/*
 * Builds the JavaScript a tab's page is given when the tab is created, plus the application name
 * for the user agent. userScripts is the entry point: it takes one InjectedScriptInputs, calls the
 * builder for each script that applies, and tags the result with a name and an injection point.
 * Each builder returns plain source text and keeps no state. Scripts that report back to the
 * native side do so through a shared post helper, with an object whose action field says what
 * happened. Native text is turned into a JavaScript literal by jsStringLiteral before it enters a
 * script, so the templates carry no quotes around those placeholders.
 */
#include "webview/policy/InjectedScripts.h"

#include "webview/policy/ScriptEscaping.h"

namespace zelm::webview {

namespace {

// Spliced in just after the opening of a script's function wrapper, so post stays local to that
// script and adds no global to the page. The catch keeps a missing or failing message handler from
// stopping the code that called post.
const QString postHelper = QStringLiteral(
    "  function post(message) {\n"
    "    try { window.webkit.messageHandlers.callNative.postMessage(message); } catch (e) {}\n"
    "  }\n");

} // namespace

QString userAgentApplicationName(const QString &version, const QString &buildNumber, bool usesDesktopShell)
{
    // The two-argument form of arg fills both placeholders in one pass, so a version that itself
    // contains "%2" is not filled again with the build number.
    QString name = QStringLiteral("ZelmAssistantMac/%1 (build %2) NavAuth/1")
                       .arg(version.isEmpty() ? QStringLiteral("0.0") : version,
                            buildNumber.isEmpty() ? QStringLiteral("0") : buildNumber);
    if (usesDesktopShell)
        name += QStringLiteral(" ZelmDesktopShell/1");
    return name;
}

QString capabilitiesScript(bool dictationAvailable)
{
    // The flags are written as bare true or false, giving booleans rather than strings. Freezing
    // the object stops page code from changing a flag in place.
    return QStringLiteral(
               "window.__zelmDesktopCapabilities = Object.freeze({ fetchAppLogs: true, downloadFile: true, "
               "dictation: %1 });\n"
               "window.__zelmIsWebView = true;\n")
        .arg(dictationAvailable ? QStringLiteral("true") : QStringLiteral("false"));
}

QString desktopShellScript()
{
    // At document start the root element may not exist yet, hence the optional chaining and the
    // second attempt at DOMContentLoaded. Setting the attribute twice does no harm. The identifier
    // is drawn when the script runs, so each loaded document gets a new one.
    return QStringLiteral(
        "window.__zelmDesktopShell = true;\n"
        "window.__zelmDesktopSearch = true;\n"
        "window.__zelmDesktopVoice = true;\n"
        "window.__zelmDesktopVoiceCardPresence = true;\n"
        "window.__zelmDesktopStartupDocumentID = crypto.randomUUID();\n"
        "document.documentElement?.setAttribute('data-zelm-desktop-glass', '');\n"
        "document.addEventListener('DOMContentLoaded', function () {\n"
        "  document.documentElement?.setAttribute('data-zelm-desktop-glass', '');\n"
        "}, { once: true });\n");
}

QString continuityScript()
{
    // This is a separate randomUUID call, so the value differs from the startup document ID even
    // within the same document.
    return QStringLiteral(
        "window.__zelmDesktopContinuity = true;\n"
        "window.__zelmDesktopContinuityDocumentID = crypto.randomUUID();\n");
}

// Follows the page's title without polling. The observer passes mutations to affectsTitle, and the
// first relevant one schedules extractTitle, which posts updateTitle when the text has changed.
// The last breadcrumb item wins over the first h1: with the items Home, Chats and Budget the title
// is "Budget". An h1 reading "Zelm Assistant" is not posted, while a breadcrumb with that text is.
QString titleObserverScript()
{
    // A refresh runs in a zero-delay timer, so a burst of mutations costs one extraction;
    // refreshPending is cleared at its start so that later changes can schedule another. Once the
    // remembered title element has left the document, the next mutation of whatever kind triggers
    // a refresh, which finds its replacement. Added elements are checked both themselves and for
    // descendants, because a whole subtree arrives as one added node. observe needs an existing
    // body, so start waits for DOMContentLoaded when there is none.
    return QStringLiteral("(function () {\n") + postHelper
        + QStringLiteral(
            "  var BREADCRUMB = 'nav[aria-label=\"breadcrumb\"]';\n"
            "  var lastTitle = '';\n"
            "  var titleElement = null;\n"
            "  var refreshPending = false;\n"
            "  function extractTitle() {\n"
            "    refreshPending = false;\n"
            "    var crumbs = document.querySelectorAll(BREADCRUMB + ' li');\n"
            "    titleElement = crumbs.length > 0 ? crumbs[crumbs.length - 1] : document.querySelector('h1');\n"
            "    if (!titleElement) return;\n"
            "    var title = (titleElement.textContent || '').trim();\n"
            "    if (title && title !== lastTitle && (crumbs.length > 0 || title !== 'Zelm Assistant')) {\n"
            "      post({ action: 'updateTitle', title: title });\n"
            "      lastTitle = title;\n"
            "    }\n"
            "  }\n"
            "  function scheduleRefresh() {\n"
            "    if (refreshPending) return;\n"
            "    refreshPending = true;\n"
            "    setTimeout(extractTitle, 0);\n"
            "  }\n"
            "  function insideBreadcrumb(node) {\n"
            "    var el = node && node.nodeType === 1 ? node : (node ? node.parentElement : null);\n"
            "    return !!(el && el.closest(BREADCRUMB));\n"
            "  }\n"
            "  function affectsTitle(m) {\n"
            "    if (titleElement && (!titleElement.isConnected || titleElement.contains(m.target))) return true;\n"
            "    if (m.type !== 'childList') return false;\n"
            "    if (insideBreadcrumb(m.target)) return true;\n"
            "    for (var i = 0; i < m.addedNodes.length; i++) {\n"
            "      var n = m.addedNodes[i];\n"
            "      if (n.nodeType !== 1) continue;\n"
            "      if (n.matches('h1, ' + BREADCRUMB)) return true;\n"
            "      if (n.firstElementChild && n.querySelector('h1, ' + BREADCRUMB)) return true;\n"
            "    }\n"
            "    return false;\n"
            "  }\n"
            "  function start() {\n"
            "    new MutationObserver(function (mutations) {\n"
            "      for (var i = 0; i < mutations.length; i++) {\n"
            "        if (affectsTitle(mutations[i])) { scheduleRefresh(); return; }\n"
            "      }\n"
            "    }).observe(document.body, { childList: true, subtree: true, characterData: true });\n"
            "    extractTitle();\n"
            "  }\n"
            "  if (document.body) start();\n"
            "  else document.addEventListener('DOMContentLoaded', start, { once: true });\n"
            "})();\n");
}

// Replaces the page's Notification constructor with one that forwards to the native side. It must
// stay an ordinary function, since an arrow function would throw when the page calls it with new.
QString notificationShimScript()
{
    // Permission reads as granted at once, and requestPermission answers both callers that pass a
    // callback and callers that await the promise. A missing body or tag is sent as an empty
    // string, while sessionId and destinationPath are left out of the message unless they have a
    // value.
    return QStringLiteral("(function () {\n") + postHelper
        + QStringLiteral(
            "  var original = window.Notification;\n"
            "  var shim = function (title, options) {\n"
            "    options = options || {};\n"
            "    var message = { action: 'sendNotification', title: title,"
            " body: options.body || '', tag: options.tag || '' };\n"
            "    if (options.data) {\n"
            "      if (options.data.sessionId) message.sessionId = options.data.sessionId;\n"
            "      if (options.data.destinationPath) message.destinationPath = options.data.destinationPath;\n"
            "    }\n"
            "    post(message);\n"
            "  };\n"
            "  shim.permission = 'granted';\n"
            "  shim.requestPermission = function (callback) {\n"
            "    if (callback) callback('granted');\n"
            "    return Promise.resolve('granted');\n"
            "  };\n"
            "  shim.maxActions = original ? original.maxActions : 2;\n"
            "  window.Notification = shim;\n"
            "})();\n");
}

// Gives the page a starting theme without overriding one it has stored. The cookie merge sits
// inside the same condition, so a stored theme leaves the cookie alone as well.
QString themeSeedScript(const QString &theme)
{
    // arg is applied to the first piece before the cookie code is joined on, so a percent sequence
    // in that code is not taken for a placeholder. The try covers localStorage, which can throw
    // when storage is denied.
    return QStringLiteral(
               "try {\n"
               "  if (localStorage.getItem('theme') == null) {\n"
               "    localStorage.setItem('theme', %1);\n")
               .arg(jsStringLiteral(theme))
        + themeCookieMergeJS(theme) + QStringLiteral("  }\n} catch (e) {}\n");
}

QString sessionTokenScript(const QString &token, const QString &webAppOrigin)
{
    return QStringLiteral(
               "(function () {\n"
               "  try {\n"
               "    if (location.origin === %1) window.__zelmNativeSessionToken = %2;\n"
               "  } catch (e) {}\n"
               "})();\n")
        .arg(jsStringLiteral(webAppOrigin), jsStringLiteral(token));
}

QString quickLaunchShortcutScript()
{
    // Listening in the capture phase lets this run before handlers on the focused element, and
    // stopPropagation then keeps the shortcut from them. The key comparison is case-sensitive:
    // Ctrl+Shift+K reports "K" and goes through to the page.
    return QStringLiteral("(function () {\n") + postHelper
        + QStringLiteral(
            "  document.addEventListener('keydown', function (event) {\n"
            "    if ((event.metaKey || event.ctrlKey) && event.key === 'k') {\n"
            "      event.preventDefault();\n"
            "      event.stopPropagation();\n"
            "      post({ action: 'openSpotlight' });\n"
            "    }\n"
            "  }, true);\n"
            "})();\n");
}

QString noDocumentScrollScript()
{
    // Needs document.head, which is why userScripts injects it at the document's end. The
    // important flags let these rules win over the page's ordinary ones.
    return QStringLiteral(
        "(function () {\n"
        "  var style = document.createElement('style');\n"
        "  style.textContent = 'html, body { overflow: hidden !important; width: 100% !important;"
        " height: 100% !important; }';\n"
        "  document.head.appendChild(style);\n"
        "})();\n");
}

QList<UserScript> userScripts(const InjectedScriptInputs &inputs)
{
    using enum InjectionPoint;
    QList<UserScript> scripts;
    scripts.append({QStringLiteral("capabilities"), capabilitiesScript(inputs.dictationAvailable), DocumentStart});
    if (inputs.usesDesktopShell) {
        scripts.append({QStringLiteral("desktop-shell"), desktopShellScript(), DocumentStart});
        scripts.append({QStringLiteral("continuity"), continuityScript(), DocumentStart});
    }
    // Added even when the supplied source is empty, so the list keeps this entry either way.
    scripts.append({QStringLiteral("foreground-session"), inputs.foregroundSessionScript, DocumentStart});
    scripts.append({QStringLiteral("title-observer"), titleObserverScript(), DocumentEnd});
    scripts.append({QStringLiteral("notification-shim"), notificationShimScript(), DocumentStart});
    scripts.append({QStringLiteral("theme-seed"), themeSeedScript(inputs.theme), DocumentStart});
    // Without an origin to compare against, the token has nowhere it may go, so both values are
    // required.
    if (inputs.sessionToken && inputs.webAppOrigin)
        scripts.append({QStringLiteral("session-token"), sessionTokenScript(*inputs.sessionToken, *inputs.webAppOrigin),
                        DocumentStart});
    scripts.append({QStringLiteral("quick-launch-shortcut"), quickLaunchShortcutScript(), DocumentStart});
    scripts.append({QStringLiteral("no-document-scroll"), noDocumentScrollScript(), DocumentEnd});
    return scripts;
}

} // namespace zelm::webview

/*
 * Serves HTML documents for a web view and reads back what their scripts report. addPage ties a
 * path to a page kind; on a request, serveDocument decides whether the caller is signed in,
 * numbers the document and has pageHtml build it from the behaviour settings current at that
 * moment. Desktop, slow, plain and search pages share one script, which receives these settings as
 * a JSON object and answers native events accordingly. Scripts send findings as GET requests to
 * the report path, and reports rebuilds them from the backend's request list. The destructor
 * removes the routes, so the backends involved must outlive this object.
 */
#include "StandInWebPages.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrlQuery>

#include <algorithm>

namespace zelm::standin {
namespace {

// A transparent 1x1 GIF.
const QByteArray pixel = QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");

// The web application's side of the bridge, events and page functions.
// `config` is a JSON object put in at serving time.
const char *pageScript = R"JS(
(function () {
  var config = %CONFIG%;
  var s = window.__standin = {
    kind: config.kind, signedIn: config.signedIn, document: config.document,
    events: [], acked: [], replies: [], logReplies: [], startupReports: [], revealed: 0,
    hydrateCalls: 0, recoverDataCalls: 0, navigations: [], bridgeErrors: [], health: null
  };
  s.post = function (body) {
    try { window.webkit.messageHandlers.callNative.postMessage(body); return true; }
    catch (e) { s.bridgeErrors.push(String(e)); return String(e); }
  };
  // Every native event, seen first (capture on window sees document events too).
  ['zelm:new-desktop-message', 'open-composer-overlay', 'open-search', 'zelm:set-ui-pref',
   'zelm:open-create-team', 'zelm:toggle-desktop-sidebar', 'zelm:visibility', 'zelm:desktop-window-state',
   'zelm:native-recording-state', 'zelm:resume', 'visibilitychange', 'zelm:desktop-startup-revealed',
   'zelm:native-file-drop', 'zelm:native-file-drop-error', 'zelm:desktop-search-context',
   'zelm:desktop-search-result', 'zelm:desktop-search-shortcut', 'zelm:desktop-search-delivery-failed',
   'zelm:desktop-search-focus', 'zelm:desktop-search-visibility', 'zelm:desktop-voice-state',
   'zelm:desktop-voice-feed', 'zelm:desktop-voice-level',
   'zelm:desktop-search-intent', 'zelm:desktop-search-context-request'].forEach(function (name) {
    window.addEventListener(name, function (e) {
      var detail = null;
      try { detail = e.detail === undefined || e.detail === null ? null : JSON.stringify(e.detail); } catch (x) {}
      s.events.push({name: name, detail: detail, at: Date.now()});
    }, true);
  });
  s.count = function (name) { return s.events.filter(function (e) { return e.name === name; }).length; };
  s.listen = function (name) {
    document.addEventListener(name, function (e) { e.preventDefault(); s.acked.push(name); });
    return true;
  };
  if (config.acknowledgeAfterMs !== null) {
    var acknowledge = function () { s.listen('zelm:new-desktop-message'); s.listen('open-composer-overlay'); };
    if (config.acknowledgeAfterMs <= 0) acknowledge(); else setTimeout(acknowledge, config.acknowledgeAfterMs);
  }
  window.__nativeBridgeCallback = function (r) { s.replies.push(r); };
  window.__zelmNativeFetchAppLogsCallback = function (r) { s.logReplies.push(r); };

  // The resume probe's page contract.
  s.setHealth = function (h) {
    s.health = h;
    if (h.hydrate) window.__zelmHydrate = function () { s.hydrateCalls++; }; else delete window.__zelmHydrate;
    if (h.socket === null || h.socket === undefined) delete window.__zelmConvexConnected;
    else window.__zelmConvexConnected = h.socket;
    if (h.dataHealth === null || h.dataHealth === undefined) delete window.__zelmDesktopDataHealth;
    else window.__zelmDesktopDataHealth = function () { return s.health.dataHealth; };
    return true;
  };
  s.setHealth(config.health);
  window.__zelmDesktopRecoverData = function () { s.recoverDataCalls++; };
  window.__zelmDesktopRecoveryReloadBlocker = function () { return config.reloadBlocker; };
  window.__zelmDesktopCanReload = function () { return true; };

  if (config.acceptsNavigate !== null) {
    window.__zelmDesktopNavigate = function (target) {
      s.navigations.push(target);
      if (!config.acceptsNavigate) return false;
      var url = new URL(target);
      if (url.origin !== location.origin) return false;
      history.pushState({}, '', url.pathname + url.search + url.hash);
      return true;
    };
  }

  // A composer call: its card shows in the page, which ends the call.
  s.voiceCards = [];
  window.addEventListener('zelm:desktop-voice-state', function (e) {
    var call = e.detail && e.detail.callId;
    if (!config.voiceFromComposer || !call || s.voiceCards.indexOf(call) >= 0) return;
    s.voiceCards.push(call);
    s.post({action: 'desktopVoiceCardPresence', callId: call, documentID: window.__zelmDesktopStartupDocumentID,
            presenceID: '6f1d3a2e-5b7c-4c1e-9a53-2b8f0d4e7a11', present: 'true'});
    setTimeout(function () { s.post({action: 'desktopVoiceEnd', callId: call}); }, 1500);
  });
  document.addEventListener('zelm:desktop-startup-revealed', function () {
    s.revealed++;
    if (config.openVoiceCallAfterMs !== null && s.revealed === 1) {
      setTimeout(function () {
        s.voiceOpened = s.post({action: 'desktopVoiceOpen', origin: config.voiceFromComposer ? 'composer' : 'dialog',
                                request: JSON.stringify({source: {kind: 'coordinator'}, autoStart: true})});
      }, config.openVoiceCallAfterMs);
    }
  });
  s.report = function (object) {
    object.document = s.document;
    return fetch('/standin/report?r=' + encodeURIComponent(JSON.stringify(object)), {cache: 'no-store'})
      .then(function () { return true; }, function () { return false; });
  };
  if (config.reportsRecordingState) {
    window.addEventListener('zelm:native-recording-state', function (e) {
      s.report({kind: 'recording-state', page: config.kind, detail: JSON.stringify(e.detail)});
      // And shows it, for a look at the screen.
      var line = document.getElementById('recording-state');
      if (!line && document.body) {
        line = document.createElement('p');
        line.id = 'recording-state';
        document.body.appendChild(line);
      }
      if (line) line.textContent = 'Recording: ' + (e.detail && e.detail.state);
    }, true);
  }
  if (config.afterReveal) {
    var afterReveal = new Function('s', config.afterReveal);
    var ran = false;
    document.addEventListener('zelm:desktop-startup-revealed', function () {
      if (ran) return;
      ran = true;
      try { afterReveal(s); } catch (e) { s.report({error: String(e)}); }
    });
  }
  s.reportStartup = function () {
    var id = window.__zelmDesktopStartupDocumentID;
    if (typeof id !== 'string') return false;
    s.startupReports.push(id);
    s.post({action: 'desktopStartupReady', documentID: id});
    return true;
  };
  // The search page: ready at once, takes every file it is handed and
  // confirms it, and shows what it has.
  if (config.kind === 'search') {
    s.files = [];
    s.takesFiles = true;
    window.addEventListener('zelm:native-file-drop', function (e) {
      if (!s.takesFiles) return;
      var d = e.detail;
      d.__zelmConsumed = true;
      s.files.push({name: d.name, mimeType: d.mimeType, size: atob(d.dataBase64).length,
                    transferId: d.transferId, transferDocument: d.transferDocument});
      var row = document.createElement('li');
      row.textContent = d.name + ' (' + d.mimeType + ')';
      var list = document.getElementById('files');
      if (list) list.appendChild(row);
      setTimeout(function () {
        s.post({action: 'desktopFileConsumed', document: d.transferDocument, id: d.transferId});
      }, 0);
    });
    document.addEventListener('DOMContentLoaded', function () {
      s.post({action: 'desktopSearchReady'});
      s.post({action: 'desktopFilesReady'});
      if (config.afterLoad) {
        try { new Function('s', config.afterLoad)(s); } catch (e) { s.report({error: String(e)}); }
      }
    });
  }
  if (config.kind === 'desktop' && config.startupReports > 0) {
    var left = config.startupReports;
    var report = function () {
      if (s.revealed > 0 || left <= 0) { s.startupReportsEnded = true; return; }
      left--;
      s.reportStartup();
      setTimeout(report, 1000);
    };
    document.addEventListener('DOMContentLoaded', function () { setTimeout(report, 0); });
  }
})();
)JS";


// The voice page: reports ready, answers start with a live state, "mute"
// with the flipped flag and "end" with its ended message. It keeps the seed
// values it found for the tests.
const char *voicePageScript = R"JS(
(function () {
  var s = window.__standin = {
    kind: 'voice', events: [], starts: [], commands: [], contexts: [], bridgeErrors: [],
    seed: {
      isWebView: window.__zelmIsWebView === true,
      voicePanel: window.__zelmDesktopVoicePanel === true,
      token: typeof window.__zelmNativeSessionToken === 'string' ? window.__zelmNativeSessionToken : null,
      continuity: window.__zelmDesktopContinuity === true
    },
    call: null, muted: false
  };
  s.post = function (body) {
    try { window.webkit.messageHandlers.callNative.postMessage(body); return true; }
    catch (e) { s.bridgeErrors.push(String(e)); return String(e); }
  };
  var state = function () {
    if (!s.call) return;
    s.post({action: 'desktopVoiceState', state: JSON.stringify({
      callId: s.call, live: true, muted: s.muted, connectionState: 'listening'})});
  };
  document.addEventListener('zelm:desktop-voice-start', function (e) {
    s.starts.push(e.detail); s.call = e.detail.callId; s.muted = false; state();
    s.post({action: 'desktopVoiceLevel', callId: s.call, level: '0.4'});
  });
  document.addEventListener('zelm:desktop-voice-context', function (e) { s.contexts.push(e.detail); });
  document.addEventListener('zelm:desktop-voice-command', function (e) {
    s.commands.push(e.detail);
    if (e.detail.callId !== s.call) return;
    if (e.detail.command === 'mute') { s.muted = !s.muted; state(); }
    if (e.detail.command === 'end') { var id = s.call; s.call = null; s.post({action: 'desktopVoiceEnded', callId: id}); }
  });
  var ready = function () { s.readyPosted = s.post({action: 'desktopVoiceReady'}); };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ready); else ready();
})();
)JS";

// Fits both element text and double-quoted attributes, because toHtmlEscaped replaces the double
// quote as well as the angle brackets and the ampersand.
QByteArray htmlEscaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

} // namespace

StandInWebPages::StandInWebPages(StandInBackend &backend) : m_backend(backend)
{
    // These pages exist from construction on. Owners can add further paths of the same kinds with
    // addPage, as StandInWebApp does for its own.
    addPage(desktopPath, "desktop");
    addPage(plainPath, "plain");
    addPage(blankPath, "blank");
    addPage(slowPath, "slow");
    addPage(searchPath, "search");
    // With no-store the browser is told not to keep the image, so a reloaded page asks the backend
    // for it again instead of using a cached copy.
    install(pixelPath, [](const HttpRequest &) {
        StandInHttpReply reply{200, {{"Content-Type", "image/gif"}, {"Cache-Control", "no-store"}}, pixel, false};
        return reply;
    });
    // The slow page embeds this address as an image. As the answer never completes, the load event
    // of that page stays pending.
    install(stalledPath, [](const HttpRequest &) { return StandInHttpReply::hang(); });
    // The handler stores nothing, because the report is carried in the query of the request
    // itself; reports reads it from there. Status 204 suits the script, which looks only at
    // whether the fetch succeeded.
    install(reportPath, [](const HttpRequest &) {
        return StandInHttpReply{204, {{"Cache-Control", "no-store"}}, {}, false};
    });
}

StandInWebPages::~StandInWebPages()
{
    // The page handlers hold a pointer to this object, so their routes must be gone before it is.
    for (const QByteArray &path : m_installed)
        m_backend.removeRoute("GET", path);
    // The other backend is held by plain pointer and must still exist at this point.
    if (m_foreignBackend)
        m_foreignBackend->removeRoute("GET", foreignPixelPath);
}

void StandInWebPages::install(const QByteArray &path, HttpHandler handler)
{
    // Called on each installation, also for a path already listed, so the newest handler is the
    // one passed on.
    m_backend.addRoute("GET", path, std::move(handler));
    // Lists a path once however often it is installed, so the destructor removes it once.
    if (std::find(m_installed.begin(), m_installed.end(), path) == m_installed.end())
        m_installed.push_back(path);
}

// Page paths are kept apart from the other installed paths, so that documentRequests can tell
// documents from images and reports.
void StandInWebPages::addPage(const QByteArray &path, const QByteArray &kind)
{
    if (std::find(m_pagePaths.begin(), m_pagePaths.end(), path) == m_pagePaths.end())
        m_pagePaths.push_back(path);
    // The kind is fixed here, but behaviour and sign-in rules are read from the object when a
    // request arrives. Changing them affects the next load of a page without installing it again.
    install(path, [this, kind](const HttpRequest &request) { return serveDocument(kind, request); });
}

QUrl StandInWebPages::origin() const
{
    return m_backend.deploymentUrl();
}

QUrl StandInWebPages::url(const QString &path) const
{
    // Plain joining, so the path has to begin with "/". It may carry a query, as in
    // "/messages?x=1".
    return QUrl(origin().toString() + path);
}

// Gives later pages an image on a second backend, which has a different origin from the page.
// Desktop, slow and plain pages embed it; blank, voice and search pages do not.
void StandInWebPages::addForeignResource(StandInBackend &other)
{
    m_foreignBackend = &other;
    other.addRoute("GET", foreignPixelPath, [](const HttpRequest &) {
        StandInHttpReply reply{200, {{"Content-Type", "image/gif"}, {"Cache-Control", "no-store"}}, pixel, false};
        return reply;
    });
    // The address is taken now and not refreshed, so the other backend must already be listening.
    m_foreign = QUrl(other.deploymentUrl().toString() + QString::fromLatin1(foreignPixelPath));
}

// Order of work: use up a pending hang, settle the sign-in state, then build the page. A request
// left hanging gets no document number.
StandInHttpReply StandInWebPages::serveDocument(const QByteArray &kind, const HttpRequest &request)
{
    const QByteArray path = request.path();
    auto hanging = m_hanging.find(path);
    // The count says how many more requests for this path go unanswered. With 2, the first two
    // loads hang and the third is served.
    if (hanging != m_hanging.end() && hanging->second > 0) {
        --hanging->second;
        return StandInHttpReply::hang();
    }
    const std::optional<QString> bearer = bearerOf(request);
    // If no session token is set, a bearer with any content counts as signed in; once one is set,
    // the bearer must equal it exactly.
    bool signedIn = bearer && !bearer->isEmpty() && (!m_sessionToken || *bearer == *m_sessionToken);
    // The cookie is a second chance, not a further condition: a request with a wrong bearer but an
    // accepted cookie still counts as signed in.
    if (!signedIn && m_cookieAccepts) {
        const std::optional<QString> cookie = cookieOf(request, m_cookieName);
        signedIn = cookie && m_cookieAccepts(*cookie);
    }
    StandInHttpReply reply;
    reply.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    // Keeps the browser from showing a stored copy on reload, which would carry an old document
    // number and an old sign-in state.
    reply.headers.emplace_back("Cache-Control", "no-store");
    // Counted up before use, so the first document is number 1. The counter is shared by all paths
    // and kinds, so a reload, or a move to another page, is visible as a new number.
    reply.body = pageHtml(kind, m_behaviour, signedIn, ++m_documents, m_foreign);
    return reply;
}

// Builds the search page with the shared script but its own layout. The script announces readiness
// at DOMContentLoaded, adds dropped files to the list element with the id "files" and confirms
// each one. Renaming that element would leave the list empty on screen while files are still
// confirmed.
QByteArray StandInWebPages::searchPageHtml(const StandInPageBehaviour &behaviour, bool signedIn, int documentNumber)
{
    // A default QJsonValue is written as null, which the script tells apart from 0 and false. A
    // null acknowledgeAfterMs means that it adds no acknowledging listeners, and a null
    // acceptsNavigate that it defines no navigate function. Only the hydrate part of the health is
    // given, so the script leaves the socket and data health globals undefined.
    QJsonObject config{
        {QStringLiteral("kind"), QStringLiteral("search")},
        {QStringLiteral("signedIn"), signedIn},
        {QStringLiteral("document"), documentNumber},
        {QStringLiteral("acknowledgeAfterMs"), QJsonValue()},
        {QStringLiteral("startupReports"), 0},
        {QStringLiteral("acceptsNavigate"), QJsonValue()},
        {QStringLiteral("reloadBlocker"), behaviour.reloadBlocker},
        {QStringLiteral("health"), QJsonObject{{QStringLiteral("hydrate"), true}}},
        {QStringLiteral("reportsRecordingState"), behaviour.reportsRecordingState},
        {QStringLiteral("afterLoad"), behaviour.searchAfterLoad},
    };
    QByteArray configJson = QJsonDocument(config).toJson(QJsonDocument::Compact);
    // In JSON text "<" can occur only inside strings, where the escape means the same character. A
    // "</script>" within searchAfterLoad thus passes the HTML parser as harmless text, and the
    // script still reads the original string.
    configJson.replace("<", "\\u003c");
    QByteArray script(pageScript);
    // Inserted after the escaping, which must not touch the script itself: its own "<="
    // comparisons would no longer parse.
    script.replace("%CONFIG%", configJson);
    // Light by default; the native theme script marks the root "dark".
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Stand-in search</title><style>"
           "html,body{height:100%;margin:0;background:transparent}"
           "body{font:15px sans-serif;color:#1c1c1e;padding:20px;box-sizing:border-box}"
           "html.dark body{color:#f2f2f2}"
           "#query{width:100%;box-sizing:border-box;font-size:18px;padding:10px 12px;border-radius:10px;"
           "border:1px solid #c8c8cc;background:#fff;color:inherit}"
           "html.dark #query{background:#2c2c2e;border-color:#48484a}"
           "li{padding:6px 0}</style><script>"
        + script + "</script></head><body><input id=\"query\" placeholder=\"Search or start a chat\">"
        + "<p id=\"session\">" + (signedIn ? "Signed in" : "Signed out") + " · document "
        + QByteArray::number(documentNumber) + "</p><ul id=\"files\"></ul></body></html>";
}

// Chooses the page by kind. Blank and voice pages ignore the behaviour settings, search pages have
// their own builder, and the rest share the layout below. An unknown kind is served as a plain
// page.
QByteArray StandInWebPages::pageHtml(const QByteArray &kind, const StandInPageBehaviour &behaviour, bool signedIn,
                                     int documentNumber, const QUrl &foreignResource)
{
    // No script at all, so tests find no window.__standin object on this page and it sends no
    // reports.
    if (kind == "blank")
        return "<!doctype html><html><head><title></title></head><body></body></html>";
    // Uses a separate script without a configuration. That script reads the native seed values
    // once, while the head is being parsed, so a value set later does not show up in its seed
    // record.
    if (kind == "voice")
        return QByteArray("<!doctype html><html><head><meta charset=\"utf-8\"><title>Stand-in voice</title><script>")
            + voicePageScript + "</script></head><body><p id=\"session\">" + (signedIn ? "Signed in" : "Signed out")
            + "</p></body></html>";

    // Passes on neither the foreign image nor the afterReveal script; the search page has its own
    // setting, searchAfterLoad, which runs at DOMContentLoaded.
    if (kind == "search")
        return searchPageHtml(behaviour, signedIn, documentNumber);
    // A slow page is a desktop page with one extra image that never arrives. Its script is told
    // "desktop", so it behaves the same in other respects.
    const bool desktop = kind == "desktop" || kind == "slow";
    // An unset socket or dataHealth becomes null, and the script then deletes the matching global.
    // A socket of false is different: the global exists and says false. Keep the two apart,
    // because the page can stand for a missing signal as well as a bad one.
    QJsonObject health{
        {QStringLiteral("hydrate"), behaviour.health.hydrate},
        {QStringLiteral("socket"), behaviour.health.socket ? QJsonValue(*behaviour.health.socket) : QJsonValue()},
        {QStringLiteral("dataHealth"),
         behaviour.health.dataHealth ? QJsonValue(*behaviour.health.dataHealth) : QJsonValue()},
    };
    // Unset optionals become null and switch a feature off, while 0 and false are real settings.
    // An acknowledgeAfterMs of 0 listens at once, and 500 leaves events unacknowledged for half a
    // second. An acceptsNavigate of false still records the target but refuses it. With
    // startupReports at 3, a desktop page makes up to three attempts, a second apart, and stops
    // early once it is revealed. On plain pages afterReveal is an empty string, which the script
    // treats as nothing to run.
    QJsonObject config{
        {QStringLiteral("kind"), desktop ? QStringLiteral("desktop") : QStringLiteral("plain")},
        {QStringLiteral("signedIn"), signedIn},
        {QStringLiteral("document"), documentNumber},
        {QStringLiteral("acknowledgeAfterMs"),
         behaviour.acknowledgeAfterMs ? QJsonValue(*behaviour.acknowledgeAfterMs) : QJsonValue()},
        {QStringLiteral("startupReports"), behaviour.startupReports},
        {QStringLiteral("acceptsNavigate"),
         behaviour.acceptsDesktopNavigate ? QJsonValue(*behaviour.acceptsDesktopNavigate) : QJsonValue()},
        {QStringLiteral("reloadBlocker"), behaviour.reloadBlocker},
        {QStringLiteral("health"), health},
        {QStringLiteral("voiceFromComposer"), behaviour.voiceCallFromComposer},
        {QStringLiteral("openVoiceCallAfterMs"),
         behaviour.openVoiceCallAfterMs ? QJsonValue(*behaviour.openVoiceCallAfterMs) : QJsonValue()},
        {QStringLiteral("afterReveal"), desktop ? behaviour.afterReveal : QString()},
        {QStringLiteral("reportsRecordingState"), behaviour.reportsRecordingState},
    };
    // Nothing in the configuration may end the script element early.
    QByteArray configJson = QJsonDocument(config).toJson(QJsonDocument::Compact);
    // Must come before the insertion below: afterwards it would also rewrite the comparisons in
    // the script.
    configJson.replace("<", "\\u003c");
    // Works on a copy, so the placeholder is still in the template for the next document.
    QByteArray script(pageScript);
    script.replace("%CONFIG%", configJson);

    // The title follows the layout, not the exact kind, so a slow page carries the desktop title.
    const QString title = desktop ? QStringLiteral("Stand-in desktop") : QStringLiteral("Stand-in messages");
    QByteArray html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + htmlEscaped(title)
        // The desktop shell's web views pin html and body to the view's size
        // (no document scrolling): the page's inset is padding, not margin.
        + "</title><style>body{font:16px sans-serif;margin:0;padding:24px;box-sizing:border-box;"
          "background:#f4f1ea;color:#222}"
          "#app{box-sizing:border-box;border:2px solid #3b6;padding:12px}</style><script>"
        + script + "</script></head><body><div id=\"app\"><h1>" + htmlEscaped(title) + "</h1><p id=\"session\">"
        + (signedIn ? "Signed in" : "Signed out") + "</p><p>Document " + QByteArray::number(documentNumber)
        + "</p><img alt=\"\" src=\"" + pixelPath + "\">";
    // The URL is empty until addForeignResource was called, and then no image is written. Escaping
    // matters because an ampersand or quote could otherwise change the attribute.
    if (!foreignResource.isEmpty())
        html += "<img alt=\"\" src=\"" + htmlEscaped(foreignResource.toString()) + "\">";
    // The pending image holds back the load event but not DOMContentLoaded, so the startup reports
    // of the script still begin on a slow page.
    if (kind == "slow")
        html += "<img alt=\"\" src=\"" + QByteArray(stalledPath) + "\">";
    html += "</div></body></html>";
    return html;
}

// Parsed anew from the recorded requests at each call, so there is no second store to keep in
// step. Anything that does not hold a JSON object is left out without an error.
std::vector<QJsonObject> StandInWebPages::reports() const
{
    std::vector<QJsonObject> out;
    for (const HttpRequest &request : requests(reportPath)) {
        const qsizetype mark = request.target.indexOf('?');
        // A request without a query cannot carry a report.
        if (mark < 0)
            continue;
        const QUrlQuery query(QString::fromUtf8(request.target.mid(mark + 1)));
        // Undoes the encodeURIComponent of the script. That function writes a space as "%20" and a
        // plus sign as "%2B", so it does not matter that QUrlQuery leaves a bare "+" unchanged.
        const QString text = query.queryItemValue(QStringLiteral("r"), QUrl::FullyDecoded);
        const QJsonDocument json = QJsonDocument::fromJson(text.toUtf8());
        if (json.isObject())
            out.push_back(json.object());
    }
    return out;
}

// Matches the "kind" the script put into the report, such as "recording-state". Reports of script
// errors carry an "error" text and no kind, so look for them with the overload that does not
// filter.
std::vector<QJsonObject> StandInWebPages::reports(const QString &kind) const
{
    std::vector<QJsonObject> out;
    for (const QJsonObject &report : reports())
        if (report.value(QStringLiteral("kind")).toString() == kind)
            out.push_back(report);
    return out;
}

// Keeps page loads only: requests for the images and the report path are not in m_pagePaths and
// drop out. Paths added later through addPage are covered as well.
std::vector<HttpRequest> StandInWebPages::documentRequests() const
{
    std::vector<HttpRequest> out;
    for (const HttpRequest &request : m_backend.routedRequests()) {
        if (std::find(m_pagePaths.begin(), m_pagePaths.end(), request.path()) != m_pagePaths.end())
            out.push_back(request);
    }
    return out;
}

// Unlike StandInWebApp::bearerOf, this neither trims the token nor rejects an empty one: "Bearer "
// followed by nothing gives an empty string, not an empty optional. serveDocument therefore tests
// for emptiness itself.
std::optional<QString> StandInWebPages::bearerOf(const HttpRequest &request)
{
    if (!request.hasHeader("authorization"))
        return std::nullopt;
    const QByteArray value = request.header("authorization");
    if (!value.startsWith("Bearer "))
        return std::nullopt;
    return QString::fromUtf8(value.mid(7));
}

std::optional<QString> StandInWebPages::cookieOf(const HttpRequest &request, QByteArrayView name)
{
    for (const auto &[header, value] : request.headers) {
        // Header names are compared without regard to case, as HTTP requires, and several Cookie
        // headers are searched in turn. The first matching cookie wins.
        if (header.compare("cookie", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray &pair : value.split(';')) {
            // Browsers separate cookies with "; ", so from the second pair on there is a leading
            // space that would spoil the name comparison.
            const QByteArray trimmed = pair.trimmed();
            const qsizetype eq = trimmed.indexOf('=');
            // Splits at the first "=" only: "a=b=c" has the name "a" and the value "b=c". A pair
            // without "=" or without a name is passed over.
            if (eq > 0 && QByteArrayView(trimmed).first(eq) == name)
                return QString::fromUtf8(trimmed.mid(eq + 1));
        }
    }
    return std::nullopt;
}

// Tells a repeated parameter from a single one, which a plain value lookup would hide. For
// "/x?a=1&b=2&a=3" and the name "a" the result is 2; without a query it is 0.
int StandInWebPages::queryItemCount(const HttpRequest &request, const QString &name)
{
    const qsizetype mark = request.target.indexOf('?');
    if (mark < 0)
        return 0;
    const QUrlQuery query(QString::fromUtf8(request.target.mid(mark + 1)));
    int count = 0;
    // Names are compared in decoded form, so a percent-encoded spelling of the same name counts
    // too.
    for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
        if (item.first == name)
            ++count;
    }
    return count;
}

} // namespace zelm::standin

#pragma once

// A small stand-in of the service's web application as a hosted tab meets
// it, served from a StandInBackend: a desktop-shell page and a plain page
// that talk to the native bridge the way the web application does, and pages
// that misbehave on demand (an empty document, a load that never finishes,
// documents whose requests are never answered). Every page keeps what it saw
// in `window.__standin` for the tests to read:
//
//   events      every native event seen: {name, detail (JSON text), at}
//   acked       names of the events a listener acknowledged (preventDefault)
//   replies     objects received by window.__nativeBridgeCallback
//   logReplies  objects received by window.__zelmNativeFetchAppLogsCallback
//   startupReports, revealed, hydrateCalls, recoverDataCalls, navigations
//   signedIn    the document request carried an accepted bearer
//   document    the server's number of this document request (1, 2, ...)
//   post(body)  posts to window.webkit.messageHandlers.callNative; true, or
//               the error text when the bridge is missing
//   listen(name) registers an acknowledging listener now
//   setHealth({hydrate, socket, dataHealth}) changes the probe's answers
//   reportStartup() posts "desktopStartupReady" with the injected id
//   report(object) sends the object to reportPath, where a test of the
//               running app (another process) reads it: reports()

#include "HttpRequest.h"
#include "StandInBackend.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace zelm::standin {

// What the pages answer the resume health probe.
struct StandInPageHealth {
    // Defines window.__zelmHydrate (the app mounted).
    bool hydrate = true;
    // window.__zelmConvexConnected; none leaves it undefined.
    std::optional<bool> socket = true;
    // What window.__zelmDesktopDataHealth() returns; none defines no function.
    std::optional<QString> dataHealth;
};

// How the next documents behave (read when a document is served).
struct StandInPageBehaviour {
    // Acknowledging listeners for "zelm:new-desktop-message" and
    // "open-composer-overlay" are registered this long after the document
    // starts; none registers none (the page only watches).
    std::optional<int> acknowledgeAfterMs = 0;
    // Desktop page: posts "desktopStartupReady" quoting
    // window.__zelmDesktopStartupDocumentID once mounted, again every
    // second until revealed, at most this many times; 0 never.
    int startupReports = 10;
    // Answer of window.__zelmDesktopNavigate: true takes the route with
    // history.pushState; false refuses; none defines no function.
    std::optional<bool> acceptsDesktopNavigate = true;
    // window.__zelmDesktopRecoveryReloadBlocker's answer ("" = no objection).
    QString reloadBlocker;
    StandInPageHealth health;
    // Desktop page: posts "desktopVoiceOpen" (a coordinator call that starts
    // at once, from the "dialog") this long after it was revealed; none never.
    std::optional<int> openVoiceCallAfterMs;
    // That call comes from the composer: the page reports its call card on
    // screen at the call's first state and ends the call from the page half
    // a second later.
    bool voiceCallFromComposer = false;
    // Desktop page: script run once per document after it was first
    // revealed, with the page's `s` (window.__standin) as its argument: what
    // the web application does through the bridge, for a test of the
    // running app. Empty runs nothing.
    QString afterReveal;
    // Every page (the search page too) reports each recording state the
    // app sends it to the stand-in (kind "recording-state", the page's kind
    // and the event's detail as JSON text) and shows the latest one.
    bool reportsRecordingState = false;
    // Search page: script run once per document once it has loaded, with
    // the page's `s` as its argument. Empty runs nothing.
    QString searchAfterLoad;
};

class StandInWebPages {
public:
    static constexpr const char *desktopPath = "/desktop";
    static constexpr const char *plainPath = "/messages";
    // Commits an empty document: nothing mounted, no body children.
    static constexpr const char *blankPath = "/blank";
    // The desktop page with a picture that never arrives: it commits and
    // runs, but its load never finishes.
    static constexpr const char *slowPath = "/slow";
    // The web search panel's page: reports ready and ready for files once
    // loaded, takes and confirms every file (window.__standin.files), and
    // records the search events.
    static constexpr const char *searchPath = "/desktop-search";
    // Same-origin sub-resources of every page.
    static constexpr const char *pixelPath = "/standin/pixel.gif";
    static constexpr const char *stalledPath = "/standin/stalled.gif";
    // The picture a page of another origin serves (foreignResource()).
    static constexpr const char *foreignPixelPath = "/standin/foreign.gif";
    // Where s.report(object) sends its object (query item "r", JSON).
    static constexpr const char *reportPath = "/standin/report";

    // Installs the routes on `backend`, which must be listening before
    // origin() is used. Destroy it before the backend.
    explicit StandInWebPages(StandInBackend &backend);
    ~StandInWebPages();
    StandInWebPages(const StandInWebPages &) = delete;
    StandInWebPages &operator=(const StandInWebPages &) = delete;

    StandInBackend &backend() const { return m_backend; }
    // "http://127.0.0.1:<port>"
    QUrl origin() const;
    // origin() + path (a path may carry a query).
    QUrl url(const QString &path) const;

    // Serves another page of the kind "desktop", "plain", "blank", "slow" or "search"
    // under `path` (without query).
    void addPage(const QByteArray &path, const QByteArray &kind);

    void setBehaviour(const StandInPageBehaviour &behaviour) { m_behaviour = behaviour; }
    const StandInPageBehaviour &behaviour() const { return m_behaviour; }

    // The bearer token that signs a document in; none accepts any bearer.
    void setSessionToken(std::optional<QString> token) { m_sessionToken = std::move(token); }
    // A document whose request carries the cookie `name` with a value
    // `accepts` takes is signed in too (a web session set by a hand-over).
    void setSignedInCookie(QByteArray name, std::function<bool(const QString &value)> accepts)
    {
        m_cookieName = std::move(name);
        m_cookieAccepts = std::move(accepts);
    }
    // The value of the cookie `name` in the request's Cookie headers, if any.
    static std::optional<QString> cookieOf(const HttpRequest &request, QByteArrayView name);

    // Serves the foreign picture on `other` (another port: another origin)
    // and makes every later page load it.
    void addForeignResource(StandInBackend &other);
    QUrl foreignResource() const { return m_foreign; }

    // The next `count` requests of `path` are never answered: a navigation
    // that never commits.
    void hangDocuments(const QByteArray &path, int count) { m_hanging[path] = count; }

    // The objects the pages reported through s.report, in arrival order.
    std::vector<QJsonObject> reports() const;
    // Those whose "kind" is `kind`.
    std::vector<QJsonObject> reports(const QString &kind) const;

    // Requests that reached `path` (query included in `target`).
    std::vector<HttpRequest> requests(QByteArrayView path) const { return m_backend.routedRequests(path); }
    // Document requests of every page path, in arrival order.
    std::vector<HttpRequest> documentRequests() const;

    // "Authorization: Bearer <t>", if any.
    static std::optional<QString> bearerOf(const HttpRequest &request);
    // How many query items of the request's target have that name.
    static int queryItemCount(const HttpRequest &request, const QString &name);

    // A page's text as served.
    static QByteArray pageHtml(const QByteArray &kind, const StandInPageBehaviour &behaviour, bool signedIn,
                               int documentNumber, const QUrl &foreignResource);

private:
    static QByteArray searchPageHtml(const StandInPageBehaviour &behaviour, bool signedIn, int documentNumber);
    StandInHttpReply serveDocument(const QByteArray &kind, const HttpRequest &request);
    void install(const QByteArray &path, HttpHandler handler);

    StandInBackend &m_backend;
    StandInPageBehaviour m_behaviour;
    std::optional<QString> m_sessionToken;
    QByteArray m_cookieName;
    std::function<bool(const QString &)> m_cookieAccepts;
    QUrl m_foreign;
    std::map<QByteArray, int> m_hanging;
    int m_documents = 0;
    std::vector<QByteArray> m_pagePaths;
    std::vector<QByteArray> m_installed;
    StandInBackend *m_foreignBackend = nullptr;
};

} // namespace zelm::standin

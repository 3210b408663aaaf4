// makeWebView in a real Chromium page against stand-in servers: what the
// servers receive (bearer, "isWebView", user agent) and what the page sees
// (navigator.userAgent, the injected properties, the session token).
#include "EngineFixture.h"

#include "core/UserDefaults.h"
#include "webview/drop/WebViewTabPage.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace zelm::webview {
namespace {

using test::EngineFixture;
using test::htmlReply;
using test::pumpUntil;

// The value holds both kinds of quote, a backslash, a closing script tag and U+2028, which is
// outside ASCII. Pasted unescaped into a script literal it would end the string or change its
// meaning, so a plain comparison with the page's value also tests the escaping. Headers are
// compared with its UTF-8 bytes.
const QString token = QStringLiteral("tok-\"quote'\\back</script>\u2028end");

// Counts the query items of a request target that carry exactly this name. For
// "/app?x=1&isWebView=true" it gives 1 for "x" and 1 for "isWebView"; a target without a query
// gives 0. Parsing the target keeps a name that merely occurs in the path or in a value from being
// counted.
int countOf(const QByteArray &target, const QByteArray &name)
{
    const QUrlQuery query(QUrl(QString::fromUtf8(target)).query());
    int n = 0;
    for (const auto &item : query.queryItems())
        n += item.first.toUtf8() == name ? 1 : 0;
    return n;
}

class WebViewFactoryPageTest : public EngineFixture {
protected:
    void SetUp() override
    {
        // The base set-up runs first, since everything below uses its servers and URLs.
        EngineFixture::SetUp();
        // The app page pulls a picture from its own origin and one from the
        // foreign origin.
        const QByteArray page = "<!doctype html><html><head><title>app</title></head><body><h1>app</h1>"
                                "<img src=\"/same.png\"><img src=\""
            + otherUrl(QStringLiteral("/foreign.png")).toString().toUtf8() + "\"></body></html>";
        // The handler holds its own copy of the page, because it is called long after SetUp has
        // returned.
        app.addRoute("GET", "/app", [page](const standin::HttpRequest &) { return htmlReply(page); });
        // The body is no real picture. The tests look at the request made for it, never at the
        // image.
        app.addRoute("GET", "/same.png", [](const standin::HttpRequest &) { return htmlReply(""); });
        other.addRoute("GET", "/foreign.png", [](const standin::HttpRequest &) { return htmlReply(""); });
        other.addRoute("GET", "/landing", [](const standin::HttpRequest &) {
            return htmlReply("<!doctype html><html><body>foreign</body></html>");
        });
        // The redirect target has to be an absolute URL, as a bare path would stay on the app
        // server.
        const QByteArray landing = otherUrl(QStringLiteral("/landing")).toString().toUtf8();
        app.addRoute("GET", "/leave", [landing](const standin::HttpRequest &) {
            return standin::StandInHttpReply{302, {{"Location", landing}}, {}, false};
        });
    }

    // Requests are looked up by path alone, so "/app" also finds one whose target was "/app?x=1".
    // The result is empty if nothing has arrived yet, so callers wait or assert the size before
    // they index it.
    std::vector<standin::HttpRequest> seen(standin::StandInBackend &server, QByteArrayView path)
    {
        return server.routedRequests(path);
    }
};

TEST_F(WebViewFactoryPageTest, PageIsATabPageOnTheSharedProfile)
{
    // The first argument of config chooses the desktop-shell kind of tab, the second is the
    // session token or nothing.
    PromiseDropWebView *view = build(config(false, std::nullopt));
    EXPECT_NE(qobject_cast<WebViewTabPage *>(view->page()), nullptr);
}

TEST_F(WebViewFactoryPageTest, AuthenticatedLoadCarriesBearerAndOneMarkerOnTheWebAppOriginOnly)
{
    PromiseDropWebView *view = build(config(true, token));
    // The URL already has a query, which shows that the marker is added beside x=1 and does not
    // replace it.
    ASSERT_TRUE(loadAuthenticated(*view->page(), appUrl(QStringLiteral("/app?x=1")), token));
    // The pictures are requested apart from the document, so both must have been recorded before
    // the loop below takes element 0 of each list.
    ASSERT_TRUE(pumpUntil([&] { return !seen(other, "/foreign.png").empty() && !seen(app, "/same.png").empty(); }));

    const auto document = seen(app, "/app");
    ASSERT_EQ(document.size(), 1u);
    EXPECT_EQ(document[0].header("authorization"), "Bearer " + token.toUtf8());
    EXPECT_EQ(countOf(document[0].target, "isWebView"), 1);
    EXPECT_EQ(countOf(document[0].target, "x"), 1);

    // Sub-resources: neither the bearer nor the marker, on either origin.
    for (const auto &request : {seen(app, "/same.png")[0], seen(other, "/foreign.png")[0]}) {
        EXPECT_FALSE(request.hasHeader("authorization")) << request.target.toStdString();
        EXPECT_EQ(countOf(request.target, "isWebView"), 0);
    }
}

TEST_F(WebViewFactoryPageTest, MarkerAlreadyPresentIsNotRepeated)
{
    PromiseDropWebView *view = build(config(false, token));
    // The marker is given with the value false, so a second marker and an overwritten value would
    // both show up below.
    ASSERT_TRUE(loadAuthenticated(*view->page(), appUrl(QStringLiteral("/app?isWebView=false")), token));
    const auto document = seen(app, "/app");
    ASSERT_EQ(document.size(), 1u);
    EXPECT_EQ(countOf(document[0].target, "isWebView"), 1);
    EXPECT_TRUE(document[0].target.contains("isWebView=false"));
}

TEST_F(WebViewFactoryPageTest, LeavingTheWebAppOriginDropsTheBearer)
{
    // /hop redirects within the app to /leave, which redirects out.
    app.addRoute("GET", "/hop", [](const standin::HttpRequest &) {
        // The path-only Location keeps this step on the app server. The whole chain is /hop,
        // /leave, then /landing on the other server.
        return standin::StandInHttpReply{302, {{"Location", "/leave"}}, {}, false};
    });
    const QByteArray link = "<!doctype html><html><body><a id=out href=\""
        + otherUrl(QStringLiteral("/landing")).toString().toUtf8() + "\">out</a></body></html>";
    app.addRoute("GET", "/links", [link](const standin::HttpRequest &) { return htmlReply(link); });

    // One way out of the web app. An empty click means that the start page redirects by itself.
    struct Case {
        const char *name;
        QString start;
        QString click; // script run once the start page loaded
    };
    for (const Case &c : {Case{"redirect", QStringLiteral("/leave"), {}},
                          Case{"redirect after a same-origin hop", QStringLiteral("/hop"), {}},
                          Case{"link", QStringLiteral("/links"), QStringLiteral("document.getElementById('out').click()")}}) {
        SCOPED_TRACE(c.name);
        // The routes stay, but the recorded requests go. Otherwise the second case would find two
        // requests for /landing and fail the check for exactly one.
        app.clearRoutedRequests();
        other.clearRoutedRequests();
        PromiseDropWebView *view = build(config(false, token));
        // Empty until a load has finished on the foreign origin; after that it holds whether that
        // load succeeded.
        std::optional<bool> landed;
        // Connected before the load starts, because a redirect may reach the foreign page while
        // loadAuthenticated is still running.
        QObject::connect(view->page(), &QWebEnginePage::loadFinished, view, [&](bool ok) {
            // Both servers share a host, so the port tells them apart. In the link case the start
            // page finishes first, on the app's port, and is passed over here.
            if (view->page()->url().port() == other.port())
                landed = ok;
        });
        // The result matters only where a click follows, since the script needs the start page in
        // place. For the redirects, landed decides.
        const bool startLoaded = loadAuthenticated(*view->page(), appUrl(c.start), token);
        if (!c.click.isEmpty()) {
            ASSERT_TRUE(startLoaded);
            view->page()->runJavaScript(c.click);
        }
        ASSERT_TRUE(pumpUntil([&] { return landed.has_value(); }));
        EXPECT_TRUE(*landed);

        // The start request must have carried the bearer, or its absence on the foreign server
        // would prove nothing.
        const auto first = seen(app, c.start.toUtf8());
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].header("authorization"), "Bearer " + token.toUtf8());
        // The foreign origin is asked once, without the bearer.
        const auto landing = seen(other, "/landing");
        ASSERT_EQ(landing.size(), 1u);
        EXPECT_FALSE(landing[0].hasHeader("authorization"));
        // Comparing the whole URL also shows that no marker was added on the way out.
        EXPECT_EQ(view->page()->url(), otherUrl(QStringLiteral("/landing")));
        EXPECT_EQ(eval(*view->page(), QStringLiteral("document.body.textContent")).toString(),
                  QStringLiteral("foreign"));
    }
}

TEST_F(WebViewFactoryPageTest, RedirectWithinTheWebAppKeepsTheBearer)
{
    app.addRoute("GET", "/moved", [](const standin::HttpRequest &) {
        // The target already names the marker, so the redirected request needs no change to its
        // URL.
        return standin::StandInHttpReply{302, {{"Location", "/app?isWebView=true"}}, {}, false};
    });
    PromiseDropWebView *view = build(config(false, token));
    ASSERT_TRUE(loadAuthenticated(*view->page(), appUrl(QStringLiteral("/moved")), token));
    // The request for /moved is recorded under its own path, so this one is the request made after
    // the redirect.
    ASSERT_EQ(seen(app, "/app").size(), 1u);
    EXPECT_EQ(seen(app, "/app")[0].header("authorization"), "Bearer " + token.toUtf8());
    EXPECT_EQ(eval(*view->page(), QStringLiteral("window.__zelmNativeSessionToken")).toString(), token);
}

TEST_F(WebViewFactoryPageTest, UserAgentSeenByServerAndPageCarriesTheShellTokens)
{
    // The ending is compared together with its leading space, so the tokens must follow the
    // browser's own user agent as separate words.
    struct Case {
        bool desktopShell;
        QString ending;
    };
    for (const Case &c : {Case{false, QStringLiteral(" ZelmAssistantMac/1.4.2 (build 311) NavAuth/1")},
                          Case{true, QStringLiteral(" ZelmAssistantMac/1.4.2 (build 311) NavAuth/1 ZelmDesktopShell/1")}}) {
        SCOPED_TRACE(c.desktopShell);
        // Element 0 below must belong to the view built in this round and not to the previous one.
        app.clearRoutedRequests();
        other.clearRoutedRequests();
        PromiseDropWebView *view = build(config(c.desktopShell, std::nullopt));
        ASSERT_TRUE(loadAuthenticated(*view->page(), appUrl(QStringLiteral("/app")), std::nullopt));
        ASSERT_TRUE(pumpUntil([&] { return !seen(other, "/foreign.png").empty(); }));

        const QString server = QString::fromUtf8(seen(app, "/app")[0].header("user-agent"));
        EXPECT_TRUE(server.endsWith(c.ending)) << server.toStdString();
        EXPECT_TRUE(server.startsWith(QStringLiteral("Mozilla/5.0"))) << server.toStdString();
        // Unlike the bearer, the user agent goes to the foreign origin too, and unchanged.
        EXPECT_EQ(QString::fromUtf8(seen(other, "/foreign.png")[0].header("user-agent")), server);
        EXPECT_EQ(eval(*view->page(), QStringLiteral("navigator.userAgent")).toString(), server);
        // Exactly one shell token each.
        EXPECT_EQ(server.count(QStringLiteral("NavAuth/1")), 1);
        EXPECT_EQ(server.count(QStringLiteral("ZelmDesktopShell/1")), c.desktopShell ? 1 : 0);
    }
}

TEST_F(WebViewFactoryPageTest, SessionTokenIsReadOnlyOnTheWebAppOrigin)
{
    PromiseDropWebView *view = build(config(false, token));
    QWebEnginePage &page = *view->page();
    ASSERT_TRUE(loadAuthenticated(page, appUrl(QStringLiteral("/app")), token));

    EXPECT_EQ(eval(page, QStringLiteral("window.__zelmNativeSessionToken")).toString(), token);
    // Assignment, deletion and redefinition leave it as it was.
    EXPECT_EQ(eval(page, QStringLiteral("window.__zelmNativeSessionToken = 'forged'; window.__zelmNativeSessionToken"))
                  .toString(),
              token);
    // In a non-strict script, delete answers false for a property that is not configurable.
    EXPECT_EQ(eval(page, QStringLiteral("delete window.__zelmNativeSessionToken")).toBool(), false);
    // Redefining a non-configurable, read-only property with another value throws a TypeError,
    // which the script turns into a word that eval can return.
    EXPECT_EQ(eval(page, QStringLiteral("(function () { try { Object.defineProperty(window, "
                                        "'__zelmNativeSessionToken', { value: 'forged' }); return 'redefined'; }"
                                        " catch (e) { return 'refused'; } })()"))
                  .toString(),
              QStringLiteral("refused"));
    EXPECT_EQ(eval(page, QStringLiteral("window.__zelmNativeSessionToken")).toString(), token);
    // Object.keys lists enumerable properties only, so -1 means that the token does not turn up
    // when a script walks over window.
    EXPECT_EQ(eval(page, QStringLiteral("Object.keys(window).indexOf('__zelmNativeSessionToken')")).toInt(), -1);
}

TEST_F(WebViewFactoryPageTest, SessionTokenAbsentOnForeignOriginAndWithoutSnapshot)
{
    // The same tab on another origin (another port of the same host).
    PromiseDropWebView *view = build(config(false, token));
    // The token is passed along here as well, so it is the origin that keeps the bearer back.
    ASSERT_TRUE(loadAuthenticated(*view->page(), otherUrl(QStringLiteral("/landing")), token));
    EXPECT_EQ(eval(*view->page(), QStringLiteral("typeof window.__zelmNativeSessionToken")).toString(),
              QStringLiteral("undefined"));
    // The foreign origin got neither bearer nor marker.
    ASSERT_EQ(seen(other, "/landing").size(), 1u);
    EXPECT_FALSE(seen(other, "/landing")[0].hasHeader("authorization"));
    EXPECT_EQ(countOf(seen(other, "/landing")[0].target, "isWebView"), 0);

    // A tab built without a token never gets one, even on the web-app origin.
    PromiseDropWebView *signedOut = build(config(false, std::nullopt));
    ASSERT_TRUE(loadAuthenticated(*signedOut->page(), appUrl(QStringLiteral("/app")), std::nullopt));
    EXPECT_EQ(eval(*signedOut->page(), QStringLiteral("typeof window.__zelmNativeSessionToken")).toString(),
              QStringLiteral("undefined"));
    // The first view loaded nothing from the app server, so element 0 is the signed-out tab's
    // request.
    EXPECT_FALSE(seen(app, "/app")[0].hasHeader("authorization"));
    // The marker depends on the origin and not on being signed in.
    EXPECT_EQ(countOf(seen(app, "/app")[0].target, "isWebView"), 1);
}

TEST_F(WebViewFactoryPageTest, InjectedPropertiesFollowTheTabKindInTheMainFrameOnly)
{
    // Comparing with true turns a missing property into false; JSON.stringify would otherwise
    // leave the key out. If the capabilities object were missing, reading dictation from it would
    // throw and no JSON would come back. Of the start-up ID only the type is asked, so the test
    // needs no fixed value.
    const QString probe = QStringLiteral(
        "JSON.stringify({ webView: window.__zelmIsWebView === true,"
        " frozen: Object.isFrozen(window.__zelmDesktopCapabilities),"
        " dictation: window.__zelmDesktopCapabilities.dictation,"
        " shell: window.__zelmDesktopShell === true, continuity: window.__zelmDesktopContinuity === true,"
        " glass: document.documentElement.hasAttribute('data-zelm-desktop-glass'),"
        " startupId: typeof window.__zelmDesktopStartupDocumentID,"
        " scroll: getComputedStyle(document.body).overflow })");
    for (bool desktopShell : {false, true}) {
        SCOPED_TRACE(desktopShell);
        WebViewConfig c = config(desktopShell, token);
        // Dictation follows the tab kind here, so that one placeholder can stand for all four
        // values that differ between the kinds.
        c.dictationAvailable = desktopShell;
        PromiseDropWebView *view = build(c);
        ASSERT_TRUE(loadAuthenticated(*view->page(), appUrl(QStringLiteral("/app")), token));
        // The text is compared as a whole, so the keys must stand in the order in which the probe
        // lists them. %1 is filled in at each of its places: true for a desktop shell, false for a
        // plain tab.
        const QString expected = QStringLiteral(
                                     "{\"webView\":true,\"frozen\":true,\"dictation\":%1,\"shell\":%1,"
                                     "\"continuity\":%1,\"glass\":%1,\"startupId\":\"%2\",\"scroll\":\"hidden\"}")
                                     .arg(desktopShell ? QStringLiteral("true") : QStringLiteral("false"),
                                          desktopShell ? QStringLiteral("string") : QStringLiteral("undefined"));
        EXPECT_EQ(eval(*view->page(), probe).toString(), expected);
    }

    // A same-origin frame runs none of the scripts.
    app.addRoute("GET", "/framed", [](const standin::HttpRequest &) {
        return htmlReply("<!doctype html><html><body><iframe id=f src=\"/app\"></iframe></body></html>");
    });
    PromiseDropWebView *view = build(config(false, token));
    ASSERT_TRUE(loadAuthenticated(*view->page(), appUrl(QStringLiteral("/framed")), token));
    // The outer page can look into the frame only because both have the same origin; for a foreign
    // frame contentDocument is null.
    ASSERT_TRUE(pumpUntil([&] {
        return eval(*view->page(), QStringLiteral("document.getElementById('f').contentDocument.readyState"))
                   .toString()
            == u"complete";
    }));
    EXPECT_EQ(eval(*view->page(),
                   QStringLiteral("JSON.stringify([typeof document.getElementById('f').contentWindow.__zelmIsWebView,"
                                  " typeof document.getElementById('f').contentWindow.__zelmNativeSessionToken])"))
                  .toString(),
              QStringLiteral("[\"undefined\",\"undefined\"]"));
}

TEST_F(WebViewFactoryPageTest, BuildTimeInputsReachThePage)
{
    // The stored theme is read when the view is built; later changes do not
    // reach it.
    ASSERT_TRUE(UserDefaults::standard().set(QStringLiteral("appTheme"), DefaultsValue(QStringLiteral("dark"))));
    WebViewConfig c = config(false, std::nullopt);
    // The configuration takes a complete script and not just an ID, so the test writes the
    // assignment itself.
    c.foregroundSessionScript = QStringLiteral("window.__zelmNativeForegroundSessionId = \"fg-1\";");
    PromiseDropWebView *view = build(c);
    // Changed after the build but before the load: a theme read only at load time would come out
    // as light.
    ASSERT_TRUE(UserDefaults::standard().set(QStringLiteral("appTheme"), DefaultsValue(QStringLiteral("light"))));
    ASSERT_TRUE(loadAuthenticated(*view->page(), appUrl(QStringLiteral("/app")), std::nullopt));
    // One string checks both inputs, the theme in local storage and the ID set by the script.
    EXPECT_EQ(eval(*view->page(), QStringLiteral("localStorage.getItem('theme') + ' ' + "
                                                 "window.__zelmNativeForegroundSessionId"))
                  .toString(),
              QStringLiteral("dark fg-1"));
    // The setting is stored outside the view, so it is removed here and does not reach later
    // tests.
    UserDefaults::standard().remove(QStringLiteral("appTheme"));
}

} // namespace
} // namespace zelm::webview

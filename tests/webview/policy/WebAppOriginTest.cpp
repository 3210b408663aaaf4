// Origin test, request builders and query comparison of the web application.
#include "webview/policy/WebAppOrigin.h"

#include "StandInBackend.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <gtest/gtest.h>

namespace zelm::webview {
namespace {

// Base for the tests that need no special origin. It is const, so no test can change it for
// another.
const WebAppOrigin webApp(QStringLiteral("https://app.zelm.ai"));

// QUrl parses tolerantly by default, so texts such as "/messages" or "" still give an object, one
// without scheme and host, and reach the code under test instead of failing here.
QUrl originUrl(const char *text)
{
    return QUrl(QString::fromUtf8(text));
}

TEST(WebAppOriginTest, SameOriginComparesSchemeHostAndEffectivePort)
{
    struct Case {
        const char *url;
        bool same;
    };
    const Case cases[] = {
        {"https://app.zelm.ai/messages?x=1", true},
        {"https://app.zelm.ai:443/", true},            // explicit default port
        {"HTTPS://APP.Zelm.AI/Threads", true},         // case of scheme and host
        {"http://app.zelm.ai/", false},                // other scheme
        {"https://app.zelm.ai:8443/", false},          // other port
        {"https://app.zelm.ai.evil.example/", false},  // host suffix
        {"https://evilapp.zelm.ai/", false},           // host prefix
        {"https://zelm.ai/", false},
        {"about:blank", false},
        {"data:text/html,hi", false},
        {"/messages", false},                          // no scheme, no host
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(webApp.sameOriginAsWebApp(originUrl(c.url)), c.same) << c.url;
}

TEST(WebAppOriginTest, BaseWithPortOrWithoutHostNeverMatchesOtherwise)
{
    // The base names port 8080. A URL without a port means 80 for http, so both the bare form and
    // the explicit :80 differ from the base, while the case of the host does not matter.
    const WebAppOrigin dev(QStringLiteral("http://localhost:8080"));
    EXPECT_TRUE(dev.sameOriginAsWebApp(originUrl("http://LOCALHOST:8080/x")));
    EXPECT_FALSE(dev.sameOriginAsWebApp(originUrl("http://localhost/x")));
    EXPECT_FALSE(dev.sameOriginAsWebApp(originUrl("http://localhost:80/x")));

    // A base without scheme and host matches nothing, not even its own text: two absent hosts must
    // not count as the same origin.
    const WebAppOrigin broken(QStringLiteral("not a url"));
    EXPECT_FALSE(broken.sameOriginAsWebApp(originUrl("not a url")));
    EXPECT_FALSE(broken.isInternalURL(originUrl("https://app.zelm.ai/")));
}

TEST(WebAppOriginTest, WebAppOriginIsLocationOriginForm)
{
    struct Case {
        const char *base;
        std::optional<QString> origin;
    };
    // A port is dropped only when it is the default of its own scheme: 443 vanishes from https and
    // 80 from http, but https with port 80 keeps it. A base that yields no scheme and host gives
    // nullopt, not an empty string, so callers can tell that there is no origin.
    const Case cases[] = {
        {"https://app.zelm.ai", QStringLiteral("https://app.zelm.ai")},
        {"HTTPS://App.Zelm.AI:443", QStringLiteral("https://app.zelm.ai")},
        {"http://localhost:8080", QStringLiteral("http://localhost:8080")},
        {"http://localhost:80", QStringLiteral("http://localhost")},
        {"https://app.zelm.ai:80", QStringLiteral("https://app.zelm.ai:80")},
        {"not a url", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WebAppOrigin(QString::fromUtf8(c.base)).webAppOrigin(), c.origin) << c.base;
}

// The configured address is not spelled out here. The test checks relations that hold for
// whichever origin is built in, so a different configuration does not break it.
TEST(WebAppOriginTest, BuildOriginIsTheConfiguredWebOriginWithoutTrailingSlash)
{
    const WebAppOrigin &built = WebAppOrigin::build();
    EXPECT_FALSE(built.webAppBaseURL().endsWith(u'/'));
    // The origin must exist before the rest means anything; a malformed base would give nullopt
    // here and end the test.
    ASSERT_TRUE(built.webAppOrigin());
    const std::optional<QUrl> messages = built.urlForPath(QStringLiteral("/messages?x=1"));
    ASSERT_TRUE(messages);
    EXPECT_TRUE(built.sameOriginAsWebApp(*messages));
    // path() leaves the query out, so this shows that "?x=1" was parsed as a query and not escaped
    // into the path.
    EXPECT_EQ(messages->path(), QStringLiteral("/messages"));
}

TEST(WebAppOriginTest, AppendWebViewParamAddsTheMarkerOnce)
{
    struct Case {
        const char *in;
        const char *out;
    };
    // An existing marker is left alone whatever its value, even without one, but its name is
    // case-sensitive, so "iswebview" does not count. The marker goes before the fragment. In the
    // last row %26 and %3D must stay encoded: decoded, q would become "a&b=c" and split into two
    // items.
    const Case cases[] = {
        {"https://app.zelm.ai/messages?x=1", "https://app.zelm.ai/messages?x=1&isWebView=true"},
        {"https://app.zelm.ai/messages", "https://app.zelm.ai/messages?isWebView=true"},
        {"https://app.zelm.ai/messages?isWebView=false", "https://app.zelm.ai/messages?isWebView=false"},
        {"https://app.zelm.ai/m?isWebView", "https://app.zelm.ai/m?isWebView"},
        {"https://app.zelm.ai/m?iswebview=1", "https://app.zelm.ai/m?iswebview=1&isWebView=true"},
        {"https://app.zelm.ai/m?q=a%26b%3Dc#frag", "https://app.zelm.ai/m?q=a%26b%3Dc&isWebView=true#frag"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WebAppOrigin::appendWebViewParam(originUrl(c.in)).toString(QUrl::FullyEncoded), QString::fromUtf8(c.out))
            << c.in;
}

TEST(WebAppOriginTest, RequestsCarryMarkerAndBearerOnlyForTheWebApp)
{
    const std::optional<QString> token = QStringLiteral("tok-123");
    struct Case {
        const char *url;
        bool reload;
        std::optional<QString> token;
        const char *target;
        const char *authorization; // empty: none
    };
    // The marker depends on the origin and on the kind of request, the bearer on the origin and on
    // having a token. A reload of the web app keeps the token but not the marker. Another host
    // gets neither, and nor does the same host over plain http, so the token does not leave the
    // origin.
    const Case cases[] = {
        {"https://app.zelm.ai/messages", false, token, "https://app.zelm.ai/messages?isWebView=true",
         "Bearer tok-123"},
        {"https://app.zelm.ai/messages", true, token, "https://app.zelm.ai/messages", "Bearer tok-123"},
        {"https://app.zelm.ai/messages", false, std::nullopt, "https://app.zelm.ai/messages?isWebView=true", ""},
        {"https://other.example/file", false, token, "https://other.example/file", ""},
        {"https://other.example/file", true, token, "https://other.example/file", ""},
        {"http://app.zelm.ai/messages", false, token, "http://app.zelm.ai/messages", ""},
    };
    for (const Case &c : cases) {
        const QNetworkRequest request =
            c.reload ? webApp.authenticatedReloadRequest(originUrl(c.url), c.token) : webApp.authenticatedRequest(originUrl(c.url), c.token);
        EXPECT_EQ(request.url().toString(QUrl::FullyEncoded), QString::fromUtf8(c.target)) << c.url;
        EXPECT_EQ(request.rawHeader("Authorization"), QByteArray(c.authorization)) << c.url;
        // rawHeader() returns an empty array both for a missing header and for an empty one, so
        // this second check is what proves that no header was set.
        EXPECT_EQ(request.hasRawHeader("Authorization"), *c.authorization != '\0') << c.url;
        // Milliseconds, that is one minute, and expected for foreign URLs as well as for the web
        // app.
        EXPECT_EQ(request.transferTimeout(), 60'000);
    }
}

TEST(WebAppOriginTest, ComparableQueriesIgnoreOnlyTheMarker)
{
    struct Case {
        const char *a;
        const char *b;
        bool same;
    };
    // The marker is removed wherever it stands, also when it occurs twice with different values.
    // What is left is compared as an ordered list of decoded names and values, so %20 equals a
    // space, but swapped items differ.
    const Case cases[] = {
        {"https://app.zelm.ai/m?x=1&isWebView=true", "https://app.zelm.ai/m?x=1", true},
        {"https://app.zelm.ai/m?isWebView=true&x=1&isWebView=false", "https://app.zelm.ai/m?x=1", true},
        {"https://app.zelm.ai/m", "https://app.zelm.ai/m?isWebView=true", true},
        {"https://app.zelm.ai/m?x=1&y=2", "https://app.zelm.ai/m?y=2&x=1", false}, // order matters
        {"https://app.zelm.ai/m?x", "https://app.zelm.ai/m?x=", false},            // no value vs empty
        {"https://app.zelm.ai/m?x=a%20b", "https://app.zelm.ai/m?x=a b", true},    // decoded values
        {"https://app.zelm.ai/m?x=1#a", "https://app.zelm.ai/m?x=1#b", true},      // fragment not compared
    };
    for (const Case &c : cases)
        EXPECT_EQ(WebAppOrigin::sameComparableQuery(originUrl(c.a), originUrl(c.b)), c.same) << c.a << " vs " << c.b;

    // An item without an equals sign has nullopt as its value, which is how "?x" stays different
    // from "?x=".
    const QList<QueryItem> items = WebAppOrigin::comparableQueryItems(originUrl("https://h/p?a=1&isWebView=true&b"));
    const QList<QueryItem> expected{{QStringLiteral("a"), QStringLiteral("1")}, {QStringLiteral("b"), std::nullopt}};
    EXPECT_EQ(items, expected);
}

// The built request as a real HTTP client sends it, read by a real server on
// loopback.
TEST(WebAppOriginTest, LoopbackServerSeesMarkerAndBearer)
{
    standin::StandInBackend server;
    ASSERT_TRUE(server.listen());
    server.addRoute("GET", "/messages", [](const standin::HttpRequest &) {
        return standin::StandInHttpReply{200, {{"Content-Type", "text/html"}}, "<html></html>", false};
    });
    // The base comes from the running server, so its port is part of the origin; otherwise the
    // request would count as foreign and carry neither marker nor bearer.
    const WebAppOrigin local(server.deploymentUrl().toString(QUrl::FullyEncoded));
    QNetworkAccessManager network;
    // The order matters for the checks after the loop: the plain request is sent first and becomes
    // seen[0], the reload becomes seen[1].
    for (bool reload : {false, true}) {
        const QUrl target = *local.urlForPath(QStringLiteral("/messages?x=1"));
        const QNetworkRequest request = reload ? local.authenticatedReloadRequest(target, QStringLiteral("tok"))
                                               : local.authenticatedRequest(target, QStringLiteral("tok"));
        QNetworkReply *reply = network.get(request);
        // The signal is connected before the loop runs. The reply finishes from within event
        // processing, so its end cannot slip by between get() and exec().
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // The loop is also the timer's context object. When it goes out of scope the pending quit
        // goes with it and cannot reach the next round.
        QTimer::singleShot(10'000, &loop, &QEventLoop::quit); // guard only; the reply comes at once
        loop.exec();
        // After a timeout the loop has ended as well, so this is what tells a finished reply from
        // one that was given up.
        ASSERT_TRUE(reply->isFinished());
        EXPECT_EQ(reply->error(), QNetworkReply::NoError);
        reply->deleteLater();
    }
    const auto seen = server.routedRequests("/messages");
    // Stops here if a request is missing, because the lines below index both entries.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, QByteArray("/messages?x=1&isWebView=true"));
    EXPECT_EQ(seen[0].header("authorization"), QByteArray("Bearer tok"));
    EXPECT_EQ(seen[1].target, QByteArray("/messages?x=1"));
    EXPECT_EQ(seen[1].header("authorization"), QByteArray("Bearer tok"));
}

} // namespace
} // namespace zelm::webview

// The injected scripts and the escapers in a real Chromium page (Qt
// WebEngine, offscreen), served from a loopback server so the page has a real
// origin, cookies and local storage.
#include "OffscreenPage.h"
#include "webview/policy/InjectedScripts.h"
#include "webview/policy/ScriptEscaping.h"
#include "webview/policy/WebAppOrigin.h"

#include "StandInBackend.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zelm::webview {

using zelm::test::pumpUntil;

namespace {

// Stands in for the tab's "callNative" handler: the page's messages are kept
// in order for the test to read.
const QString bridgeShim = QStringLiteral(
    "window.__posted = [];\n"
    "window.webkit = { messageHandlers: { callNative: { postMessage: function (m) {\n"
    "  window.__posted.push(JSON.stringify(m));\n"
    "} } } };\n");

// The route handler reads html when a request arrives, so a test picks its page by changing that
// one string, which load() does before it navigates. The order inside a test matters: install()
// puts scripts into the page's collection, load() creates the document they run in, and only then
// do eval() and posted() have something to read.
class PageScriptsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body but still run TearDown(), where
        // resetting a page that was never made does nothing.
        ASSERT_TRUE(server.listen());
        // The handler captures this and takes html afresh on each request, so a second load serves
        // whatever the string holds by then.
        server.addRoute("GET", "/page", [this](const standin::HttpRequest &) {
            standin::StandInHttpReply reply;
            // The charset has to match the toUtf8() below, or non-ASCII text in the body could be
            // decoded as something else.
            reply.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
            reply.body = html.toUtf8();
            return reply;
        });
        page = std::make_unique<QWebEnginePage>(&profile);
    }

    // A page has to be gone before the profile it was built on, so it is dropped here rather than
    // left to the order of the members.
    void TearDown() override { page.reset(); }

    // Built from the server's own address, port included, so it names the same origin that load()
    // navigates to.
    WebAppOrigin origin() const { return WebAppOrigin(server.deploymentUrl().toString(QUrl::FullyEncoded)); }

    // Call this before load(): scripts in the collection take effect in documents created
    // afterwards. They stay in the collection, so every later load in the same test runs them
    // again.
    void install(const QList<UserScript> &scripts)
    {
        QWebEngineScript bridge;
        bridge.setName(QStringLiteral("bridge"));
        bridge.setSourceCode(bridgeShim);
        // The shim has to be in place at document creation, because scripts that start there may
        // already post to callNative. It also runs anew in each document, which empties
        // window.__posted on every load.
        bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
        // The main world shares its window object with the page's own code. In an isolated world
        // the page would not see window.webkit.
        bridge.setWorldId(QWebEngineScript::MainWorld);
        bridge.setRunsOnSubFrames(false);
        page->scripts().insert(bridge);
        for (const UserScript &script : scripts) {
            QWebEngineScript s;
            s.setName(script.name);
            s.setSourceCode(script.source);
            // DocumentStart becomes DocumentCreation, before the page's own scripts run; any other
            // value becomes DocumentReady, when the DOM has been parsed.
            s.setInjectionPoint(script.injection == InjectionPoint::DocumentStart ? QWebEngineScript::DocumentCreation
                                                                                 : QWebEngineScript::DocumentReady);
            s.setWorldId(QWebEngineScript::MainWorld);
            s.setRunsOnSubFrames(false);
            page->scripts().insert(s);
        }
    }

    bool load(const QString &body)
    {
        // The body must be stored before the navigation starts, since the route handler reads it.
        // The path is fixed, so all loads of one test share an origin, and with it cookies and
        // local storage.
        html = body;
        return test::loadAndWait(*page, server.deploymentUrl().resolved(QUrl(QStringLiteral("/page"))));
    }

    QVariant eval(const QString &script)
    {
        // This method returns a value, so it cannot use ASSERT. When no result comes, the test is
        // marked as failed and an invalid QVariant goes back, which callers read as an empty
        // string, false or 0.
        const std::optional<QVariant> result = test::evaluateAndWait(*page, script);
        EXPECT_TRUE(result.has_value()) << script.toStdString();
        return result.value_or(QVariant());
    }

    QList<QJsonObject> posted()
    {
        // The shim stored each message as JSON text, so every item is parsed again here. Nothing
        // is removed: the list covers all messages since the current document was created, and a
        // second call returns the earlier ones too.
        QList<QJsonObject> out;
        for (const QVariant &item : eval(QStringLiteral("window.__posted")).toList())
            out.append(QJsonDocument::fromJson(item.toString().toUtf8()).object());
        return out;
    }

    standin::StandInBackend server;
    // Each test builds its own in-memory profile, so cookies and local storage written by one test
    // do not reach the next.
    QWebEngineProfile profile; // off the record
    // Declared after the profile, so it would be destroyed first even without TearDown().
    std::unique_ptr<QWebEnginePage> page;
    QString html = QStringLiteral("<!doctype html><html><head></head><body></body></html>");
};

// Takes raw UTF-16 code units and does not check surrogate pairs, so it can build strings with
// lone surrogates that cannot be written as ordinary characters in a literal.
QString units(std::initializer_list<char16_t> list)
{
    QString s;
    for (char16_t u : list)
        s += QChar(u);
    return s;
}

QList<QString> hostileValues()
{
    // Each value aims at a different way out of a literal: quotes and backslashes, line ends
    // including U+2028 and U+2029, a closing script tag with a comment opener, and code that would
    // follow a closed quote. An escape that fails on the latter sets window.pwned, which the tests
    // look for. The last value holds surrogates in an order that forms no valid pair, so every
    // unit must survive by itself.
    return {
        QString(),
        QStringLiteral("it's \"quoted\" \\ back"),
        QStringLiteral("line\nbreak\r\n") + units({0x2028, 0x2029, 0x0, 0x1b, 0x7f, 0xFEFF}),
        QStringLiteral("</script><script>window.pwned = 1</script><!--"),
        QStringLiteral("'); window.pwned = 1; ('"),
        QStringLiteral("\"); window.pwned = 1; (\""),
        QStringLiteral("caf\u00e9 \U0001F600"),
        units({0xD800, u'a', 0xDC00, 0xDC00, 0xD800}),
    };
}

// The code units of a value, as a script array, so the comparison happens in
// the page on exact UTF-16 values.
QString unitArray(const QString &value)
{
    // The text "it" becomes [105,116] and an empty value becomes [], for which
    // String.fromCharCode.apply gives an empty string. Only digits, commas and brackets reach the
    // script, so the expected value does not depend on the escapers under test.
    QStringList parts;
    for (QChar c : value)
        parts << QString::number(c.unicode());
    return u'[' + parts.join(u',') + u']';
}

TEST_F(PageScriptsTest, EscapedValuesRoundTripInChromium)
{
    ASSERT_TRUE(load(html));
    for (const QString &value : hostileValues()) {
        // The value arrives by three routes: a as a complete literal, b as escaped text between
        // single quotes, c as a literal wrapped in a second literal and read by JSON.parse. Route
        // c passes only if the inner literal is valid JSON, which knows fewer escapes than
        // JavaScript. The arg() overload with several arguments fills all places in one pass, so a
        // percent sign and digit inside a value would not be taken for a placeholder.
        const QString check = QStringLiteral(
                                  "(function () {\n"
                                  "  var want = String.fromCharCode.apply(null, %1);\n"
                                  "  var a = %2;\n"
                                  "  var b = '%3';\n"
                                  "  var c = JSON.parse(%4);\n"
                                  "  return [a === want, b === want, c === want, window.pwned === undefined];\n"
                                  "})()")
                                  .arg(unitArray(value), jsStringLiteral(value), jsStringEscaped(value),
                                       jsStringLiteral(jsStringLiteral(value)));
        const QVariantList result = eval(check).toList();
        // The fourth element is true only while window.pwned is undefined, so text that ran as
        // code fails the test even if the comparisons hold.
        EXPECT_EQ(result, (QVariantList{true, true, true, true})) << value.toUtf8().toStdString();
    }
}

// A literal written into an inline <script> element cannot close the element.
TEST_F(PageScriptsTest, LiteralInsideAnInlineScriptElement)
{
    // Here the HTML parser reads the literals before the script engine does. All values share one
    // array, so a single literal that ends the element or breaks the syntax leaves window.values
    // unset.
    QStringList lines;
    const QList<QString> values = hostileValues();
    for (const QString &value : values)
        lines << jsStringLiteral(value);
    ASSERT_TRUE(load(QStringLiteral("<!doctype html><html><head><script>window.values = [%1];</script></head>"
                                    "<body><p id=\"after\">after</p></body></html>")
                         .arg(lines.join(QStringLiteral(", ")))));
    EXPECT_TRUE(eval(QStringLiteral("window.pwned === undefined")).toBool());
    EXPECT_EQ(eval(QStringLiteral("window.values.length")).toInt(), values.size());
    // Finding the paragraph shows that the parser left the script element where intended. An
    // unescaped comment opener followed by a script tag could make it swallow the rest of the
    // page.
    EXPECT_EQ(eval(QStringLiteral("document.getElementById('after').textContent")).toString(), QStringLiteral("after"));
    // Chaining arg() is fine here, because the first call inserts only an index and the second
    // only a list of numbers.
    for (qsizetype i = 0; i < values.size(); ++i)
        EXPECT_TRUE(eval(QStringLiteral("window.values[%1] === String.fromCharCode.apply(null, %2)")
                             .arg(i)
                             .arg(unitArray(values[i])))
                        .toBool())
            << i;
}

TEST_F(PageScriptsTest, DesktopTabGetsFlagsTokenThemeAndNoScrolling)
{
    // The theme mixes both quote kinds, a backslash, a newline and U+2028, so it must survive
    // escaping in local storage as well as in the cookie.
    const QString theme = QStringLiteral("da'rk\"\\\n") + units({0x2028});
    const QString token = QStringLiteral("eyJhbGciOi.J9'\"\\x");
    InjectedScriptInputs inputs;
    inputs.usesDesktopShell = true;
    inputs.dictationAvailable = false;
    inputs.foregroundSessionScript = QStringLiteral("window.__zelmNativeForegroundSessionId = \"fg-1\";");
    inputs.theme = theme;
    inputs.sessionToken = token;
    // The token is tied to the origin that serves the page, the matching half of the check; the
    // next test covers an origin that differs.
    inputs.webAppOrigin = origin().webAppOrigin();
    ASSERT_TRUE(inputs.webAppOrigin);
    install(userScripts(inputs));
    ASSERT_TRUE(load(QStringLiteral("<!doctype html><html><head></head><body><h1>Zelm Assistant</h1></body></html>")));

    EXPECT_EQ(eval(QStringLiteral("window.__zelmNativeSessionToken")).toString(), token);
    EXPECT_EQ(eval(QStringLiteral("localStorage.getItem('theme')")).toString(), theme);
    // The cookie name with its equals sign is 14 characters long, so substring(14) leaves the
    // value alone. If the cookie is missing, the empty string parses to an empty object and the
    // comparison fails without a script error.
    const QString cookie = eval(QStringLiteral(
        "(document.cookie.split('; ').find(c => c.startsWith('zelm_ui_prefs=')) || '').substring(14)")).toString();
    EXPECT_EQ(QJsonDocument::fromJson(QUrl::fromPercentEncoding(cookie.toUtf8()).toUtf8()).object(),
              (QJsonObject{{"theme", theme}}));
    EXPECT_EQ(eval(QStringLiteral("window.__zelmNativeForegroundSessionId")).toString(), QStringLiteral("fg-1"));
    EXPECT_TRUE(eval(QStringLiteral("window.__zelmDesktopShell && window.__zelmDesktopSearch && "
                                    "window.__zelmDesktopVoice && window.__zelmDesktopVoiceCardPresence && "
                                    "window.__zelmDesktopContinuity && window.__zelmIsWebView"))
                    .toBool());
    EXPECT_TRUE(eval(QStringLiteral("document.documentElement.getAttribute('data-zelm-desktop-glass') === ''")).toBool());
    // Comparing with false by === tells a capability that is reported as off from one that is not
    // there at all.
    EXPECT_TRUE(eval(QStringLiteral("Object.isFrozen(window.__zelmDesktopCapabilities) && "
                                    "window.__zelmDesktopCapabilities.dictation === false")).toBool());
    const QString startupId = eval(QStringLiteral("window.__zelmDesktopStartupDocumentID")).toString();
    EXPECT_EQ(startupId.size(), 36);
    EXPECT_NE(startupId, eval(QStringLiteral("window.__zelmDesktopContinuityDocumentID")).toString());
    // The test page has no styles of its own, so a computed value of hidden must come from the
    // injected scripts.
    EXPECT_EQ(eval(QStringLiteral("getComputedStyle(document.body).overflow")).toString(), QStringLiteral("hidden"));
    // The generic heading alone is never reported.
    EXPECT_TRUE(posted().isEmpty());

    // A reload is a new document: new ids, the stored theme left alone.
    eval(QStringLiteral("localStorage.setItem('theme', 'light')"));
    // The installed scripts run again in the new document, with the same theme as input, so they
    // have the chance to overwrite the stored value.
    ASSERT_TRUE(load(html));
    EXPECT_NE(eval(QStringLiteral("window.__zelmDesktopStartupDocumentID")).toString(), startupId);
    EXPECT_EQ(eval(QStringLiteral("localStorage.getItem('theme')")).toString(), QStringLiteral("light"));
}

TEST_F(PageScriptsTest, PlainTabOfAnotherOriginGetsNoTokenAndNoShellFlags)
{
    InjectedScriptInputs inputs;
    inputs.sessionToken = QStringLiteral("tok");
    // An origin is scheme, host and port together, so a matching host is not enough to receive the
    // token.
    inputs.webAppOrigin = QStringLiteral("http://127.0.0.1:1"); // same host, other port
    install(userScripts(inputs));
    ASSERT_TRUE(load(html));
    EXPECT_TRUE(eval(QStringLiteral("window.__zelmNativeSessionToken === undefined")).toBool());
    EXPECT_TRUE(eval(QStringLiteral("window.__zelmDesktopShell === undefined && "
                                    "window.__zelmDesktopContinuity === undefined && "
                                    "!document.documentElement.hasAttribute('data-zelm-desktop-glass')"))
                    .toBool());
    // This flag is expected in a plain tab too. It also shows that the scripts ran, so the missing
    // values above are not just the result of nothing being injected.
    EXPECT_TRUE(eval(QStringLiteral("window.__zelmIsWebView === true")).toBool());
}

TEST_F(PageScriptsTest, TitleObserverReportsBreadcrumbsAndHeadingsOnce)
{
    install(userScripts({}));
    ASSERT_TRUE(load(QStringLiteral("<!doctype html><html><head></head><body><main id=\"m\"></main></body></html>")));
    // Rereads the whole message log on each call, so the counts awaited below are running totals:
    // 1, then 2, then 3.
    auto titles = [&] {
        QStringList out;
        for (const QJsonObject &m : posted()) {
            if (m.value(QStringLiteral("action")) == QStringLiteral("updateTitle"))
                out << m.value(QStringLiteral("title")).toString();
        }
        return out;
    };
    eval(QStringLiteral("document.getElementById('m').innerHTML = '<h1>  Weekly notes </h1>'"));
    // The report may come after the script that changed the page has returned, so the event loop
    // is run until it is there.
    ASSERT_TRUE(pumpUntil([&] { return titles().size() == 1; }));
    EXPECT_EQ(titles(), QStringList{QStringLiteral("Weekly notes")});

    eval(QStringLiteral("document.getElementById('m').innerHTML = "
                        "'<div><nav aria-label=\"breadcrumb\"><ol><li>Projects</li><li>Zelm Assistant</li></ol></nav></div>'"));
    ASSERT_TRUE(pumpUntil([&] { return titles().size() == 2; }));
    EXPECT_EQ(titles().last(), QStringLiteral("Zelm Assistant")); // allowed with breadcrumbs

    // The same title again is not reposted; a text change of the crumb is.
    eval(QStringLiteral("document.querySelector('nav li:last-child').textContent = 'Zelm Assistant'"));
    // Writing to the text node's data changes it in place, while setting textContent above
    // replaces the node. The observer has to notice both kinds of change.
    eval(QStringLiteral("document.querySelector('nav li:last-child').firstChild.data = 'Alpha'"));
    ASSERT_TRUE(pumpUntil([&] { return titles().size() == 3; }));
    // The count alone would also reach 3 if the repeated title had been posted, so the full list
    // is compared.
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("Weekly notes"), QStringLiteral("Zelm Assistant"),
                                     QStringLiteral("Alpha")}));
}

TEST_F(PageScriptsTest, NotificationShimAndShortcutPostToTheBridge)
{
    install(userScripts({}));
    ASSERT_TRUE(load(html));
    // The trailing 0 makes the script's result a plain number instead of the Notification object.
    eval(QStringLiteral("new Notification('Done', { body: 'Ready', data: { sessionId: 's-1' } }); 0"));
    EXPECT_EQ(eval(QStringLiteral("Notification.permission")).toString(), QStringLiteral("granted"));
    EXPECT_EQ(eval(QStringLiteral("Notification.maxActions")).toInt(), 2); // Chromium's own value, or 2 without one
    eval(QStringLiteral("window.bodySaw = 0; document.body.addEventListener('keydown', () => window.bodySaw++);"));
    // dispatchEvent returns false only if a handler cancelled the event, which requires cancelable
    // to be true. The listener on the body counts the keys that still reach it.
    const QVariant notCancelled = eval(QStringLiteral(
        "document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true, "
        "cancelable: true }))"));
    EXPECT_FALSE(notCancelled.toBool());
    eval(QStringLiteral("document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'j', ctrlKey: true, "
                        "bubbles: true }))"));
    EXPECT_EQ(eval(QStringLiteral("window.bodySaw")).toInt(), 1); // only the other key got through
    const QList<QJsonObject> messages = posted();
    // Two messages in all: the notification and Ctrl+K. Ctrl+J must post nothing.
    ASSERT_EQ(messages.size(), 2);
    // No tag was given, so it arrives as an empty string, and sessionId is taken out of the
    // notification's data object.
    EXPECT_EQ(messages[0], (QJsonObject{{"action", "sendNotification"}, {"title", "Done"}, {"body", "Ready"},
                                         {"tag", ""}, {"sessionId", "s-1"}}));
    EXPECT_EQ(messages[1], (QJsonObject{{"action", "openSpotlight"}}));
}

} // namespace
} // namespace zelm::webview

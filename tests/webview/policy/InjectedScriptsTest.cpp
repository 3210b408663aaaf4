// The injected scripts run in a real JavaScript engine against a small
// stand-in of the page's globals (window, document, localStorage, cookies,
// location, the "callNative" handler).
#include "webview/policy/InjectedScripts.h"
#include "webview/policy/PageEventScripts.h"
#include "webview/policy/ScriptEscaping.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace zelm::webview {
namespace {

const char *pagePrelude = R"JS(
var window = this;
var posted = [];
window.webkit = { messageHandlers: { callNative: { postMessage: function (m) {
  posted.push(JSON.stringify(m));
} } } };
var storage = {};
var localStorage = {
  getItem: function (k) { return Object.prototype.hasOwnProperty.call(storage, k) ? storage[k] : null; },
  setItem: function (k, v) { storage[k] = String(v); }
};
var cookieJar = '';
var cookieWrites = [];
var listeners = [];
var dispatched = [];
var attributes = {};
var uuidCount = 0;
var crypto = { randomUUID: function () { uuidCount++; return 'uuid-' + uuidCount; } };
var CustomEvent = function (type, init) { this.type = type; this.detail = init ? init.detail : undefined; };
var document = {
  get cookie() { return cookieJar; },
  set cookie(v) { cookieWrites.push(v); },
  documentElement: {
    setAttribute: function (k, v) { attributes[k] = v; },
    dataset: {},
    classes: {},
    classList: { toggle: function (c, on) { document.documentElement.classes[c] = on; } }
  },
  addEventListener: function (type, fn, options) { listeners.push({ type: type, fn: fn, options: options }); },
  dispatchEvent: function (e) { dispatched.push(e); return true; }
};
var location = { origin: 'https://app.zelm.ai' };
)JS";

class InjectedScriptsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QJSValue prelude = engine.evaluate(QString::fromUtf8(pagePrelude));
        ASSERT_FALSE(prelude.isError()) << prelude.toString().toStdString();
    }

    QJSValue run(const QString &script)
    {
        const QJSValue value = engine.evaluate(script);
        EXPECT_FALSE(value.isError()) << value.toString().toStdString() << "\n" << script.toStdString();
        return value;
    }

    QJSValue js(const char *expression) { return run(QString::fromUtf8(expression)); }

    QList<QJsonObject> posted()
    {
        QList<QJsonObject> out;
        const int n = js("posted.length").toInt();
        for (int i = 0; i < n; ++i)
            out.append(QJsonDocument::fromJson(js("posted").property(quint32(i)).toString().toUtf8()).object());
        return out;
    }

    // The "zelm_ui_prefs" object the last cookie write carried, with the
    // write's attributes checked.
    QJsonObject lastPrefsCookie()
    {
        const int n = js("cookieWrites.length").toInt();
        if (n == 0) {
            ADD_FAILURE() << "no cookie written";
            return {};
        }
        const QString write = js("cookieWrites").property(quint32(n - 1)).toString();
        const QString prefix = QStringLiteral("zelm_ui_prefs=");
        const QString suffix = QStringLiteral("; path=/; max-age=31536000; SameSite=Lax");
        EXPECT_TRUE(write.startsWith(prefix)) << write.toStdString();
        EXPECT_TRUE(write.endsWith(suffix)) << write.toStdString();
        const QString encoded = write.mid(prefix.size(), write.size() - prefix.size() - suffix.size());
        EXPECT_FALSE(encoded.contains(u';')) << write.toStdString();
        engine.globalObject().setProperty(QStringLiteral("encodedPrefs"), encoded);
        return QJsonDocument::fromJson(js("decodeURIComponent(encodedPrefs)").toString().toUtf8()).object();
    }

    QJSEngine engine;
};

const QString hostileTheme = QStringLiteral("x'); window.pwned = 1; (\"\\\n\u2028</script>");

TEST(UserAgentTest, ApplicationNameTokens)
{
    struct Case {
        QString version, build;
        bool shell;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("1.4.2"), QStringLiteral("311"), false, QStringLiteral("ZelmAssistantMac/1.4.2 (build 311) NavAuth/1")},
        {QStringLiteral("1.4.2"), QStringLiteral("311"), true,
         QStringLiteral("ZelmAssistantMac/1.4.2 (build 311) NavAuth/1 ZelmDesktopShell/1")},
        {QString(), QString(), false, QStringLiteral("ZelmAssistantMac/0.0 (build 0) NavAuth/1")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(userAgentApplicationName(c.version, c.build, c.shell), c.expected);
}

TEST(UserScriptsTest, OrderInjectionAndConditions)
{
    struct Case {
        InjectedScriptInputs inputs;
        QStringList names;
    };
    InjectedScriptInputs plain;
    InjectedScriptInputs shellWithToken;
    shellWithToken.usesDesktopShell = true;
    shellWithToken.sessionToken = QStringLiteral("tok");
    shellWithToken.webAppOrigin = QStringLiteral("https://app.zelm.ai");
    InjectedScriptInputs tokenWithoutOrigin;
    tokenWithoutOrigin.sessionToken = QStringLiteral("tok");
    const Case cases[] = {
        {plain,
         {"capabilities", "foreground-session", "title-observer", "notification-shim", "theme-seed",
          "quick-launch-shortcut", "no-document-scroll"}},
        {shellWithToken,
         {"capabilities", "desktop-shell", "continuity", "foreground-session", "title-observer", "notification-shim",
          "theme-seed", "session-token", "quick-launch-shortcut", "no-document-scroll"}},
        {tokenWithoutOrigin,
         {"capabilities", "foreground-session", "title-observer", "notification-shim", "theme-seed",
          "quick-launch-shortcut", "no-document-scroll"}},
    };
    for (const Case &c : cases) {
        QStringList names;
        for (const UserScript &script : userScripts(c.inputs)) {
            names << script.name;
            const bool atEnd = script.name == u"title-observer" || script.name == u"no-document-scroll";
            EXPECT_EQ(script.injection, atEnd ? InjectionPoint::DocumentEnd : InjectionPoint::DocumentStart)
                << script.name.toStdString();
        }
        EXPECT_EQ(names, c.names);
    }
}

// Every script text compiles in a real engine (the DOM-heavy ones are run in
// a real page by the tab's own tests).
TEST_F(InjectedScriptsTest, EveryScriptCompiles)
{
    InjectedScriptInputs inputs;
    inputs.usesDesktopShell = true;
    inputs.theme = hostileTheme;
    inputs.sessionToken = hostileTheme;
    inputs.webAppOrigin = QStringLiteral("https://app.zelm.ai");
    inputs.foregroundSessionScript = QStringLiteral("window.__zelmNativeForegroundSessionId = \"s\";");
    QStringList sources;
    for (const UserScript &script : userScripts(inputs))
        sources << script.source;
    sources << openSearchScript(hostileTheme) << setUiPrefScript(hostileTheme, true) << applyThemeScript(hostileTheme, true);
    for (const QString &source : sources) {
        engine.globalObject().setProperty(QStringLiteral("source"), source);
        run(QStringLiteral("new Function(source)"));
    }
}

TEST_F(InjectedScriptsTest, CapabilitiesAreFrozen)
{
    for (bool dictation : {false, true}) {
        run(capabilitiesScript(dictation));
        js("window.__zelmDesktopCapabilities.dictation = 'changed'; window.__zelmDesktopCapabilities.extra = 1;");
        EXPECT_TRUE(js("Object.isFrozen(window.__zelmDesktopCapabilities)").toBool());
        EXPECT_EQ(js("window.__zelmDesktopCapabilities.dictation").toBool(), dictation);
        EXPECT_TRUE(js("window.__zelmDesktopCapabilities.fetchAppLogs === true").toBool());
        EXPECT_TRUE(js("window.__zelmDesktopCapabilities.downloadFile === true").toBool());
        EXPECT_TRUE(js("window.__zelmDesktopCapabilities.extra === undefined").toBool());
        EXPECT_TRUE(js("window.__zelmIsWebView === true").toBool());
    }
}

TEST_F(InjectedScriptsTest, DesktopShellFlagsAndFreshIdsPerDocument)
{
    run(desktopShellScript());
    run(continuityScript());
    for (const char *flag : {"__zelmDesktopShell", "__zelmDesktopSearch", "__zelmDesktopVoice",
                             "__zelmDesktopVoiceCardPresence", "__zelmDesktopContinuity"})
        EXPECT_TRUE(run(QStringLiteral("window.%1 === true").arg(QString::fromUtf8(flag))).toBool()) << flag;
    EXPECT_EQ(js("window.__zelmDesktopStartupDocumentID").toString(), QStringLiteral("uuid-1"));
    EXPECT_EQ(js("window.__zelmDesktopContinuityDocumentID").toString(), QStringLiteral("uuid-2"));
    EXPECT_TRUE(js("attributes['data-zelm-desktop-glass'] === ''").toBool());
    // Set again once the document element certainly exists.
    EXPECT_TRUE(js("listeners.length === 1 && listeners[0].type === 'DOMContentLoaded' && listeners[0].options.once")
                    .toBool());
    js("delete attributes['data-zelm-desktop-glass']; listeners[0].fn();");
    EXPECT_TRUE(js("attributes['data-zelm-desktop-glass'] === ''").toBool());
}

TEST_F(InjectedScriptsTest, NotificationShimPostsAndGrants)
{
    js("window.Notification = { maxActions: 3 };");
    run(notificationShimScript());
    js("new Notification('Done', { body: 'Your summary is ready', data: { sessionId: 's-1' } });"
       "new Notification('Bare');"
       "new Notification('Full', { tag: 't', data: { sessionId: '', destinationPath: '/threads/1' } });");
    const QList<QJsonObject> messages = posted();
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[0], (QJsonObject{{"action", "sendNotification"}, {"title", "Done"},
                                         {"body", "Your summary is ready"}, {"tag", ""}, {"sessionId", "s-1"}}));
    EXPECT_EQ(messages[1], (QJsonObject{{"action", "sendNotification"}, {"title", "Bare"}, {"body", ""}, {"tag", ""}}));
    EXPECT_EQ(messages[2], (QJsonObject{{"action", "sendNotification"}, {"title", "Full"}, {"body", ""}, {"tag", "t"},
                                         {"destinationPath", "/threads/1"}}));
    EXPECT_EQ(js("Notification.permission").toString(), QStringLiteral("granted"));
    EXPECT_EQ(js("Notification.maxActions").toInt(), 3);
    js("var answered = []; var resolved = null;"
       "Notification.requestPermission(function (p) { answered.push(p); })"
       "  .then(function (p) { resolved = p; });");
    EXPECT_EQ(js("answered.join()").toString(), QStringLiteral("granted"));
    QCoreApplication::processEvents(); // promise reactions
    EXPECT_EQ(js("resolved").toString(), QStringLiteral("granted"));
}

TEST_F(InjectedScriptsTest, NotificationShimWithoutAnOriginalHasTwoActions)
{
    run(notificationShimScript());
    EXPECT_EQ(js("Notification.maxActions").toInt(), 2);
}

TEST_F(InjectedScriptsTest, ThemeSeedWritesStorageAndMergesCookie)
{
    js("cookieJar = 'a=1; zelm_ui_prefs=' + encodeURIComponent(JSON.stringify({ sidebar: 'collapsed', theme: 'light' }))"
       " + '; b=2';");
    run(themeSeedScript(hostileTheme));
    EXPECT_TRUE(js("window.pwned === undefined").toBool());
    EXPECT_EQ(js("storage.theme").toString(), hostileTheme);
    EXPECT_EQ(lastPrefsCookie(), (QJsonObject{{"sidebar", "collapsed"}, {"theme", hostileTheme}}));
}

TEST_F(InjectedScriptsTest, ThemeSeedLeavesAStoredThemeAndItsCookieAlone)
{
    js("storage.theme = 'dark'; cookieJar = 'zelm_ui_prefs=%7B%22theme%22%3A%22dark%22%7D';");
    run(themeSeedScript(QStringLiteral("light")));
    EXPECT_EQ(js("storage.theme").toString(), QStringLiteral("dark"));
    EXPECT_EQ(js("cookieWrites.length").toInt(), 0);
}

TEST_F(InjectedScriptsTest, CookieMergeStartsOverFromBadCookies)
{
    const char *jars[] = {
        "zelm_ui_prefs=%7Bnot-json",          // malformed JSON
        "zelm_ui_prefs=%E0%A4%A",             // malformed URI encoding
        "zelm_ui_prefs=%5B1%2C2%5D",          // an array
        "zelm_ui_prefs=%22text%22",           // a string
        "zelm_ui_prefs=null",
        "other_zelm_ui_prefs=%7B%22x%22%3A1%7D", // only a cookie whose name ends the same
        "",
    };
    for (const char *jar : jars) {
        engine.globalObject().setProperty(QStringLiteral("nextJar"), QString::fromUtf8(jar));
        js("cookieJar = nextJar; cookieWrites = [];");
        run(themeCookieMergeJS(QStringLiteral("dark")));
        EXPECT_EQ(lastPrefsCookie(), (QJsonObject{{"theme", "dark"}})) << jar;
    }
}

TEST_F(InjectedScriptsTest, SessionTokenOnlyForTheWebAppOrigin)
{
    const QString token = QStringLiteral("eyJ.tok'\"\\\u2028en");
    struct Case {
        const char *origin;
        bool gets;
    };
    const Case cases[] = {
        {"https://app.zelm.ai", true},
        {"https://app.zelm.ai:8443", false},
        {"http://app.zelm.ai", false},
        {"https://evil.example", false},
        {"null", false},
    };
    for (const Case &c : cases) {
        engine.globalObject().setProperty(QStringLiteral("nextOrigin"), QString::fromUtf8(c.origin));
        js("delete window.__zelmNativeSessionToken; location.origin = nextOrigin;");
        run(sessionTokenScript(token, QStringLiteral("https://app.zelm.ai")));
        const QJSValue seen = js("window.__zelmNativeSessionToken");
        EXPECT_EQ(seen.isUndefined(), !c.gets) << c.origin;
        if (c.gets) {
            EXPECT_EQ(seen.toString(), token);
        }
    }
    // An origin text that tries to break out stays a plain comparison.
    js("delete window.__zelmNativeSessionToken; location.origin = 'https://app.zelm.ai';");
    run(sessionTokenScript(token, QStringLiteral("x\" || true || \"")));
    EXPECT_TRUE(js("window.__zelmNativeSessionToken === undefined").toBool());
}

TEST_F(InjectedScriptsTest, QuickLaunchShortcut)
{
    run(quickLaunchShortcutScript());
    ASSERT_TRUE(js("listeners.length === 1 && listeners[0].type === 'keydown' && listeners[0].options === true").toBool());
    struct Case {
        const char *event;
        bool handled;
    };
    const Case cases[] = {
        {"{ metaKey: true, key: 'k' }", true},
        {"{ ctrlKey: true, key: 'k' }", true},
        {"{ ctrlKey: true, key: 'K' }", false},
        {"{ key: 'k' }", false},
        {"{ metaKey: true, key: 'j' }", false},
    };
    for (const Case &c : cases) {
        run(QStringLiteral("posted = []; var e = %1; e.prevented = false; e.stopped = false;"
                           "e.preventDefault = function () { e.prevented = true; };"
                           "e.stopPropagation = function () { e.stopped = true; };"
                           "listeners[0].fn(e);")
                .arg(QString::fromUtf8(c.event)));
        EXPECT_EQ(js("e.prevented && e.stopped").toBool(), c.handled) << c.event;
        EXPECT_EQ(posted().size(), c.handled ? 1 : 0) << c.event;
        if (c.handled) {
            EXPECT_EQ(posted().at(0), (QJsonObject{{"action", "openSpotlight"}}));
        }
    }
}

TEST_F(InjectedScriptsTest, PageEventsCarryNativeTextExactly)
{
    run(openSearchScript(hostileTheme));
    run(openSearchScript(QString()));
    run(setUiPrefScript(hostileTheme, true));
    EXPECT_TRUE(js("window.pwned === undefined").toBool());
    ASSERT_EQ(js("dispatched.length").toInt(), 3);
    EXPECT_EQ(js("dispatched[0].type").toString(), QStringLiteral("open-search"));
    EXPECT_EQ(js("dispatched[0].detail.query").toString(), hostileTheme);
    EXPECT_TRUE(js("dispatched[1].type === 'open-search' && dispatched[1].detail === undefined").toBool());
    EXPECT_EQ(js("dispatched[2].type").toString(), QStringLiteral("zelm:set-ui-pref"));
    EXPECT_EQ(js("dispatched[2].detail.key").toString(), hostileTheme);
    EXPECT_TRUE(js("dispatched[2].detail.value === true").toBool());
}

TEST_F(InjectedScriptsTest, ApplyThemeStoresMergesAndMarks)
{
    js("cookieJar = 'zelm_ui_prefs=' + encodeURIComponent(JSON.stringify({ sidebar: 'open' }));");
    run(applyThemeScript(hostileTheme, false));
    EXPECT_TRUE(js("window.pwned === undefined").toBool());
    EXPECT_EQ(js("storage.theme").toString(), hostileTheme);
    EXPECT_EQ(lastPrefsCookie(), (QJsonObject{{"sidebar", "open"}, {"theme", hostileTheme}}));
    EXPECT_TRUE(js("document.documentElement.dataset.theme === 'light' && "
                   "document.documentElement.dataset.colorMode === 'light'")
                    .toBool());
    EXPECT_TRUE(js("document.documentElement.classes.light === true && "
                   "document.documentElement.classes.dark === false")
                    .toBool());
}

} // namespace
} // namespace zelm::webview

/*
 * Builds the JavaScript sources a tab injects and turns them into engine scripts.
 * engineUserScripts assembles the list and swaps in the guarded token source, then installScripts
 * converts each entry through toEngineScript and adds it to the collection. Values reach the
 * sources through jsStringLiteral, which supplies them as JavaScript literals, so the templates
 * put no quotes around their placeholders.
 */
#include "webview/engine/EngineScripts.h"

#include "webview/policy/ScriptEscaping.h"

#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace zelm::webview {

namespace {

const QString scriptPrefix = QStringLiteral("zelm-");

} // namespace

QString userAgentOverrideScript(const QString &userAgent)
{
    // The getter goes on the prototype, where page code reading navigator.userAgent finds it; if
    // defining it throws, the catch leaves the engine's own value in place.
    return QStringLiteral(
               "(function () {\n"
               "  var userAgent = %1;\n"
               "  try {\n"
               "    Object.defineProperty(Navigator.prototype, 'userAgent', {\n"
               "      get: function () { return userAgent; }, configurable: true, enumerable: true\n"
               "    });\n"
               "  } catch (e) {}\n"
               "})();\n")
        .arg(jsStringLiteral(userAgent));
}

QString readOnlySessionTokenScript(const QString &token, const QString &webAppOrigin)
{
    // Both values are filled in by one arg call: with chained calls, a "%2" inside the first value
    // would be taken for the second placeholder. The origin is %1 and the token %2, the reverse of
    // the parameter order.
    return QStringLiteral(
               "(function () {\n"
               "  try {\n"
               "    if (location.origin === %1) {\n"
               "      Object.defineProperty(window, '__zelmNativeSessionToken', {\n"
               "        value: %2, writable: false, configurable: false, enumerable: false\n"
               "      });\n"
               "    }\n"
               "  } catch (e) {}\n"
               "})();\n")
        .arg(jsStringLiteral(webAppOrigin), jsStringLiteral(token));
}

QList<UserScript> engineUserScripts(const InjectedScriptInputs &inputs, const QString &userAgent)
{
    QList<UserScript> scripts;
    scripts.append({QStringLiteral("user-agent"), userAgentOverrideScript(userAgent), InjectionPoint::DocumentStart});
    // Each script is a copy, so its source can be replaced while its name and injection point
    // stay; if the token or the origin is absent, the original source is kept.
    for (UserScript script : userScripts(inputs)) {
        if (script.name == u"session-token" && inputs.sessionToken && inputs.webAppOrigin)
            script.source = readOnlySessionTokenScript(*inputs.sessionToken, *inputs.webAppOrigin);
        scripts.append(script);
    }
    return scripts;
}

QWebEngineScript toEngineScript(const UserScript &script)
{
    QWebEngineScript out;
    out.setName(scriptPrefix + script.name);
    out.setSourceCode(script.source);
    // Page code shares its globals only with the main world; in an isolated world, the window
    // property these scripts define would be invisible to it.
    out.setWorldId(QWebEngineScript::MainWorld);
    out.setRunsOnSubFrames(false);
    out.setInjectionPoint(script.injection == InjectionPoint::DocumentStart ? QWebEngineScript::DocumentCreation
                                                                            : QWebEngineScript::DocumentReady);
    return out;
}

void installScripts(QWebEngineScriptCollection &collection, const QList<UserScript> &scripts)
{
    for (const UserScript &script : scripts)
        collection.insert(toEngineScript(script));
}

} // namespace zelm::webview

/*
 * Builds the JavaScript that native code evaluates in a tab's page; nothing here runs it. Each
 * script's last expression is its answer, and it is a string except for the health script's null
 * after a throw, because ScriptAnswerAwaiter reports any other type as no answer.
 */
#include "webview/resume/ResumeScripts.h"

namespace zelm::webview {

QString foregroundResumeScript()
{
    return QStringLiteral(
        "(function () {\n"
        "  if (typeof window.__zelmHydrate === 'function') {\n"
        "    window.__zelmHydrate();\n"
        "    return 'hydrate-fn';\n"
        "  }\n"
        "  document.dispatchEvent(new CustomEvent('zelm:resume'));\n"
        "  document.dispatchEvent(new Event('visibilitychange'));\n"
        "  return 'event-fallback';\n"
        "})()");
}

QString pageHealthScript()
{
    // A socket flag that is not a boolean becomes null, so unknown stays distinct from
    // disconnected. A page with two body children and no hooks gives hydrate false, children 2,
    // socket null, dataHealth null.
    return QStringLiteral(
        "(function () {\n"
        "  try {\n"
        "    var connected = window.__zelmConvexConnected;\n"
        "    var dataHealth = null;\n"
        "    if (window.__zelmDesktopContinuity === true && typeof window.__zelmDesktopDataHealth === 'function')\n"
        "      dataHealth = window.__zelmDesktopDataHealth();\n"
        "    return JSON.stringify({\n"
        "      hydrate: typeof window.__zelmHydrate === 'function',\n"
        "      ready: document.readyState,\n"
        "      children: document.body ? document.body.childElementCount : 0,\n"
        "      socket: typeof connected === 'boolean' ? connected : null,\n"
        "      dataHealth: dataHealth\n"
        "    });\n"
        "  } catch (e) {\n"
        "    return null;\n"
        "  }\n"
        "})()");
}

QString recoverDataScript()
{
    // The trailing string keeps the answer a string even when the hook is absent and the optional
    // call yields undefined.
    return QStringLiteral("window.__zelmDesktopRecoverData?.(); 'requested'");
}

QString reloadGuardScript()
{
    // Only the empty string consents: a missing hook, a throw or a blocker that is not a string
    // each give a reason. The comparison is strict, so a hook returning 1 is refused.
    return QStringLiteral(
        "(function () {\n"
        "  try {\n"
        "    if (window.__zelmAuthRecoveryPending?.()) return 'auth_recovery_pending';\n"
        "    if (typeof window.__zelmDesktopRecoveryReloadBlocker === 'function') {\n"
        "      var blocker = window.__zelmDesktopRecoveryReloadBlocker();\n"
        "      return typeof blocker === 'string' ? blocker : 'guard_unparseable';\n"
        "    }\n"
        "    if (typeof window.__zelmDesktopCanReload !== 'function') return 'guard_unavailable';\n"
        "    return window.__zelmDesktopCanReload() === true ? '' : 'guard_refused';\n"
        "  } catch (e) {\n"
        "    return 'guard_threw';\n"
        "  }\n"
        "})()");
}

} // namespace zelm::webview

/*
 * Builds the scripts that carry native requests into a loaded page, either as a document event or
 * as direct changes to the theme.
 */
#include "webview/policy/PageEventScripts.h"

#include "webview/policy/ScriptEscaping.h"

namespace zelm::webview {

QString openSearchScript(const std::optional<QString> &query)
{
    if (!query || query->isEmpty())
        return QStringLiteral("document.dispatchEvent(new CustomEvent('open-search'))");
    return QStringLiteral("document.dispatchEvent(new CustomEvent('open-search', {detail: {query: %1}}))")
        .arg(jsStringLiteral(*query));
}

QString setUiPrefScript(const QString &key, bool value)
{
    return QStringLiteral("document.dispatchEvent(new CustomEvent('zelm:set-ui-pref',{detail:{key:%1,value:%2}}))")
        .arg(jsStringLiteral(key), value ? QStringLiteral("true") : QStringLiteral("false"));
}

// For theme "system" with resolvedDark true, storage and cookie receive "system", while the root
// element gets "dark" in both data attributes, the dark class on and the light class off.
QString applyThemeScript(const QString &theme, bool resolvedDark)
{
    const QString resolved = resolvedDark ? QStringLiteral("dark") : QStringLiteral("light");
    // Each piece has its placeholders filled before joining, so the theme text and cookie code are
    // not scanned by the later arg call.
    return QStringLiteral("    try { localStorage.setItem('theme', %1); } catch(e) {}\n    ").arg(jsStringLiteral(theme))
        + themeCookieMergeJS(theme)
        + QStringLiteral(
              "\n    var root = document.documentElement;\n"
              "    root.dataset.theme = '%1';\n"
              "    root.dataset.colorMode = '%1';\n"
              "    root.classList.toggle('dark', %2);\n"
              "    root.classList.toggle('light', %3);")
              .arg(resolved, resolvedDark ? QStringLiteral("true") : QStringLiteral("false"),
                   resolvedDark ? QStringLiteral("false") : QStringLiteral("true"));
}

} // namespace zelm::webview

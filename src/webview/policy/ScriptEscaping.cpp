/*
 * Turns native strings into text that can sit inside page scripts, and builds a script that stores
 * the theme in a cookie. Both escapers share one pass over the UTF-16 units; they differ only in
 * whether a single quote is escaped and whether outer quotes are added. The cookie script takes
 * its theme as a complete literal, so the value arrives as data and cannot change the script's
 * structure.
 */
#include "webview/policy/ScriptEscaping.h"

namespace zelm::webview {

namespace {

void appendUnicodeEscape(QString &out, char16_t unit)
{
    out += QStringLiteral("\\u%1").arg(unsigned(unit), 4, 16, QLatin1Char('0'));
}

QString escapedBody(const QString &value, bool forSingleQuotes)
{
    QString out;
    out.reserve(value.size() + 8);
    const qsizetype n = value.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = value.at(i).unicode();
        // A valid pair is copied whole and the index moves past its second half; otherwise both
        // halves would reach the surrogate test below and be escaped.
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(value.at(i + 1).unicode())) {
            out += value.at(i);
            out += value.at(i + 1);
            ++i;
            continue;
        }
        switch (u) {
        case u'"': out += QStringLiteral("\\\""); continue;
        case u'\\': out += QStringLiteral("\\\\"); continue;
        case u'\b': out += QStringLiteral("\\b"); continue;
        case u'\f': out += QStringLiteral("\\f"); continue;
        case u'\n': out += QStringLiteral("\\n"); continue;
        case u'\r': out += QStringLiteral("\\r"); continue;
        case u'\t': out += QStringLiteral("\\t"); continue;
        case u'\'':
            if (forSingleQuotes)
                out += QStringLiteral("\\'");
            else
                out += QChar(u);
            continue;
        default:
            break;
        }
        if (u < 0x20 || u == 0x7f || u == u'<' || u == u'>' || u == 0x2028 || u == 0x2029
            || u == 0xFEFF || QChar::isSurrogate(u)) {
            appendUnicodeEscape(out, u);
            continue;
        }
        out += QChar(u);
    }
    return out;
}

} // namespace

QString jsStringEscaped(const QString &value)
{
    return escapedBody(value, true);
}

QString jsStringLiteral(const QString &value)
{
    return u'"' + escapedBody(value, false) + u'"';
}

QString themeCookieMergeJS(const QString &theme)
{
    // The literal brings its own quotes, so dark yields prefs.theme = "dark". The max-age of
    // 31536000 seconds is 365 days.
    return QStringLiteral(
               "try { (function () {\n"
               "  var name = 'zelm_ui_prefs';\n"
               "  var prefs = {};\n"
               "  var cookies = document.cookie ? document.cookie.split('; ') : [];\n"
               "  for (var i = 0; i < cookies.length; i++) {\n"
               "    if (cookies[i].indexOf(name + '=') !== 0) continue;\n"
               "    try {\n"
               "      var parsed = JSON.parse(decodeURIComponent(cookies[i].substring(name.length + 1)));\n"
               "      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) prefs = parsed;\n"
               "    } catch (e) {}\n"
               "    break;\n"
               "  }\n"
               "  prefs.theme = %1;\n"
               "  document.cookie = name + '=' + encodeURIComponent(JSON.stringify(prefs))"
               " + '; path=/; max-age=31536000; SameSite=Lax';\n"
               "})(); } catch (e) {}\n")
        .arg(jsStringLiteral(theme));
}

} // namespace zelm::webview

/*
 * Turns a page's message into a flat string map and builds the script text that takes replies and
 * the theme back to the page. The functions share no state, so they can be called in any order. A
 * reply is a JSON object until replyScript() wraps it in a call the page can run.
 */
#include "webview/bridge/BridgeMessage.h"

#include <algorithm>

#include <QJsonDocument>

namespace zelm::webview {

std::optional<BridgeBody> parseBridgeBody(const QJsonValue &body)
{
    if (!body.isObject())
        return std::nullopt;
    const QJsonObject object = body.toObject();
    BridgeBody out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One wrong value refuses the whole body: {"action":"setBadgeCount","count":3} gives none,
        // while "count":"3" is accepted.
        if (!it.value().isString())
            return std::nullopt;
        out.insert(it.key(), it.value().toString());
    }
    if (!out.contains(QStringLiteral("action")))
        return std::nullopt;
    return out;
}

QString replyScript(const QString &callbackName, const QJsonObject &reply)
{
    QString json = QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
    // Valid JSON, but older script parsers end a literal at these.
    json.replace(QChar(0x2028), QStringLiteral("\\u2028"));
    json.replace(QChar(0x2029), QStringLiteral("\\u2029"));
    // With `?.` the call does nothing when the page has not defined the callback. The name goes in
    // verbatim, so it must already be valid script.
    return callbackName + QStringLiteral("?.(") + json + QStringLiteral(")");
}

QJsonObject unknownActionReply(const QString &action)
{
    QString name;
    name.reserve(std::min(action.size(), maxEchoedActionLength + 1));
    for (qsizetype i = 0; i < action.size(); ++i) {
        // Checked before a character is added, so an action of exactly 64 units passes uncut and
        // one of 65 becomes 64 units plus the ellipsis.
        if (name.size() >= maxEchoedActionLength) {
            name += QChar(0x2026);
            break;
        }
        const QChar c = action.at(i);
        // A pair that would be split by the cut is dropped whole.
        if (c.isHighSurrogate()) {
            if (i + 1 >= action.size() || !action.at(i + 1).isLowSurrogate()) {
                name += QChar::ReplacementCharacter;
                continue;
            }
            // With 63 units taken a pair would make 65, so the ellipsis takes its place and the
            // name ends at 64.
            if (name.size() + 2 > maxEchoedActionLength) {
                name += QChar(0x2026);
                break;
            }
            name += c;
            name += action.at(++i);
            continue;
        }
        if (c.isLowSurrogate() || c.category() == QChar::Other_Control)
            name += QChar::ReplacementCharacter;
        else
            name += c;
    }
    return QJsonObject{{QStringLiteral("error"), QStringLiteral("unknown action: ") + name}};
}

QString themeApplyScript(bool dark)
{
    const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
    const QString d = dark ? QStringLiteral("true") : QStringLiteral("false");
    const QString l = dark ? QStringLiteral("false") : QStringLiteral("true");
    return QStringLiteral("    var root = document.documentElement;\n    root.dataset.theme = '") + mode
        + QStringLiteral("';\n    root.dataset.colorMode = '") + mode
        + QStringLiteral("';\n    root.classList.toggle('dark', ") + d
        + QStringLiteral(");\n    root.classList.toggle('light', ") + l + QStringLiteral(");");
}

} // namespace zelm::webview

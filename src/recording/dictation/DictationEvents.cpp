/*
 * Builds the JSON details of dictation events, works out which text is new, and wraps one detail
 * in the script that dispatches it.
 */
#include "recording/dictation/DictationEvents.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace zelm::recording {

namespace {
std::optional<QString> encode(const QJsonObject &object)
{
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (json.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(json);
}
} // namespace

std::optional<QString> encodeDictationTextEvent(const QString &type, const QString &text)
{
    return encode({{QStringLiteral("type"), type}, {QStringLiteral("text"), text}});
}

std::optional<QString> encodeDictationErrorEvent(const std::optional<QString> &code, const QString &message)
{
    QJsonObject object{{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("message"), message}};
    // Without a code the key is left out altogether, not sent as null.
    if (code)
        object.insert(QStringLiteral("code"), *code);
    return encode(object);
}

std::optional<QString> encodeDictationLifecycleEvent(const QString &type)
{
    return encode({{QStringLiteral("type"), type}});
}

// After "hello", an accumulated "hello world" gives " world" and a repeated "hello" gives an empty
// string, while "help" is returned whole.
QString dictationFinalizedDelta(const QString &previous, const QString &accumulated)
{
    if (accumulated.startsWith(previous))
        return accumulated.mid(previous.size());
    return accumulated;
}

QString dictationDispatchScript(const QString &json)
{
    // The JSON goes in unescaped, so callers pass complete encoder output, not plain text.
    return QStringLiteral("window.dispatchEvent(new CustomEvent('zelm:dictation',{detail:") + json
           + QStringLiteral("}));");
}

} // namespace zelm::recording

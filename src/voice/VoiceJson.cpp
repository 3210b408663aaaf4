/*
 * Stateless helpers that parse, check and format text and JSON values; unfit input gives none or
 * false, not an exception.
 */
#include "voice/VoiceJson.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QUuid>

#include <cmath>

namespace zelm::voice {

std::optional<QJsonObject> jsonObject(const QString &text, qsizetype maximum)
{
    const QByteArray utf8 = text.toUtf8();
    // The limit counts UTF-8 bytes, not characters, and is checked first so that oversized text is
    // never parsed.
    if (utf8.size() > maximum)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QString encode(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

bool isStringWithin(const QJsonValue &value, qsizetype min, qsizetype max)
{
    if (!value.isString())
        return false;
    // A character outside the basic plane, such as an emoji, counts as two.
    const qsizetype length = utf16Length(value.toString());
    return length >= min && length <= max;
}

bool isUuidText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed != text || text.isEmpty())
        return false;
    // A failed parse yields the null UUID, so the all-zero UUID is refused as well.
    return !QUuid::fromString(text).isNull();
}

QString callIdText(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<double> parseDecimal(const QString &text)
{
    if (text.isEmpty() || text.trimmed() != text)
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace zelm::voice

#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace zelm::voice {

// The text as a JSON object when its UTF-8 form is at most `maximum` bytes
// and it parses as an object; none otherwise (arrays, bare values, errors).
std::optional<QJsonObject> jsonObject(const QString &text, qsizetype maximum);

// Compact JSON text of the object.
QString encode(const QJsonObject &object);

// Length as the pages count it: UTF-16 code units.
inline qsizetype utf16Length(const QString &text) { return text.size(); }

// A string of `min` to `max` UTF-16 code units.
bool isStringWithin(const QJsonValue &value, qsizetype min, qsizetype max);

// Parses as a UUID (any letter case, with or without braces).
bool isUuidText(const QString &text);

// The canonical form native code sends: 36 upper-case characters.
QString callIdText(const QUuid &id);

// The whole text as one finite floating-point number; none otherwise.
std::optional<double> parseDecimal(const QString &text);

} // namespace zelm::voice

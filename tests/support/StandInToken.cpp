/*
 * Builds and reads unsigned tokens in the JWT layout. make joins an encoded header, an encoded
 * claims object and a fixed signature text with dots; decode splits the text again and yields the
 * claims only when both JSON parts parse as objects and the three claims have the right types.
 * Malformed input gives an empty result instead of an exception.
 */
#include "StandInToken.h"

#include "core/json/AnyCodable.h"
#include "core/json/JsonWriter.h"

#include <QByteArray>
#include <QStringList>

#include <limits>

namespace zelm::standin {

namespace {

QByteArray base64Url(const std::string &json)
{
    return QByteArray::fromStdString(json).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::optional<AnyCodable> jsonPart(const QString &part)
{
    // Strict decoding: without the abort flag Qt skips characters outside the alphabet, and a
    // damaged part could still decode to something.
    auto bytes = QByteArray::fromBase64Encoding(part.toLatin1(),
                                                QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes)
        return std::nullopt;
    try {
        AnyCodable value = AnyCodable::fromJson(bytes.decoded.toStdString());
        if (!value.object())
            return std::nullopt;
        return value;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Claims in whole seconds; a double beyond the 64-bit range saturates
// instead of overflowing the cast.
qint64 secondsOf(const AnyCodable &claim)
{
    if (const auto whole = claim.integer())
        return *whole;
    // Dereferenced unchecked, so the caller must have seen number() succeed, as decode does.
    const double d = *claim.number();
    // The negated test also catches NaN, which fails any ordered comparison and so lands on the
    // minimum.
    if (!(d > -9.2e18))
        return std::numeric_limits<qint64>::min();
    // 9.2e18 lies just below 2^63 (about 9.223e18), so a value that passes both tests fits the
    // cast.
    if (!(d < 9.2e18))
        return std::numeric_limits<qint64>::max();
    return static_cast<qint64>(d);
}

} // namespace

QString StandInToken::make(const QString &subject, qint64 issuedAtSecs, qint64 expiresAtSecs)
{
    JsonWriter payload({.escapeSlashes = false});
    payload.beginObject();
    payload.key("sub");
    payload.string(subject.toStdString());
    payload.key("iat");
    payload.integer(issuedAtSecs);
    payload.key("exp");
    payload.integer(expiresAtSecs);
    payload.endObject();
    const QByteArray token = base64Url(R"({"alg":"none","typ":"JWT"})") + '.' + base64Url(payload.text()) + ".sig";
    return QString::fromLatin1(token);
}

std::optional<StandInToken> StandInToken::decode(const QString &token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    // "a.b." also splits into three parts, the last one empty, and is refused here.
    if (parts.size() != 3 || parts[2].isEmpty())
        return std::nullopt;
    const auto header = jsonPart(parts[0]);
    const auto payload = jsonPart(parts[1]);
    if (!header || !payload)
        return std::nullopt;
    const AnyCodable *sub = payload->find("sub");
    const AnyCodable *iat = payload->find("iat");
    const AnyCodable *exp = payload->find("exp");
    if (!sub || !sub->string() || !iat || !iat->number() || !exp || !exp->number())
        return std::nullopt;
    return StandInToken{QString::fromStdString(*sub->string()), secondsOf(*iat), secondsOf(*exp)};
}

} // namespace zelm::standin

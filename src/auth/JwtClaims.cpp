/*
 * Decodes the payload segment of a JWT into a JSON object; the subject and expiry readers both go
 * through that decode and pick one claim. A missing segment, bad Base64, bad JSON or a claim of
 * the wrong type gives an empty optional.
 */
#include "auth/JwtClaims.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QStringList>

namespace zelm::auth {

std::optional<QJsonObject> JwtClaims::extractClaims(const QString &token)
{
    const QStringList pieces = token.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    // Two non-empty pieces are enough, so a token without a signature part is still read.
    if (pieces.size() < 2)
        return std::nullopt;
    QString payload = pieces.at(1);
    // JWTs use the URL-safe Base64 alphabet without padding. This restores the standard one and
    // pads to a multiple of four: 6 characters gain two "=".
    payload.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    while (payload.size() % 4 != 0)
        payload.append(QLatin1Char('='));
    const auto decoded = QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Non-Latin-1 text can't be Base64 either.
    if (!decoded || payload.toLatin1() != payload.toUtf8())
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

std::optional<QString> JwtClaims::extractSubject(const QString &token)
{
    const auto claims = extractClaims(token);
    if (!claims)
        return std::nullopt;
    const QJsonValue sub = claims->value(QStringLiteral("sub"));
    if (!sub.isString())
        return std::nullopt;
    return sub.toString();
}

std::optional<double> JwtClaims::extractExpiry(const QString &token)
{
    const auto claims = extractClaims(token);
    if (!claims)
        return std::nullopt;
    const QJsonValue exp = claims->value(QStringLiteral("exp"));
    // A number in quotes is a JSON string, so it yields no expiry.
    if (!exp.isDouble())
        return std::nullopt;
    return exp.toDouble();
}

} // namespace zelm::auth

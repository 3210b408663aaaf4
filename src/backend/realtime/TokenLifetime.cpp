#include "backend/realtime/TokenLifetime.h"

#include "core/json/AnyCodable.h"

#include <QByteArray>
#include <QStringList>

namespace zelm::realtime {

std::optional<Duration> tokenLifetime(const QString &jwt)
{
    const auto parts = jwt.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    const auto payload = QByteArray::fromBase64Encoding(parts[1].toLatin1(), QByteArray::Base64UrlEncoding |
                                                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!payload)
        return std::nullopt;
    AnyCodable claims;
    try {
        claims = AnyCodable::fromJson(payload.decoded.toStdString());
    } catch (const std::exception &) {
        return std::nullopt;
    }
    const AnyCodable *iat = claims.find("iat");
    const AnyCodable *exp = claims.find("exp");
    if (!iat || !exp || !iat->number() || !exp->number())
        return std::nullopt;
    const double seconds = *exp->number() - *iat->number();
    if (!(seconds > 2.0))
        return std::nullopt;
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

} // namespace zelm::realtime

#include "backend/realtime/TokenLifetime.h"

#include "core/json/AnyCodable.h"

#include <QByteArray>
#include <QStringList>

#include <algorithm>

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
    // An exp in the year 9999 is 2.5e20 ns away, beyond what a Duration holds.
    // Nothing waits longer than a year, so that is where the lifetime stops.
    constexpr double longest = 365.0 * 24 * 3600;
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::min(seconds, longest)));
}

} // namespace zelm::realtime

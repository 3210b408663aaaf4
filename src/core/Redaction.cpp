#include "core/Redaction.h"

#include <QRegularExpression>

namespace zelm {

namespace {

// A JWT's header is base64url JSON, so it always starts with "eyJ".
const QRegularExpression &jwtPattern()
{
    static const QRegularExpression re(QStringLiteral(R"(eyJ[A-Za-z0-9_\-]*\.[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]*)"));
    return re;
}

const QRegularExpression &bearerPattern()
{
    static const QRegularExpression re(QStringLiteral(R"(\b(Bearer)\s+[^\s"',;]+)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// scheme://authority/path?query#fragment: keep up to the path.
const QRegularExpression &urlPattern()
{
    static const QRegularExpression re(
        QStringLiteral(R"(\b([A-Za-z][A-Za-z0-9+.\-]*://[^\s?#"'<>]*)([?#][^\s"'<>]*))"));
    return re;
}

} // namespace

QString redact(const QString &text)
{
    // Fast path: most lines carry none of the shapes.
    const bool maybeJwt = text.contains(QLatin1String("eyJ"));
    const bool maybeBearer = text.contains(QLatin1String("earer"), Qt::CaseInsensitive);
    const bool maybeUrl = text.contains(QLatin1String("://"));
    if (!maybeJwt && !maybeBearer && !maybeUrl)
        return text;
    QString out = text;
    if (maybeUrl)
        out.replace(urlPattern(), QStringLiteral("\\1?<redacted>"));
    if (maybeBearer)
        out.replace(bearerPattern(), QStringLiteral("\\1 <redacted>"));
    if (maybeJwt)
        out.replace(jwtPattern(), QStringLiteral("<redacted-jwt>"));
    return out;
}

bool containsJwtShape(const QString &text)
{
    return text.contains(QLatin1String("eyJ")) && jwtPattern().match(text).hasMatch();
}

} // namespace zelm

#include "core/Logger.h"
#include "core/Redaction.h"

#include <gtest/gtest.h>

using zelm::redact;

TEST(Redaction, CutsSecretsAndKeepsTheRest)
{
    const QString jwt = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c2VyIn0.c2lnbmF0dXJl");
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("token refreshed"), QStringLiteral("token refreshed")},
        {QStringLiteral("got ") + jwt + QStringLiteral(" back"), QStringLiteral("got <redacted-jwt> back")},
        {QStringLiteral("unsigned ") + QStringLiteral("eyJhbGciOiJub25lIn0.eyJzdWIiOiJ1In0."),
         QStringLiteral("unsigned <redacted-jwt>")},
        {QStringLiteral("Authorization: Bearer abc.def-123"), QStringLiteral("Authorization: Bearer <redacted>")},
        {QStringLiteral("header bearer  xyz, next"), QStringLiteral("header bearer <redacted>, next")},
        {QStringLiteral("GET https://api.example.com/v1/upload?sig=abc&x=1 failed"),
         QStringLiteral("GET https://api.example.com/v1/upload?<redacted> failed")},
        {QStringLiteral("open zelm-assistant://auth/callback#code=42"),
         QStringLiteral("open zelm-assistant://auth/callback?<redacted>")},
        {QStringLiteral("\"wss://host:443/api/sync?token=t\""), QStringLiteral("\"wss://host:443/api/sync?<redacted>\"")},
        {QStringLiteral("loaded https://example.com/path"), QStringLiteral("loaded https://example.com/path")},
        // Dotted names are not tokens.
        {QStringLiteral("api.example.com and com.zelm.ZelmAssistant"),
         QStringLiteral("api.example.com and com.zelm.ZelmAssistant")},
        {QStringLiteral("what? #1"), QStringLiteral("what? #1")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(redact(c.in), c.out) << c.in.toStdString();
    EXPECT_TRUE(zelm::containsJwtShape(jwt));
    EXPECT_FALSE(zelm::containsJwtShape(redact(jwt)));
}

TEST(Redaction, EveryLogLinePassesIt)
{
    QString seen;
    zelm::Logger::setSink([&](zelm::Logger::Level, const char *, const QString &m) { seen = m; });
    // A server error that quotes our token back.
    zelm::Logger("test").error(QStringLiteral("server: invalid token eyJhbGciOiJIUzI1NiJ9.eyJ4IjoxfQ.c2ln"));
    zelm::Logger::setSink({});
    EXPECT_EQ(seen, QStringLiteral("server: invalid token <redacted-jwt>"));
}

// Which addresses the clients accept, and how long they wait to reconnect.
#include "backend/realtime/DeploymentUrl.h"
#include "backend/realtime/ReconnectBackoff.h"
#include "backend/realtime/TokenLifetime.h"

#include <QByteArray>

#include <gtest/gtest.h>

using namespace zelm::realtime;
using namespace std::chrono_literals;

TEST(DeploymentUrlPolicy, OnlyEncryptedTransportOffTheMachine)
{
    struct Case {
        const char *url;
        const char *sync; // empty: refused
    };
    // Plain http and ws pass for loopback hosts alone: 127.x.x.x, localhost and [::1]. Names that
    // merely begin like one, such as 127.example.com, are refused, and so are user info, a query
    // or a fragment even over https. Trailing slashes are dropped before "/api/sync" is added.
    const Case cases[] = {
        {"https://happy-otter-123.convex.cloud", "wss://happy-otter-123.convex.cloud/api/sync"},
        {"https://example.com/", "wss://example.com/api/sync"},
        {"https://example.com/prefix//", "wss://example.com/prefix/api/sync"},
        {"wss://example.com:8443", "wss://example.com:8443/api/sync"},
        {"http://127.0.0.1:3210", "ws://127.0.0.1:3210/api/sync"},
        {"http://127.8.9.10:1", "ws://127.8.9.10:1/api/sync"},
        {"ws://localhost:3210", "ws://localhost:3210/api/sync"},
        {"http://[::1]:3210", "ws://[::1]:3210/api/sync"},
        {"http://example.com", ""},
        {"ws://10.0.0.1:3210", ""},
        {"http://127.example.com", ""},
        {"http://localhost.example.com", ""},
        {"ftp://example.com", ""},
        {"example.com", ""},
        {"https://user:pw@example.com", ""},
        {"https://example.com?admin=key", ""},
        {"https://example.com#x", ""},
    };
    for (const auto &c : cases) {
        const std::string expected = c.sync;
        try {
            // Both directions are checked: an address that should be refused but is accepted fails
            // against the empty string, and one that is wrongly refused fails in the catch block.
            DeploymentUrl url{QUrl(QString::fromLatin1(c.url))};
            EXPECT_EQ(url.syncUrl().toString().toStdString(), expected) << c.url;
        } catch (const DeploymentUrl::Invalid &e) {
            EXPECT_EQ(expected, "") << c.url << ": " << e.what();
            // The word comes from the case with "?admin=key": the error text must not carry what
            // the address contained.
            EXPECT_EQ(std::string(e.what()).find("key"), std::string::npos) << "the address is not repeated";
        }
    }
    // An endpoint is joined to the base path with one slash, not resolved against it, which would
    // replace "base".
    EXPECT_EQ(DeploymentUrl(QUrl(QStringLiteral("https://example.com/base")))
                  .httpEndpoint(QStringLiteral("api/action"))
                  .toString(),
              QStringLiteral("https://example.com/base/api/action"));
}

TEST(ReconnectBackoffPolicy, InitialDelayFollowsTheCloseReason)
{
    const ReconnectBackoff backoff;
    EXPECT_EQ(backoff.initialForClientClose(), 100ms);
    EXPECT_EQ(backoff.initialForServerReason(QStringLiteral("InternalServerError")), 1s);
    // An empty or unknown reason gets the general one-second delay.
    EXPECT_EQ(backoff.initialForServerReason(QString()), 1s);
    EXPECT_EQ(backoff.initialForServerReason(QStringLiteral("closed with code 1006")), 1s);
    // The reason is recognised although more text follows the name.
    EXPECT_EQ(backoff.initialForServerReason(QStringLiteral("TooManyConcurrentRequests: slow down")), 3s);
    EXPECT_EQ(backoff.initialForServerReason(QStringLiteral("SubscriptionsWorkerFullError")), 3s);
    EXPECT_EQ(backoff.initialForServerReason(QStringLiteral("VectorIndexesUnavailable")), 1s);
}

TEST(ReconnectBackoffPolicy, DoublesPerFailureUpToTheCapWithJitter)
{
    ReconnectBackoff backoff;
    // Jitter factor 0.5 + random: 1.0 at 0.5.
    const std::vector<zelm::Duration> expected = {1s, 2s, 4s, 8s, 16s, 16s, 16s};
    // The undelayed sequence would go on to 32 s and 64 s; the cap holds it at 16 s.
    for (const auto e : expected)
        EXPECT_EQ(backoff.next(1s, 0.5), e);
    // Failures are still counted after the delay has reached its cap.
    EXPECT_EQ(backoff.failures(), 7);

    // The jitter spreads the capped value over [0.5, 1.5).
    EXPECT_EQ(backoff.next(1s, 0.0), 8s);
    // 16 s times 1.499 is 23.984 s, so jitter is applied after the cap and may exceed it.
    EXPECT_EQ(backoff.next(1s, 0.999), std::chrono::duration_cast<zelm::Duration>(16s * 1.499));

    // After a reset the doubling starts again from whatever initial delay is passed in.
    backoff.reset();
    EXPECT_EQ(backoff.next(100ms, 0.5), 100ms);
    EXPECT_EQ(backoff.next(100ms, 0.5), 200ms);

    // Thousands of failures never overflow.
    for (int i = 0; i < 5000; ++i)
        backoff.next(3s, 0.5);
    // The cap also holds for a larger initial delay.
    EXPECT_EQ(backoff.next(3s, 0.5), 16s);
}

TEST(TokenLifetimePolicy, ReadsExpMinusIatAndBoundsWhatADurationCannotHold)
{
    auto token = [](const char *payload) {
        const auto segment = [](const QByteArray &json) {
            return json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        };
        return QString::fromLatin1(segment(R"({"alg":"none"})") + '.' + segment(payload) + ".sig");
    };
    constexpr std::int64_t year = 365LL * 24 * 3600;
    struct Case {
        const char *payload;
        std::int64_t seconds; // -1: no usable lifetime
    };
    // The lifetime is exp minus iat, as in 4600 - 1000 = 3600. A difference of 2 s is too short to
    // use, a negative one is refused, and both claims must be numbers. The last two cases exceed
    // 64-bit integers, and 1e308 - (-1e308) overflows a double to infinity, yet each still gives a
    // year.
    const Case cases[] = {
        {R"({"iat":1000,"exp":4600})", 3600},
        {R"({"iat":1000.5,"exp":1100})", 99},
        {R"({"iat":1000,"exp":1002})", -1},
        {R"({"iat":1000,"exp":900})", -1},
        {R"({"iat":"1000","exp":4600})", -1},
        {R"({"exp":4600})", -1},
        // Far beyond what nanoseconds in 64 bits hold: a year at most.
        {R"({"iat":1767225600,"exp":253402300799})", year},
        {R"({"iat":0,"exp":9223372036854775807})", year},
        {R"({"iat":0,"exp":18446744073709551616})", year},
        {R"({"iat":-1e308,"exp":1e308})", year},
    };
    for (const Case &c : cases) {
        const auto lifetime = tokenLifetime(token(c.payload));
        if (c.seconds < 0) {
            EXPECT_FALSE(lifetime.has_value()) << c.payload;
        } else {
            ASSERT_TRUE(lifetime.has_value()) << c.payload;
            // The cast drops the fraction, so 1100 - 1000.5 = 99.5 counts as 99.
            EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(*lifetime).count(), c.seconds) << c.payload;
        }
    }
    // Text without a readable payload gives no lifetime instead of throwing.
    EXPECT_FALSE(tokenLifetime(QStringLiteral("not.a-token")).has_value());
}


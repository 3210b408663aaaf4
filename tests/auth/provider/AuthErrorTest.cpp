// Error classification, Retry-After parsing, back-off and token claims.

#include "auth/JwtClaims.h"
#include "auth/ZelmAuthError.h"
#include "auth/ZelmAuthProvider.h"
#include "core/Coro.h"
#include "core/HttpTransportError.h"
#include "platform/HttpClient.h"
#include "platform/Keychain.h"

#include <gtest/gtest.h>

#include <QNetworkReply>

using namespace zelm;
using namespace zelm::auth;

namespace {

// Turns a concrete error into the exception_ptr that the classifiers take. The exception is stored
// under the static type of the argument, so pass the exact error type: a derived error handed in
// through a base reference would be sliced.
template <class E>
std::exception_ptr ptr(E e)
{
    return std::make_exception_ptr(std::move(e));
}

TEST(AuthErrorTest, ClassifiesTokenExchangeFailures)
{
    struct Case {
        int status;
        const char *body;
        ZelmAuthError expected;
    };
    // Only status 401 together with the string code "session_unusable" means the session is gone.
    // The same body under 403, or a 401 whose code is different, absent, numeric or not JSON at
    // all, stays a token fetch failure, and the 9 given as the retry hint must come back inside
    // that error.
    const Case cases[] = {
        {401, R"({"code":"session_unusable"})", ZelmAuthError::sessionUnusable()},
        {401, R"({"code":"expired"})", ZelmAuthError::tokenFetchFailed(401, 9)},
        {401, R"({})", ZelmAuthError::tokenFetchFailed(401, 9)},
        {401, "not json", ZelmAuthError::tokenFetchFailed(401, 9)},
        {401, R"({"code":7})", ZelmAuthError::tokenFetchFailed(401, 9)},
        {403, R"({"code":"session_unusable"})", ZelmAuthError::tokenFetchFailed(403, 9)},
        {500, "", ZelmAuthError::tokenFetchFailed(500, 9)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ZelmAuthError::classifyTokenExchangeFailure(c.status, 9, QByteArray(c.body)), c.expected)
            << c.status << " " << c.body;
    }
}

TEST(AuthErrorTest, ClassifiersTable)
{
    const auto fetch500 = ptr(ZelmAuthError::tokenFetchFailed(500, std::nullopt));
    const auto unusable = ptr(ZelmAuthError::sessionUnusable());
    const auto timeout = ptr(HttpTransportError::timeout());
    const auto refused = ptr(HttpTransportError::fromNetworkError(int(QNetworkReply::ConnectionRefusedError)));
    const auto requestCancelled = ptr(HttpTransportError::fromNetworkError(int(QNetworkReply::OperationCanceledError)));
    const auto missing = ptr(platform::KeychainError::itemNotFound());
    // Has the same type as `missing` but another kind, so a classifier that looked at the type
    // alone would mix the two up: a missing item is transient, a locked keychain is not.
    const auto locked = ptr(platform::KeychainError(platform::KeychainError::Kind::Refused, 2, "The keychain is locked."));
    const auto decoding = ptr(std::runtime_error("The data couldn't be read because it isn't in the correct format."));
    const auto cancelled = ptr(Cancelled());

    EXPECT_TRUE(ZelmAuthError::isTransient(fetch500));
    EXPECT_TRUE(ZelmAuthError::isTransient(timeout));
    EXPECT_TRUE(ZelmAuthError::isTransient(refused));
    EXPECT_TRUE(ZelmAuthError::isTransient(missing));
    for (const auto &e : {unusable, ptr(ZelmAuthError::noCallback()), ptr(ZelmAuthError::invalidCallback()),
                          ptr(ZelmAuthError::noSession()), decoding, locked})
        EXPECT_FALSE(ZelmAuthError::isTransient(e)) << errorDescription(e).toStdString();

    EXPECT_TRUE(ZelmAuthError::isTerminalAuth(unusable));
    EXPECT_FALSE(ZelmAuthError::isTerminalAuth(ptr(ZelmAuthError::tokenFetchFailed(401, std::nullopt))));

    // The flag is enough by itself: with true even a plain 500 counts as a cancellation. With
    // false the error decides, and Qt's OperationCanceledError counts just like Cancelled, while a
    // time-out does not.
    EXPECT_TRUE(ZelmAuthError::isCancellation(requestCancelled, false));
    EXPECT_TRUE(ZelmAuthError::isCancellation(cancelled, false));
    EXPECT_TRUE(ZelmAuthError::isCancellation(fetch500, true));
    EXPECT_FALSE(ZelmAuthError::isCancellation(timeout, false));

    EXPECT_TRUE(ZelmAuthError::isKeychainItemMissing(missing));
    EXPECT_FALSE(ZelmAuthError::isKeychainItemMissing(locked));

    // sessionUnusable() is built without a status yet reports 401. Errors that have no HTTP answer
    // behind them give nullopt, not 0.
    EXPECT_EQ(ZelmAuthError::statusCode(unusable), 401);
    EXPECT_EQ(ZelmAuthError::statusCode(ptr(ZelmAuthError::tokenFetchFailed(429, 30))), 429);
    EXPECT_EQ(ZelmAuthError::statusCode(ptr(ZelmAuthError::noSession())), std::nullopt);
    EXPECT_EQ(ZelmAuthError::statusCode(timeout), std::nullopt);
}

TEST(AuthErrorTest, DescriptionsAreTheUserTextsAndCarryNoAddress)
{
    EXPECT_EQ(ZelmAuthError::tokenFetchFailed(500, std::nullopt).localizedDescription(),
              QStringLiteral("Couldn't connect to Zelm. Try again."));
    EXPECT_EQ(ZelmAuthError::sessionUnusable().localizedDescription(), QStringLiteral("Sign in again to continue."));
    // Unlike the user text, which leaves out the status, the case description keeps the case name
    // and its values.
    EXPECT_EQ(errorCaseDescription(ptr(ZelmAuthError::tokenFetchFailed(429, 30))),
              QStringLiteral("ZelmAuthError.tokenFetchFailed(statusCode: 429, retryAfterSeconds: 30)"));
    // A foreign error quoting an address loses the query before it is shown.
    const QString text = errorDescription(ptr(std::runtime_error("Error transferring https://x.test/a?session=abc")));
    EXPECT_FALSE(text.contains(QStringLiteral("session=abc")));
}

TEST(AuthErrorTest, ParsesRetryAfter)
{
    // Spaces and tabs around the number and a leading plus are accepted, a trailing newline is
    // not. Zero, negative numbers, fractions, units and HTTP dates give nullopt, and so does a
    // number of twenty digits, which does not fit in 64 bits.
    const std::pair<const char *, std::optional<std::int64_t>> cases[] = {
        {"12", 12}, {"+12", 12}, {" 12", 12}, {"\t12 \t", 12}, {"12s", std::nullopt}, {"1.5", std::nullopt},
        {"-3", std::nullopt}, {"0", std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt}, {"99999999999999999999", std::nullopt}, {"12\n", std::nullopt},
    };
    for (const auto &[value, expected] : cases) {
        platform::HttpResponse response;
        response.headers = {{"retry-after", value}};
        EXPECT_EQ(ZelmAuthProvider::parseRetryAfterSeconds(response), expected) << '"' << value << '"';
    }
    EXPECT_EQ(ZelmAuthProvider::parseRetryAfterSeconds(platform::HttpResponse{}), std::nullopt);
}

TEST(AuthErrorTest, BackoffDoublesToAMinuteAndHonoursHints)
{
    // A positive hint replaces the computed pause and is returned exactly, capped at 60: 120
    // becomes 60, and 7 stays 7 although three failures alone would give at least 20.
    EXPECT_EQ(ZelmAuthProvider::transientBackoffSeconds(3, 120), 60.0);
    EXPECT_EQ(ZelmAuthProvider::transientBackoffSeconds(3, 7), 7.0);
    // The base is 5 seconds doubled for each failure after the first: 3 failures give 5 * 2 * 2 =
    // 20, and 5 would give 80 but stop at 60. No failures count as one.
    const std::pair<int, double> bases[] = {{0, 5}, {1, 5}, {2, 10}, {3, 20}, {4, 40}, {5, 60}, {9, 60}};
    for (const auto &[failures, base] : bases) {
        // A hint of 0 means no hint. The pause may lie up to one second above the base, even at
        // the cap, so the range is checked over repeated calls and not for one exact value.
        for (int i = 0; i < 50; ++i) {
            const double pause = ZelmAuthProvider::transientBackoffSeconds(failures, 0);
            EXPECT_GE(pause, base);
            EXPECT_LE(pause, base + 1);
        }
    }
}

// Joins a fixed first piece, the payload in URL-safe base64 without padding, and a last piece that
// is no real signature. The claims must be readable from the middle piece without any
// verification.
QString token(const QByteArray &payload)
{
    return QStringLiteral("eyJhbGciOiJub25lIn0.") + QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".sig");
}

TEST(AuthErrorTest, ReadsClaims)
{
    const QString t = token(R"({"sub":"user_1","exp":1767229200})");
    EXPECT_EQ(JwtClaims::extractSubject(t), QStringLiteral("user_1"));
    EXPECT_EQ(JwtClaims::extractExpiry(t), 1767229200.0);
    // Pieces split on every dot with empties dropped.
    EXPECT_EQ(JwtClaims::extractSubject(QStringLiteral("..") + t), QStringLiteral("user_1"));

    // A claim of the wrong type counts as absent and is not converted. Below, a payload that is
    // valid JSON but not an object, a token without a second piece, and characters outside the
    // base64 alphabet leave no claims at all.
    EXPECT_EQ(JwtClaims::extractExpiry(token(R"({"exp":"soon"})")), std::nullopt);
    EXPECT_EQ(JwtClaims::extractSubject(token(R"({"sub":7})")), std::nullopt);
    EXPECT_EQ(JwtClaims::extractClaims(token("[1,2]")), std::nullopt);
    EXPECT_EQ(JwtClaims::extractClaims(QStringLiteral("onlyonepiece")), std::nullopt);
    EXPECT_EQ(JwtClaims::extractClaims(QStringLiteral("a.eyJz=dWIiOiJ4In0.b")), std::nullopt); // '=' inside
    EXPECT_EQ(JwtClaims::extractClaims(QStringLiteral("a.é.b")), std::nullopt);
}

} // namespace

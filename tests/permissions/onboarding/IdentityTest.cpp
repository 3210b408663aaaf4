/*
 * Checks the path from the backend's answer to what the page may show. JSON is first decoded into
 * a profile, which is strict about types, and the profile is then built into an identity for one
 * account, which is strict about the e-mail and the picture's address. An identity stays current
 * only for exactly that account. At the end the artwork loader is shown to apply its own check of
 * the address before it fetches.
 */
#include "permissions/onboarding/OnboardingIdentity.h"

#include <QSet>

#include <gtest/gtest.h>

namespace zelm::permissions {
namespace {

using Account = OnboardingIdentity::Account;

// Runs both stages and folds their failures together: an undecodable answer, a null one and a
// profile that does not fit the account all come back empty.
std::optional<OnboardingIdentity> identityFrom(const char *json, const Account &account)
{
    const auto answer = OnboardingUserProfile::decode(AnyCodable::fromJson(json));
    if (!answer || !answer->profile)
        return std::nullopt;
    return OnboardingIdentity::make(*answer->profile, account);
}

TEST(OnboardingUserProfile, DecodesKnownKeysIgnoresOthersAndRefusesWrongTypes)
{
    const auto full = OnboardingUserProfile::decode(AnyCodable::fromJson(
        R"({"email":"a@b.c","extra":[1],"nimbet":{"color":1,"profile":{"name":"Ada","imageUrl":null}}})"));
    ASSERT_TRUE(full && full->profile);
    EXPECT_EQ(full->profile->email, QStringLiteral("a@b.c"));
    ASSERT_TRUE(full->profile->agent && full->profile->agent->profile);
    EXPECT_EQ(full->profile->agent->profile->name, QStringLiteral("Ada"));
    EXPECT_FALSE(full->profile->agent->profile->imageUrl);

    // There are two levels of emptiness. A JSON null decodes well and means no profile, while a
    // wrong type gives no answer at all.
    const auto null = OnboardingUserProfile::decode(AnyCodable::fromJson("null"));
    ASSERT_TRUE(null);
    EXPECT_FALSE(null->profile);

    // The wrong type sits at a different depth each time, from the top level down to avatarUrl.
    // One bad field refuses the whole answer.
    for (const char *bad : {R"({"email":5})", R"({"nimbet":"x"})", R"({"nimbet":{"profile":[]}})",
                            R"({"nimbet":{"profile":{"avatarUrl":true}}})", R"([1])", R"("text")"})
        EXPECT_FALSE(OnboardingUserProfile::decode(AnyCodable::fromJson(bad))) << bad;
}

// An identity needs an e-mail that matches the account and an agent profile. The name and the
// picture are optional: a bad one is left out and the identity is still made.
TEST(OnboardingIdentity, BuildRules)
{
    const Account account{QStringLiteral("ada@example.com"), 3};
    struct Case {
        const char *json;
        bool made;
        std::optional<QString> name;
        std::optional<QString> artwork;
    };
    const Case cases[] = {
        // E-mail matches only in letter case: still the account's.
        {R"({"email":"ADA@Example.com","nimbet":{"profile":{"name":"  Nim \n"}}})", true, QStringLiteral("Nim"), {}},
        {R"({"nimbet":{"profile":{"name":"Nim"}}})", false, {}, {}},
        {R"({"email":"bob@example.com","nimbet":{"profile":{"name":"Nim"}}})", false, {}, {}},
        {R"({"email":"ada@example.com"})", false, {}, {}},
        {R"({"email":"ada@example.com","nimbet":{}})", false, {}, {}},
        // Only spaces: no name, still an identity.
        {R"({"email":"ada@example.com","nimbet":{"profile":{"name":"   "}}})", true, {}, {}},
        // Another scheme gives way to a qualifying avatar.
        {R"({"email":"ada@example.com","nimbet":{"profile":{"imageUrl":"http://x.test/a.png","avatarUrl":"https://y.test/b.png"}}})",
         true, {}, QStringLiteral("https://y.test/b.png")},
        {R"({"email":"ada@example.com","nimbet":{"profile":{"imageUrl":"https://x.test/a.png","avatarUrl":"https://y.test/b.png"}}})",
         true, {}, QStringLiteral("https://x.test/a.png")},
        {R"({"email":"ada@example.com","nimbet":{"profile":{"imageUrl":"  https://x.test/a.png \n"}}})", true, {},
         QStringLiteral("https://x.test/a.png")},
        {R"({"email":"ada@example.com","nimbet":{"profile":{"imageUrl":"https:///nohost.png"}}})", true, {}, {}},
        {R"({"email":"ada@example.com","nimbet":{"profile":{"imageUrl":"HTTPS://x.test/a.png"}}})", true, {}, {}},
        {R"j({"email":"ada@example.com","nimbet":{"profile":{"imageUrl":"javascript:alert(1)"}}})j", true, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const auto identity = identityFrom(c.json, account);
        ASSERT_EQ(identity.has_value(), c.made);
        if (!identity)
            continue;
        EXPECT_EQ(identity->account, account);
        EXPECT_EQ(identity->name, c.name);
        // The address is turned into optional text so that a missing picture and an expected one
        // compare in a single check.
        EXPECT_EQ(identity->artworkURL ? std::optional(identity->artworkURL->toString()) : std::nullopt, c.artwork);
    }
}

// Stricter than building: here a different letter case in the e-mail already makes the identity
// stale, as does generation 4 in place of 3.
TEST(OnboardingIdentity, IsCurrentOnlyForTheSameEmailAndGeneration)
{
    const auto identity = identityFrom(R"({"email":"ada@example.com","nimbet":{"profile":{"name":"Nim"}}})",
                                       {QStringLiteral("ada@example.com"), 3});
    ASSERT_TRUE(identity);
    EXPECT_TRUE(identity->isCurrent(Account{QStringLiteral("ada@example.com"), 3}));
    EXPECT_FALSE(identity->isCurrent(std::nullopt));
    EXPECT_FALSE(identity->isCurrent(Account{QStringLiteral("ada@example.com"), 4}));
    EXPECT_FALSE(identity->isCurrent(Account{QStringLiteral("Ada@example.com"), 3}));
    // As a hash key: an account with its own copy of the same text and
    // generation is the same key; another generation or spelling is not.
    const Account ada{QStringLiteral("ada@example.com"), 3};
    // Joining two pieces gives the text its own storage, so equality cannot come from shared data.
    const Account copy{QStringLiteral("ada@") + QStringLiteral("example.com"), 3};
    // Equal keys must hash alike under the same seed, or a set would keep both and miss lookups.
    EXPECT_EQ(qHash(ada, 17), qHash(copy, 17));
    // Four accounts go in, but ada and copy are one key, which leaves 3.
    const QSet<Account> keys{ada, copy, Account{QStringLiteral("ada@example.com"), 4},
                             Account{QStringLiteral("Ada@example.com"), 3}};
    EXPECT_EQ(keys.size(), 3);
    EXPECT_TRUE(keys.contains(copy));
}

} // namespace
} // namespace zelm::permissions

#include "VirtualScheduler.h"
#include "permissions/onboarding/OnboardingArtworkLoader.h"
#include "platform/HttpClient.h"

namespace zelm::permissions {
namespace {

// The picture's address comes from the backend: nothing but https is fetched.
TEST(OnboardingArtworkLoader, RefusesAnythingButHttpsWithoutARequest)
{
    VirtualScheduler scheduler;
    platform::HttpClient http(scheduler);
    const ArtworkLoader load = httpArtworkLoader(http);
    QObject context;
    for (const char *address : {"http://127.0.0.1:1/a.png", "file:///etc/passwd", "https:///nohost"}) {
        int answers = 0;
        // Starts out as a picture, so that an empty value afterwards proves the callback delivered
        // one.
        std::optional<QImage> answer = QImage(1, 1, QImage::Format_ARGB32);
        load(QUrl(QString::fromLatin1(address)), &context, [&](std::optional<QImage> image) {
            ++answers;
            answer = std::move(image);
        });
        // The scheduler is never advanced, so the refusal must have called back before load
        // returned, and exactly once.
        EXPECT_EQ(answers, 1) << address;
        EXPECT_FALSE(answer) << address;
        EXPECT_EQ(http.pendingCount(), 0u) << address;
    }
}

} // namespace
} // namespace zelm::permissions

/*
 * Checks a cache of the signed-in user that is spread over separate keys of a defaults store.
 * Saving marks the cache with the method "zelm", and loading gives a user back only when that mark
 * and an e-mail are both present. A wrong or missing mark makes the load wipe the keys. The
 * fixture gives each test a store in its own temporary directory, while the last test uses the
 * overloads that work on the standard defaults.
 */
#include "auth/CachedAuthInfo.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using zelm::UserDefaults;
using zelm::auth::CachedAuthInfo;
using User = CachedAuthInfo::User;

class CachedAuthInfoTest : public ::testing::Test {
protected:
    // Must stay above defaults: members are built in this order and the store's path comes from
    // dir. They are destroyed in reverse, so the store goes before its directory.
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};

    QStringList keys() const
    {
        // Filled in the fixed order of the loop, so tests can compare it with a literal list.
        QStringList present;
        for (const char *key : {"cachedAuth_method", "cachedAuth_email", "cachedAuth_name", "cachedAuth_clerkId"}) {
            if (defaults.contains(QString::fromUtf8(key)))
                present << QString::fromUtf8(key);
        }
        return present;
    }
};

TEST_F(CachedAuthInfoTest, SavedUserLoadsBack)
{
    // Left over from before, to show that save() removes it: the key is missing from the list
    // below.
    defaults.set(QStringLiteral("cachedAuth_clerkId"), QStringLiteral("user_123"));
    CachedAuthInfo::save(defaults, QStringLiteral("ada@zelm.test"), QStringLiteral("Ada"));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("cachedAuth_method")), QStringLiteral("zelm"));
    EXPECT_EQ(keys(), (QStringList{"cachedAuth_method", "cachedAuth_email", "cachedAuth_name"}));
    EXPECT_EQ(CachedAuthInfo::load(defaults), (User{"ada@zelm.test", QStringLiteral("Ada")}));

    // Saved again without a name: the old name goes.
    CachedAuthInfo::save(defaults, QString(), std::nullopt);
    // An empty e-mail that was saved still counts as one and loads as a user. A missing e-mail key
    // gives nothing.
    EXPECT_EQ(CachedAuthInfo::load(defaults), (User{"", std::nullopt}));

    CachedAuthInfo::clear(defaults);
    EXPECT_TRUE(keys().isEmpty());
    EXPECT_EQ(CachedAuthInfo::load(defaults), std::nullopt);
}

TEST_F(CachedAuthInfoTest, ACacheOfAnotherVersionIsCleared)
{
    struct Case {
        const char *name;
        std::optional<zelm::DefaultsValue> method;
    };
    const Case cases[] = {
        {"no method (clerk id and e-mail only)", std::nullopt},
        {"another method", zelm::DefaultsValue("clerk")},
        {"a method that is no text", zelm::DefaultsValue(true)},
        {"a method in other case", zelm::DefaultsValue("Zelm")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each row, because the load of the row before wiped the keys.
        defaults.set(QStringLiteral("cachedAuth_clerkId"), QStringLiteral("user_123"));
        defaults.set(QStringLiteral("cachedAuth_email"), QStringLiteral("ada@zelm.test"));
        defaults.set(QStringLiteral("cachedAuth_name"), QStringLiteral("Ada"));
        if (c.method)
            defaults.set(QStringLiteral("cachedAuth_method"), *c.method);
        EXPECT_EQ(CachedAuthInfo::load(defaults), std::nullopt);
        EXPECT_TRUE(keys().isEmpty());
    }
}

TEST_F(CachedAuthInfoTest, AMethodWithoutEmailLoadsNothingAndStays)
{
    defaults.set(QStringLiteral("cachedAuth_method"), QStringLiteral("zelm"));
    defaults.set(QStringLiteral("cachedAuth_name"), QStringLiteral("Ada"));
    EXPECT_EQ(CachedAuthInfo::load(defaults), std::nullopt);
    // The method is right, so the incomplete cache is left as it is; only a wrong method wipes it.
    EXPECT_EQ(keys(), (QStringList{"cachedAuth_method", "cachedAuth_name"}));
}

TEST(CachedAuthInfoStandard, UsesTheStandardDefaults)
{
    // Created first, so that the standard defaults used below are reached within this context.
    zelm::ServiceRoot root;
    CachedAuthInfo::save(QStringLiteral("ada@zelm.test"), std::nullopt);
    EXPECT_EQ(UserDefaults::standard().stringValue(QStringLiteral("cachedAuth_email")),
              QStringLiteral("ada@zelm.test"));
    EXPECT_EQ(CachedAuthInfo::load(), (User{"ada@zelm.test", std::nullopt}));
    CachedAuthInfo::clear();
    EXPECT_EQ(CachedAuthInfo::load(), std::nullopt);
    EXPECT_FALSE(UserDefaults::standard().contains(QStringLiteral("cachedAuth_email")));
}

} // namespace

/*
 * Checks how ContactResolver turns a phone number or email address into a name. The fixture gives
 * each test its own temporary home and a fake contact store; a test writes databases below that
 * home or fills the store, then calls resolve, which loads the sources when they are first needed.
 * The tests cover number matching, the order of the sources, when they are read again and a change
 * of location. The last two call the static helpers for nickname records and name keys directly.
 */
#include "ContactFixtures.h"
#include "FakeContactStore.h"

#include "readers/ReaderLocations.h"
#include "readers/contacts/ContactResolver.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zelm;
using zelm::test::AddressBookFixture;
using zelm::test::FakeContactStore;
using zelm::test::NicknameCacheFixture;

namespace {

Contact person(QString given, QString family, QStringList phones, QStringList emails = {}, QString nickname = {},
               QString organization = {})
{
    Contact c;
    c.givenName = std::move(given);
    c.familyName = std::move(family);
    c.nickname = std::move(nickname);
    c.organizationName = std::move(organization);
    c.phoneNumbers = std::move(phones);
    c.emailAddresses = std::move(emails);
    return c;
}

// Members are initialized in declaration order and the resolver takes both the home path and the
// store's address, so it must stay last. It exists before a test writes any database, so the tests
// depend on names being read at the first resolve and not in the constructor.
class ContactResolverTest : public ::testing::Test {
protected:
    QString home() const { return m_home.path(); }
    QTemporaryDir m_home;
    FakeContactStore m_store;
    ContactResolver m_resolver{ReaderLocations::underHome(m_home.path()), &m_store};
};


TEST_F(ContactResolverTest, AddressBookNumbersMatchInEveryWriting)
{
    AddressBookFixture::write(home(), {
                                          {.first = "Ada", .last = "Lovelace", .phones = {"(555) 123-4567"}},
                                          {.nickname = "Bobby", .emails = {"bob@example.com"}},
                                          {.organization = "Acme", .phones = {"+44 20 7946 0018"}},
                                          {.phones = {"+1 555 000 1111"}}, // no name at all
                                          {.first = "", .last = "Solo", .phones = {"555.222.3333"}},
                                      });
    struct Case {
        const char *handle;
        std::optional<std::string> name;
    };
    // The stored (555) 123-4567 has only ten digits, yet it is found for +15551234567 with eleven,
    // because the last ten agree. The row for +15550001111 matches a record that has no name, so
    // it gives nothing. An empty first name adds no leading space to "Solo".
    const Case cases[] = {
        {"+15551234567", "Ada Lovelace"},
        {"+1 (555) 123-4567", "Ada Lovelace"},
        {"1-555-123-4567", "Ada Lovelace"},
        {"5551234567", "Ada Lovelace"},
        {"BOB@Example.COM", "Bobby"},
        {"+442079460018", "Acme"},
        {"+15550001111", std::nullopt},
        {"+1 555 222 3333", "Solo"}, // dots stay in the key; its digits give the ten-digit key
        {"+15559999999", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(m_resolver.resolve(c.handle), c.name) << c.handle;
}

TEST_F(ContactResolverTest, SourcePrecedence)
{
    AddressBookFixture::write(home(), {{.first = "Book", .phones = {"+15551234567"}}});
    // The last two rows hold an incomplete record and a NULL value. Neither may yield a name or
    // stop the other rows from being read.
    NicknameCacheFixture::write(
        home(),
        {
            {"+15551234567", NicknameCacheFixture::nicknameRecord("Shared Name")},
            {"nick@example.com", NicknameCacheFixture::nicknameRecord("Nick Shared")},
            {"xml@example.com", NicknameCacheFixture::record({"$null", "dn", "$class", "fn", "x", "Xml Name"}, false)},
            {"broken@example.com", {0x62, 0x70, 0x6c, 0x69, 0x73, 0x74}},
            {"null@example.com", {}},
        });
    // This contact shares its first number with both other sources and its first address with the
    // nickname cache. The second number and address exist only here, so they show that the store
    // is consulted at all.
    m_store.contacts = {
        person("Store", "Person", {"+1 555 123 4567", "+1 555 765 4321"}, {"nick@example.com", "only@store.com"}),
    };
    EXPECT_EQ(m_resolver.resolve("+15551234567"), "Book") << "the address book wins over the nickname cache";
    EXPECT_EQ(m_resolver.resolve("NICK@example.com"), "Nick Shared") << "the nickname cache wins over the store";
    EXPECT_EQ(m_resolver.resolve("xml@example.com"), "Xml Name");
    EXPECT_EQ(m_resolver.resolve("broken@example.com"), std::nullopt);
    EXPECT_EQ(m_resolver.resolve("null@example.com"), std::nullopt);
    EXPECT_EQ(m_resolver.resolve("only@store.com"), "Store Person");
    EXPECT_EQ(m_resolver.resolve("+15557654321"), "Store Person");
}

TEST_F(ContactResolverTest, EmailDigitsNeverNameAPhone)
{
    // The digits in the address equal the last ten of +1 555 123 4567, so a key made from digits
    // alone would name that phone "Mail".
    AddressBookFixture::write(home(), {{.first = "Mail", .emails = {"john5551234567@example.com"}}});
    m_store.contacts = {person("Ben", "", {"5559876543"})};
    EXPECT_EQ(m_resolver.resolve("+1 555 123 4567"), std::nullopt);
    EXPECT_EQ(m_resolver.resolve("john5551234567@example.com"), "Mail");
    EXPECT_EQ(m_resolver.resolve("someone@5559876543"), std::nullopt) << "an address is not looked up by its tail";
    EXPECT_EQ(m_resolver.resolve("+1 (555) 987-6543"), "Ben");
}

TEST_F(ContactResolverTest, EmptySourcesAreNotReloadedForEveryRow)
{
    m_store.status = ContactStore::AuthorizationStatus::denied;
    // The handles run from +15550001000 to +15550001049, and none has a name. A resolver that took
    // an empty result for "not loaded yet" would read the store 50 times.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(m_resolver.resolve("+1555000" + std::to_string(1000 + i)), std::nullopt);
    EXPECT_EQ(m_store.enumerations.load(), 1);

    // Once per tool call the reader asks again; access granted meanwhile shows.
    m_store.status = ContactStore::AuthorizationStatus::authorized;
    m_store.contacts = {person("Late", "Grant", {"+15550001000"})};
    // An explicit call loads again as long as no names are known, which is how the newly granted
    // access is noticed.
    m_resolver.loadIfNeeded();
    EXPECT_EQ(m_store.enumerations.load(), 2);
    EXPECT_EQ(m_resolver.resolve("+15550001000"), "Late Grant");

    // With names known, nothing is read again.
    m_resolver.loadIfNeeded();
    // An unknown number alone is no reason to read the sources again.
    m_resolver.resolve("+15550009999");
    EXPECT_EQ(m_store.enumerations.load(), 2);
}

TEST_F(ContactResolverTest, SourcesAreWhereTheSettingsSay)
{
    AddressBookFixture::write(home(), {{.first = "Home", .phones = {"+15551234567"}}});
    const QString copied = home() + QStringLiteral("/copied");
    AddressBookFixture::write(copied, {{.first = "Copied", .phones = {"+15551234567"}}});
    NicknameCacheFixture::write(copied, {{"nick@example.com", NicknameCacheFixture::nicknameRecord("Nick Copied")}});
    // This loads the names from the first home, so the checks after the switch would fail if old
    // entries were kept.
    EXPECT_EQ(m_resolver.resolve("+15551234567"), "Home");
    // The nickname cache was written only under the other folder.
    EXPECT_EQ(m_resolver.resolve("nick@example.com"), std::nullopt);

    const ReaderLocations elsewhere = ReaderLocations::underHome(copied);
    // The same resolver is kept. Changing its locations has to discard the loaded names as well as
    // the paths.
    m_resolver.setLocations(elsewhere);
    EXPECT_EQ(m_resolver.resolve("+15551234567"), "Copied") << "names are read again from the new files";
    EXPECT_EQ(m_resolver.resolve("nick@example.com"), "Nick Copied");
}

TEST(ContactResolverNickname, ObjectTableScan)
{
    struct Case {
        const char *name;
        std::vector<std::uint8_t> data;
        std::optional<std::string> expected;
    };
    // The name is the first usable string after the first "dn". In the second row "$ignored",
    // "fn", "a" and the empty string are passed over and "Longer" is left. Strings before "dn",
    // such as "Before", do not count, and a table without "dn" gives nothing.
    const Case cases[] = {
        {"shared record", NicknameCacheFixture::nicknameRecord("Ann Smith"), "Ann Smith"},
        {"skips $, markers and one character",
         NicknameCacheFixture::record({"dn", "$ignored", "fn", "a", "", "Longer"}), "Longer"},
        {"the first dn counts", NicknameCacheFixture::record({"x", "dn", "Name One", "dn", "Name Two"}), "Name One"},
        {"nothing after dn", NicknameCacheFixture::record({"Before", "dn", "imageName", "NickNameImage"}),
         std::nullopt},
        {"no dn", NicknameCacheFixture::record({"$null", "Someone"}), std::nullopt},
        {"xml form", NicknameCacheFixture::record({"dn", "Xml"}, false), "Xml"},
        {"not a property list", {1, 2, 3, 4, 5}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ContactResolver::extractDisplayNameFromNicknamePlist(c.data), c.expected) << c.name;
}

TEST(ContactResolverNormalization, KeysAndPhoneLikeness)
{
    // Spaces, brackets, the hyphen and the plus sign go, and the country code stays.
    EXPECT_EQ(ContactResolver::nameKey("+1 (555) 123-4567"), "15551234567");
    EXPECT_EQ(ContactResolver::nameKey("Ann.B@Example.COM"), "ann.b@example.com");
    // Lower-casing has to cover letters outside ASCII, so a byte-wise conversion would not do.
    EXPECT_EQ(ContactResolver::nameKey("ÄNN@X.DE"), "änn@x.de");
    // Dots are kept because they also occur in addresses; the number still counts as phone-like
    // below.
    EXPECT_EQ(ContactResolver::nameKey("555.123.4567"), "555.123.4567");
    EXPECT_TRUE(ContactResolver::isPhoneLike("555.123.4567"));
    EXPECT_FALSE(ContactResolver::isPhoneLike("ann@example.com"));
    // Eleven digits do not make a phone number when the handle also contains letters.
    EXPECT_FALSE(ContactResolver::isPhoneLike("urn:biz:12345678901"));
}

} // namespace

/*
 * Tests contact search and lookup from vCard text up to the JSON that the tools return. The parser
 * and the matching rules are called directly, the folder-based store runs on temporary files, and
 * the service and tool executor run mostly over a fake store whose status, answers and failures a
 * test sets. A request passes from executor to service to store and comes back as a success or
 * error envelope, which many tests compare as a whole string. Access has to be settled before a
 * store is read, and the last test covers what happens when the askers are destroyed while that
 * question is still open.
 */
#include "ContactFixtures.h"
#include "FakeContactStore.h"

#include "StandInBackend.h"
#include "StandInWebApp.h"

#include "core/Coro.h"
#include "core/ServiceRoot.h"
#include "VirtualScheduler.h"
#include "platform/HttpClient.h"
#include "telemetry/Analytics.h"
#include "telemetry/AnalyticsAxiomForwarder.h"
#include "core/Logger.h"
#include "core/UserDefaults.h"
#include "readers/contacts/ContactMatcher.h"
#include "readers/contacts/ContactsService.h"
#include "readers/contacts/ContactsToolExecutor.h"
#include "readers/contacts/VCardContactStore.h"
#include "readers/contacts/VCardParser.h"

#include <QCoro/QCoroFuture>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QFile>
#include <QPromise>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zelm;
using zelm::test::FakeContactStore;
using zelm::test::writeVCardFile;
using Status = ContactStore::AuthorizationStatus;

namespace {

Contact contactPerson(QString given, QString family, QStringList phones = {}, QStringList emails = {}, QString nickname = {},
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

} // namespace

// --- vCard files -------------------------------------------------------------

TEST(VCardParser, ReadsTheFieldsOfEachCard)
{
    // The input mixes CRLF and LF, versions 2.1 to 4.0, a group prefix (item1.), a folded line,
    // quoted-printable text and bare parameters. The third card is ended by the next BEGIN and the
    // fourth by the end of the input, so four cards come out although there are only two END
    // lines.
    const std::string text = "BEGIN:VCARD\r\n"
                             "VERSION:3.0\r\n"
                             "N:Lovelace;Ada;;;\r\n"
                             "FN:Ada Lovelace\r\n"
                             "NICKNAME:Countess,Ada\r\n"
                             "ORG:Analytical Engines\\, Ltd;Research\r\n"
                             "item1.TEL;type=CELL;type=pref:+1 (555) 123-4567\r\n"
                             "TEL;TYPE=HOME:555\r\n"
                             " 765 4321\r\n"
                             "EMAIL;TYPE=INTERNET:ada@example.com\r\n"
                             "UID:ada-1\r\n"
                             "END:VCARD\r\n"
                             "BEGIN:VCARD\n"
                             "VERSION:4.0\n"
                             "FN:Only Formatted\n"
                             "TEL;VALUE=uri:tel:+44-20-7946-0018\n"
                             "EMAIL:mailto:only@example.com\n"
                             "NOTE:ignored\\nline\n"
                             "END:VCARD\n"
                             "BEGIN:VCARD\n"
                             "VERSION:2.1\n"
                             "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=BCrgen\n"
                             "TEL;CELL:+49 30 1234567\n"
                             "BEGIN:VCARD\n" // no END before the next card
                             "N:Last;\n"
                             "ORG:\"Quoted:Colon\"\n";
    const auto cards = VCardParser::parse(QByteArray::fromStdString(text), QStringLiteral("people.vcf"));
    ASSERT_EQ(cards.size(), 4u);
    EXPECT_EQ(cards[0].identifier, QStringLiteral("ada-1"));
    EXPECT_EQ(cards[0].givenName, QStringLiteral("Ada"));
    EXPECT_EQ(cards[0].familyName, QStringLiteral("Lovelace"));
    EXPECT_EQ(cards[0].nickname, QStringLiteral("Countess"));
    // The escaped comma belongs to the name, while the unescaped semicolon starts the department,
    // which is left out.
    EXPECT_EQ(cards[0].organizationName, QStringLiteral("Analytical Engines, Ltd"));
    // Unfolding removes the line break and exactly one space, so "555" and " 765 4321" join as
    // "555765 4321".
    EXPECT_EQ(cards[0].phoneNumbers, (QStringList{QStringLiteral("+1 (555) 123-4567"), QStringLiteral("555765 4321")}));
    EXPECT_EQ(cards[0].emailAddresses, QStringList{QStringLiteral("ada@example.com")});
    EXPECT_EQ(cards[1].givenName, QStringLiteral("Only Formatted")) << "a card without N is known by FN";
    // The tel: and mailto: schemes are removed, leaving the same bare form as in the other cards.
    EXPECT_EQ(cards[1].phoneNumbers, QStringList{QStringLiteral("+44-20-7946-0018")});
    EXPECT_EQ(cards[1].emailAddresses, QStringList{QStringLiteral("only@example.com")});
    // A card without a UID gets an identifier made from the file name and a number, here
    // people.vcf#1 for the second card.
    EXPECT_EQ(cards[1].identifier, QStringLiteral("people.vcf#1"));
    EXPECT_EQ(cards[2].familyName, QStringLiteral("M\u00fcller"));
    EXPECT_EQ(cards[2].givenName, QStringLiteral("J\u00fcrgen"));
    EXPECT_EQ(cards[3].familyName, QStringLiteral("Last"));
    // Quotes have no meaning in a value, and only the first colon separates it from the property
    // name.
    EXPECT_EQ(cards[3].organizationName, QStringLiteral("\"Quoted:Colon\""));
}

TEST(VCardParser, SurvivesGarbage)
{
    // The length is given because a QByteArray built from the pointer alone would end at the NUL.
    EXPECT_TRUE(VCardParser::parse(QByteArray("\xff\xfe\x00garbage:\n::\n;;;", 16), QStringLiteral("x")).empty());
    const auto cards =
        VCardParser::parse(QByteArray("BEGIN:VCARD\nN:\xC3(bad;\xE2\x82\nEND:VCARD\n"), QStringLiteral("x"));
    ASSERT_EQ(cards.size(), 1u);
    // C3 must be followed by a continuation byte and "(" is none, so only that byte becomes U+FFFD
    // and the rest of the name survives.
    EXPECT_EQ(cards[0].familyName, QStringLiteral("\ufffd(bad"));
}

// --- matching rules ----------------------------------------------------------

TEST(ContactMatcher, NamesIgnoreCaseAndDiacritics)
{
    // The contact has a diacritic in two fields, a hyphenated family name, a nickname and an
    // organization, so the queries can take words from different fields.
    const Contact zoe = contactPerson(QStringLiteral("Zo\u00eb"), QStringLiteral("Saldana-Perego"), {}, {},
                               QStringLiteral("Zee"), QStringLiteral("\u00c9cole Normale"));
    struct Case {
        const char *query;
        bool matches;
    };
    // Each query word must begin some word of the contact, in any order and across fields: "sal
    // zoe" finds Saldana and Zoë, and "normale zoe" joins organization and given name. "oe" fails
    // because it starts no word, "zoey" because it is longer than the word, and "zoe smith"
    // because one word has no match. A query without any word matches nothing, not everyone.
    const Case cases[] = {
        {"zoe", true},    {"ZO\xC3\x8B", true},  {"zo", true},      {"saldana", true},
        {"perego", true}, {"zoe sal", true},     {"sal zoe", true}, {"zee", true},
        {"ecole", true},  {"normale zoe", true}, {"oe", false},     {"zoe smith", false},
        {"", false},      {"   ", false},        {"-", false},      {"zoey", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ContactMatcher::matchesName(zoe, ContactMatcher::nameTokens(QString::fromUtf8(c.query))), c.matches)
            << c.query;
}

TEST(ContactMatcher, PhonesCompareDigitsWithTheLastTenRule)
{
    struct Case {
        const char *a;
        const char *b;
        bool matches;
    };
    // In the third row 445551234567 and 15551234567 share the last ten digits 5551234567, so
    // different country codes still match. In the fifth row one side has only seven digits, so all
    // digits are compared and 5551234 differs from 15555551234. Two texts without digits do not
    // match even when they are equal.
    const Case cases[] = {
        {"+1 (555) 123-4567", "5551234567", true},
        {"+1 (555) 123-4567", "+15551234567", true},
        {"+44 555 123 4567", "+1 555 123 4567", true}, // same last ten digits
        {"555-1234", "5551234", true},
        {"555-1234", "+1 555 555 1234", false}, // fewer than ten: all digits must agree
        {"5551234567", "5551234568", false},
        {"abc", "abc", false}, // no digits
        {"", "", false},
        {"\xD9\xA5\xD9\xA5\xD9\xA5 1234567", "555 1234567", true}, // Arabic-Indic digits
    };
    for (const auto &c : cases)
        EXPECT_EQ(ContactMatcher::phoneNumbersMatch(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.matches)
            << c.a << " / " << c.b;
    EXPECT_TRUE(
        ContactMatcher::emailAddressesMatch(QStringLiteral("Ann@Example.com"), QStringLiteral("ann@EXAMPLE.com")));
    EXPECT_FALSE(
        ContactMatcher::emailAddressesMatch(QStringLiteral("ann@example.com"), QStringLiteral("ann@example.co")));
}

// The first name available is used: given and family name, then the nickname, then the
// organization. With none of them the result is empty.
TEST(ContactMatcher, DisplayName)
{
    EXPECT_EQ(ContactMatcher::displayName(contactPerson(QStringLiteral("Ada"), QStringLiteral("Lovelace"))),
              QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(ContactMatcher::displayName(contactPerson({}, QStringLiteral("Lovelace"))), QStringLiteral("Lovelace"));
    EXPECT_EQ(ContactMatcher::displayName(contactPerson({}, {}, {}, {}, QStringLiteral("Nick"), QStringLiteral("Org"))),
              QStringLiteral("Nick"));
    EXPECT_EQ(ContactMatcher::displayName(contactPerson({}, {}, {}, {}, {}, QStringLiteral("Org"))), QStringLiteral("Org"));
    EXPECT_EQ(ContactMatcher::displayName(contactPerson(QStringLiteral(" "), {})), QStringLiteral(" ")) << "nothing trimmed";
    EXPECT_EQ(ContactMatcher::displayName(contactPerson({}, {})), QString());
}

// --- the vCard store ---------------------------------------------------------

class VCardContactStoreTest : public ::testing::Test {
protected:
    // Only a path: the folder does not exist until a test writes a file into it, which lets the
    // tests cover a missing folder too.
    QString folder() const { return m_dir.filePath(QStringLiteral("contacts")); }
    QTemporaryDir m_dir;
    UserDefaults m_defaults{m_dir.filePath(QStringLiteral("defaults.json"))};
    // Declared after the directory and the settings because its construction uses both.
    VCardContactStore m_store{folder(), m_defaults};
};

// The setting has three states: missing means undecided, true authorized and false denied. The
// test goes through all of them with one store, which must see each change at once.
TEST_F(VCardContactStoreTest, AccessFollowsTheSetting)
{
    writeVCardFile(folder(), QStringLiteral("a.vcf"), "BEGIN:VCARD\nN:A;Ann\nEND:VCARD\n");
    EXPECT_EQ(m_store.authorizationStatus(), Status::notDetermined);
    // Reading without a decision is an error and not an empty result, so a caller can tell missing
    // access from missing contacts.
    EXPECT_THROW(m_store.unifiedContactsMatchingName(QStringLiteral("ann")), ContactStoreError);

    // Without a way to ask, an undecided request stays undecided.
    EXPECT_FALSE(QCoro::waitFor(m_store.requestAccess()));
    EXPECT_EQ(m_store.authorizationStatus(), Status::notDetermined);

    int asked = 0;
    // The counter is captured by reference and must outlive both requests below.
    m_store.setAccessPrompt([&asked]() -> QCoro::Task<bool> {
        ++asked;
        co_return true;
    });
    EXPECT_TRUE(QCoro::waitFor(m_store.requestAccess()));
    // The second request is answered from the stored decision, so the prompt does not run again.
    EXPECT_TRUE(QCoro::waitFor(m_store.requestAccess()));
    EXPECT_EQ(asked, 1) << "a decision is asked for once";
    EXPECT_EQ(m_defaults.boolValue(QLatin1String(VCardContactStore::accessKey)), true);
    EXPECT_EQ(m_store.unifiedContactsMatchingName(QStringLiteral("ann")).size(), 1u);

    ASSERT_TRUE(m_defaults.set(QLatin1String(VCardContactStore::accessKey), false));
    EXPECT_EQ(m_store.authorizationStatus(), Status::denied);
    // Caught by hand because the kind of the error matters, not just its type.
    try {
        m_store.enumerateContacts([](const Contact &) {});
        ADD_FAILURE() << "no access";
    } catch (const ContactStoreError &e) {
        EXPECT_EQ(e.kind(), ContactStoreError::Kind::NotAuthorized);
    }
}

// With access granted, a missing folder is reported as Unavailable, which differs from the
// NotAuthorized kind of a refusal.
TEST_F(VCardContactStoreTest, ReadsTheFolderInNameOrderAndSeesChanges)
{
    ASSERT_TRUE(m_defaults.set(QLatin1String(VCardContactStore::accessKey), true));
    try {
        m_store.enumerateContacts([](const Contact &) {});
        ADD_FAILURE() << "the folder is missing";
    } catch (const ContactStoreError &e) {
        EXPECT_EQ(e.kind(), ContactStoreError::Kind::Unavailable);
        EXPECT_NE(std::string(e.what()).find("does not exist"), std::string::npos);
    }

    writeVCardFile(folder(), QStringLiteral("b.vcf"), "BEGIN:VCARD\nN:;Bea\nTEL:+15550002222\nEND:VCARD\n");
    // Written after b.vcf but expected first, so the order comes from the file names and not from
    // creation. The upper-case extension also has to be accepted, while notes.txt is ignored
    // despite its valid card.
    writeVCardFile(folder(), QStringLiteral("a.VCF"), "BEGIN:VCARD\nN:;Al\nEMAIL:al@example.com\nEND:VCARD\n");
    writeVCardFile(folder(), QStringLiteral("notes.txt"), "BEGIN:VCARD\nN:;Nope\nEND:VCARD\n");
    QStringList names;
    m_store.enumerateContacts([&](const Contact &c) { names.append(c.givenName); });
    EXPECT_EQ(names, (QStringList{QStringLiteral("Al"), QStringLiteral("Bea")}));
    // The stored number has a leading 1 and the query does not; the last ten digits agree.
    EXPECT_EQ(m_store.unifiedContactsMatchingPhoneNumber(QStringLiteral("(555) 000-2222")).size(), 1u);
    EXPECT_EQ(m_store.unifiedContactsMatchingEmailAddress(QStringLiteral("AL@example.com")).size(), 1u);

    writeVCardFile(folder(), QStringLiteral("b.vcf"), "BEGIN:VCARD\nN:;Beatrice Longer\nEND:VCARD\n");
    names.clear();
    // The same store object is asked again, so contacts remembered from the first pass must not
    // hide the rewritten file.
    m_store.enumerateContacts([&](const Contact &c) { names.append(c.givenName); });
    EXPECT_EQ(names, (QStringList{QStringLiteral("Al"), QStringLiteral("Beatrice Longer")}));
}

// --- the service -------------------------------------------------------------

class ContactsServiceTest : public ::testing::Test {
protected:
    ContactsServiceTest()
    {
        // The first three contacts each have a word starting with "ada", the third only in its
        // organization. The fourth has no name at all, so it can be found by number or address but
        // has no name to report.
        m_store.contacts = {
            contactPerson(QStringLiteral("Ada"), QStringLiteral("Lovelace"), {QStringLiteral("+1 (555) 123-4567")},
                   {QStringLiteral("ada@example.com")}),
            contactPerson(QStringLiteral("Adam"), QStringLiteral("Smith"), {QStringLiteral("555-1234")}),
            contactPerson({}, {}, {QStringLiteral("+1 555 000 9999")}, {}, {}, QStringLiteral("Adamant Corp")),
            contactPerson({}, {}, {QStringLiteral("+1 555 000 8888")}, {QStringLiteral("anon@example.com")}),
        };
    }

    // Blocks until the tool call has finished while events keep running. A call that threw would
    // never return from waitFor, so failures have to arrive as an error envelope.
    std::string run(const char *tool, const QByteArray &params)
    {
        return QCoro::waitFor(m_executor.execute(QString::fromUtf8(tool), params)).toStdString();
    }

    // The service refers to the store and the executor to the service. This order builds each
    // after what it uses and destroys it before.
    FakeContactStore m_store;
    ContactsService m_service{m_store};
    ContactsToolExecutor m_executor{m_service};
};

TEST_F(ContactsServiceTest, GoldenEnvelopes)
{
    // The whole string is compared, so key order and escaping are part of the expectation. Keys
    // are in alphabetical order, results keep the order of the store, and an empty list is written
    // as [] instead of being left out.
    EXPECT_EQ(run("search_contacts", R"({"query":"ada"})"),
              "{\"data\":[{\"emails\":[\"ada@example.com\"],\"name\":\"Ada Lovelace\",\"phones\":[\"+1 (555) "
              "123-4567\"]},{\"emails\":[],\"name\":\"Adam Smith\",\"phones\":[\"555-1234\"]},{\"emails\":[],\"name\":"
              "\"Adamant Corp\",\"phones\":[\"+1 555 000 9999\"]}],\"success\":true}");
    EXPECT_EQ(
        run("lookup_contacts",
            R"({"identifiers":["+15551234567","ADA@EXAMPLE.COM","anon@example.com","-() ","5551234","5551234","x/y"]})"),
        "{\"data\":[{\"identifier\":\"+15551234567\",\"name\":\"Ada Lovelace\"},{\"identifier\":"
        "\"ADA@EXAMPLE.COM\",\"name\":\"Ada Lovelace\"},{\"identifier\":\"anon@example.com\"},{\"identifier\":"
        "\"-() \"},{\"identifier\":\"5551234\",\"name\":\"Adam Smith\"},{\"identifier\":\"5551234\",\"name\":"
        "\"Adam Smith\"},{\"identifier\":\"x\\/y\"}],\"success\":true}");
    EXPECT_EQ(run("lookup_contacts", R"({"identifiers":[]})"), "{\"data\":[],\"success\":true}");
    // Tool names are compared with their case.
    EXPECT_EQ(
        run("Search_Contacts", "{}"),
        "{\"error\":\"Unknown contacts tool: Search_Contacts\",\"errorCode\":\"UNKNOWN_TOOL\",\"success\":false}");
    EXPECT_FALSE(m_store.readOnMainThread) << "the store is read on a worker";
}

TEST_F(ContactsServiceTest, SearchLimits)
{
    // Gives -1 when the answer has no data, so an error envelope cannot pass for an empty result.
    auto count = [&](const QByteArray &params) -> long {
        const auto v = AnyCodable::fromJson(run("search_contacts", params));
        const auto *data = v.find("data");
        return data ? static_cast<long>(data->array()->size()) : -1;
    };
    // Thirty matches are more than the default limit and fewer than 1000, so both sides of the
    // limit show.
    for (int i = 0; i < 30; ++i)
        m_store.contacts.push_back(contactPerson(QStringLiteral("Zed"), QString::number(i)));
    // A missing limit and an explicit null both mean 20. Zero is a valid limit that returns
    // nothing, and 1000 returns the 30 contacts there are.
    EXPECT_EQ(count(R"({"query":"zed"})"), 20);
    EXPECT_EQ(count(R"({"query":"zed","limit":null})"), 20);
    EXPECT_EQ(count(R"({"query":"zed","limit":3})"), 3);
    EXPECT_EQ(count(R"({"query":"zed","limit":0})"), 0);
    EXPECT_EQ(count(R"({"query":"zed","limit":1000})"), 30);
    EXPECT_EQ(count(R"({"query":""})"), 0);
    // A negative limit is well-formed JSON with a bad value, so it has its own code, unlike the
    // malformed parameters in the next test.
    EXPECT_EQ(run("search_contacts", R"({"query":"zed","limit":-1})"),
              "{\"error\":\"Invalid limit: must not be negative\",\"errorCode\":\"INVALID_PARAM\",\"success\":false}");
}

TEST_F(ContactsServiceTest, MalformedParameters)
{
    // The rows cover a missing field, wrong types, a list with wrong elements, null, empty
    // parameters and incomplete JSON. A limit given as the string "3" is refused and not
    // converted.
    const std::pair<const char *, const char *> cases[] = {
        {"search_contacts", R"({"limit":3})"},
        {"search_contacts", R"({"query":5})"},
        {"search_contacts", R"({"query":"a","limit":"3"})"},
        {"search_contacts", ""},
        {"lookup_contacts", R"({"identifiers":"+15551234567"})"},
        {"lookup_contacts", R"({"identifiers":[1,2]})"},
        {"lookup_contacts", R"({"identifiers":null})"},
        {"lookup_contacts", "{"},
    };
    for (const auto &[tool, params] : cases) {
        const auto v = AnyCodable::fromJson(run(tool, params));
        EXPECT_EQ(*v.find("errorCode")->string(), "EXECUTION_ERROR") << tool << " " << params;
        EXPECT_TRUE(v.find("error")->string()->starts_with("Contacts tool execution failed: "));
        // An error envelope carries no data key at all, not even an empty list.
        EXPECT_EQ(v.find("data"), nullptr);
    }
}

TEST_F(ContactsServiceTest, NoAccess)
{
    const std::string noAccess = "{\"error\":\"Contacts access not granted. Allow Contacts access when the "
                                 "assistant asks, or set \\\"contactsAccessGranted\\\" to true in its "
                                 "settings.\",\"errorCode\":\"NO_ACCESS\",\"success\":false}";
    // A stored refusal has to stop the call before the store is asked for access or queried, as
    // the two counters below show.
    m_store.status = Status::denied;
    EXPECT_EQ(run("search_contacts", R"({"query":"ada"})"), noAccess);
    EXPECT_EQ(run("lookup_contacts", R"({"identifiers":["x"]})"), noAccess);
    EXPECT_EQ(m_store.requests, 0) << "a refusal is not asked again";
    EXPECT_EQ(m_store.queries.load(), 0);

    // Undecided: asked once, and the answer holds.
    m_store.status = Status::notDetermined;
    // The fake store's answer has three forms: false refuses, true grants, and no value makes the
    // request itself fail.
    m_store.requestAnswer = false;
    EXPECT_EQ(run("search_contacts", R"({"query":"ada"})"), noAccess);
    EXPECT_EQ(m_store.requests, 1);

    // A failed request is an app log record, delivered to the analytics endpoint.
    {
        QTemporaryDir home;
        VirtualScheduler clock;
        standin::StandInBackend backend;
        ASSERT_TRUE(backend.listen());
        standin::StandInWebApp web(backend);
        UserDefaults defaults(home.filePath(QStringLiteral("defaults.json")));
        // Analytics is given pointers to the clock, the client and the settings, so these are
        // declared before the root that owns it and outlive it.
        platform::HttpClient http(clock);
        // After what analytics uses, so analytics goes first.
        ServiceRoot root;
        auto &analytics = root.instance<telemetry::Analytics>([&] {
            return std::make_unique<telemetry::Analytics>(
                telemetry::Analytics::Dependencies{&clock, &http, web.origin(), &defaults, nullptr});
        });
        m_store.status = Status::notDetermined;
        m_store.requestAnswer = std::nullopt;
        // The caller sees the same answer as after a refusal; the cause goes only to the log.
        EXPECT_EQ(run("search_contacts", R"({"query":"ada"})"), noAccess);
        // Nothing in this block moves the virtual clock forward, so the queued record is sent by
        // an explicit flush.
        analytics.forwarder().flush();
        // Delivery goes through the event loop, so events are processed until the record arrives.
        // The ten seconds only bound the wait when nothing comes.
        const QDeadlineTimer deadline(10000);
        while (web.analyticsRecords().isEmpty() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // ASSERT, because the next line reads the first record.
        ASSERT_EQ(web.analyticsRecords().size(), 1);
        const QJsonObject record = web.analyticsRecords().at(0).toObject();
        EXPECT_EQ(record.value(QStringLiteral("eventName")).toString(), QStringLiteral("app_log"));
        const QJsonObject metadata = record.value(QStringLiteral("metadata")).toObject();
        EXPECT_EQ(metadata.value(QStringLiteral("message")).toString(),
                  QStringLiteral("Contacts access request failed: the prompt broke"));
        EXPECT_EQ(metadata.value(QStringLiteral("log_level")).toString(), QStringLiteral("error"));
        EXPECT_EQ(metadata.value(QStringLiteral("subsystem")).toString(), QStringLiteral("contacts"));
    }

    m_store.status = Status::notDetermined;
    m_store.requestAnswer = true;
    // Access granted during the call takes effect in that same call, without a second attempt by
    // the caller.
    EXPECT_EQ(AnyCodable::fromJson(run("search_contacts", R"({"query":"ada"})")).find("success")->boolean(), true);
}

// The two kinds of failure are reported differently. An unavailable store is an access problem for
// both tools, while a failed read is a search error for one tool and a missing name for the other.
TEST_F(ContactsServiceTest, StoreFailures)
{
    m_store.failure = ContactStoreError::Kind::Unavailable;
    EXPECT_EQ(
        run("search_contacts", R"({"query":"ada"})"),
        "{\"error\":\"Contacts are not available: the store failed\",\"errorCode\":\"NO_ACCESS\",\"success\":false}");
    EXPECT_EQ(
        run("lookup_contacts", R"({"identifiers":["x"]})"),
        "{\"error\":\"Contacts are not available: the store failed\",\"errorCode\":\"NO_ACCESS\",\"success\":false}");
    m_store.failure = ContactStoreError::Kind::Failed;
    EXPECT_EQ(
        run("search_contacts", R"({"query":"ada"})"),
        "{\"error\":\"Failed to search contacts: the store failed\",\"errorCode\":\"SEARCH_ERROR\",\"success\":false}");
    // This number belongs to Ada Lovelace, so the missing name can only come from the failure.
    EXPECT_EQ(run("lookup_contacts", R"({"identifiers":["+15551234567"]})"),
              "{\"data\":[{\"identifier\":\"+15551234567\"}],\"success\":true}")
        << "a failed lookup is a match without a name";
}

TEST_F(ContactsServiceTest, IdentifiersWithoutDigitsOrAtAreNotFetched)
{
    const int before = m_store.queries.load();
    // Each of these identifiers is empty once spaces, hyphens and brackets are removed. The call
    // still succeeds, and the unchanged counter shows that the store was left alone.
    const auto r = QCoro::waitFor(m_service.lookupIdentifiers({" - ( ) ", "", "()"}));
    EXPECT_TRUE(r.success);
    EXPECT_EQ(m_store.queries.load(), before);
    // A leading plus sign is kept, so the two results differ by the country prefix.
    EXPECT_EQ(ContactMatcher::withoutPhonePunctuation("+1 (555) 123-4567"), "+15551234567");
    EXPECT_EQ(ContactMatcher::withoutPhonePunctuation("(555) 123-4567"), "5551234567");
}

// Runs the tools over the real folder store, so parsing, matching and the envelopes are tested
// together.
TEST_F(VCardContactStoreTest, ServiceOverTheFolder)
{
    ContactsService service(m_store);
    ContactsToolExecutor executor(service);
    auto run = [&](const char *tool, const QByteArray &params) {
        return QCoro::waitFor(executor.execute(QString::fromUtf8(tool), params)).toStdString();
    };
    ASSERT_TRUE(m_defaults.set(QLatin1String(VCardContactStore::accessKey), true));
    const std::string missing = run("lookup_contacts", R"({"identifiers":["+15551234567"]})");
    // The folder has not been written yet. Its absence is reported as NO_ACCESS, and the reason
    // given by the store has to reach the caller's message.
    EXPECT_NE(missing.find("\"errorCode\":\"NO_ACCESS\""), std::string::npos);
    EXPECT_NE(missing.find("does not exist"), std::string::npos) << missing;

    writeVCardFile(folder(), QStringLiteral("people.vcf"),
                   "BEGIN:VCARD\nVERSION:3.0\nN:Lovelace;Ada\nTEL:+1 (555) 123-4567\nEMAIL:ada@example.com\nEND:VCARD\n"
                   "BEGIN:VCARD\nVERSION:3.0\nN:M\xC3\xBCller;J\xC3\xBCrgen\nEND:VCARD\n");
    // "jurgen" and "mu" match Jürgen and the start of Müller without their diacritics, while the
    // answer keeps the original spelling.
    EXPECT_EQ(run("search_contacts", R"({"query":"jurgen mu"})"),
              "{\"data\":[{\"emails\":[],\"name\":\"J\xC3\xBCrgen M\xC3\xBCller\",\"phones\":[]}],\"success\":true}");
    EXPECT_EQ(run("lookup_contacts", R"({"identifiers":["555 123 4567","Ada@Example.com"]})"),
              "{\"data\":[{\"identifier\":\"555 123 4567\",\"name\":\"Ada Lovelace\"},{\"identifier\":"
              "\"Ada@Example.com\",\"name\":\"Ada Lovelace\"}],\"success\":true}");
}

// --- lifetimes ---------------------------------------------------------------

namespace {

// The future is taken by value, so the coroutine frame holds its own copy and can still be resumed
// after the prompt and its store are gone.
QCoro::Task<bool> awaitAnswer(QFuture<bool> answer)
{
    const bool granted = co_await answer;
    co_return granted;
}

// QCoro::waitFor never returns from a task that throws: the task is awaited
// here instead.
QCoro::Task<bool> endsCancelled(QCoro::Task<QByteArray> call)
{
    // Only Cancelled counts as the expected end. A normal result or another exception gives false,
    // so the test fails instead of hanging.
    try {
        co_await call;
    } catch (const Cancelled &) {
        co_return true;
    } catch (...) {
    }
    co_return false;
}

} // namespace

// The user answers the access prompt after the objects that asked are gone:
// the call ends with Cancelled and nothing touches them.
TEST(ContactsLifetimes, AnAnswerAfterTheAskersAreGone)
{
    // The first round leaves the store alive and the second destroys it too, because the stored
    // setting must differ between them.
    for (const bool storeGoesToo : {false, true}) {
        SCOPED_TRACE(storeGoesToo ? "store, service and executor gone" : "service and executor gone");
        QTemporaryDir dir;
        // The settings outlive the store in both rounds, so the last check can still read them.
        UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
        auto store = std::make_unique<VCardContactStore>(dir.filePath(QStringLiteral("contacts")), defaults);
        QPromise<bool> answer;
        const QFuture<bool> answered = answer.future();
        answer.start();
        // The lambda is not a coroutine itself; it only passes its captured future on. Nothing
        // that resumes later therefore depends on the lambda, which is destroyed with the store.
        store->setAccessPrompt([answered] { return awaitAnswer(answered); });
        auto service = std::make_unique<ContactsService>(*store);
        auto executor = std::make_unique<ContactsToolExecutor>(*service);

        // A QCoro task starts running at once, so the call has already reached the prompt and is
        // suspended there when this line returns.
        auto call = executor->execute(QStringLiteral("search_contacts"), R"({"query":"ada"})");
        // Destroyed in the reverse order of construction, since each object refers to the next
        // one.
        executor.reset();
        service.reset();
        if (storeGoesToo)
            store.reset();
        // The result has to be added before finish, because finishing is what wakes the waiting
        // coroutine.
        answer.addResult(true);
        answer.finish();
        EXPECT_TRUE(QCoro::waitFor(endsCancelled(std::move(call))));
        // With the store alive the answer is saved as true even though the call was cancelled.
        // With the store gone the setting stays missing, so the next request would ask again.
        EXPECT_EQ(defaults.boolValue(QLatin1String(VCardContactStore::accessKey)),
                  storeGoesToo ? std::nullopt : std::optional<bool>(true))
            << "a live store still records the answer";
    }
}

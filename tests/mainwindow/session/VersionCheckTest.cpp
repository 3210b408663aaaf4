// The version gate with its back-off, and the cached agent name.

#include "RootFixture.h"

#include "RealtimeTestSupport.h"
#include "StandInBackend.h"

#include "backend/realtime/RealtimeClient.h"
#include "mainwindow/session/AgentNameFetch.h"
#include "mainwindow/session/PersonalAssistantInfo.h"
#include "mainwindow/session/VersionCheckSubscription.h"

namespace zelm::mainwindow::test {
namespace {

using namespace std::chrono_literals;

const QString versionCheck = QStringLiteral("desktop/versionCheck:checkVersion");
const QString personalAssistant = QStringLiteral("assistant/queries:getPersonalAssistant");

// Builds a complete answer. With `attribution` unset the key is left out altogether instead of
// being sent as false, so a test can tell an absent field from an explicit false.
AnyCodable versionValue(bool supported, std::optional<bool> attribution = std::nullopt)
{
    AnyCodable::Object object{{"supported", supported},
                              {"minimumVersion", std::string("1.0.0")},
                              {"supportedVersions", AnyCodable::Array{std::string("1.4.2")}}};
    if (attribution)
        object["nativeAnalyticsAttributionSupported"] = *attribution;
    return AnyCodable(object);
}

class VersionCheckTest : public RootFixture {
protected:
    // Counts attempts started so far, ended ones included, so a failed attempt still counts;
    // activeCount is the one that drops to 0.
    int attempts() const { return client.subscriptionCount(versionCheck); }
    // Advances to just before `seconds` and checks no attempt started, then
    // to it and checks one did.
    void expectNextAttemptAfter(int seconds)
    {
        // The wait is measured from the clock at the moment of the call, so call this straight
        // after the failure that began the wait. On return the new attempt is open, and the caller
        // has to fail it or deliver to it before expecting another.
        const int before = attempts();
        advance(std::chrono::seconds(seconds) - 1ms);
        EXPECT_EQ(attempts(), before) << "before " << seconds << " s";
        advance(1ms);
        EXPECT_EQ(attempts(), before + 1) << "at " << seconds << " s";
    }
};

TEST_F(VersionCheckTest, SubscribesWithTheAppVersionAndPlatform)
{
    appeared();
    // Asserted rather than expected, because front() below needs at least one subscription.
    ASSERT_EQ(attempts(), 1);
    const auto &args = client.subs.front()->args;
    ASSERT_TRUE(args);
    EXPECT_EQ(*args->at("appVersion").string(), "1.4.2");
    EXPECT_EQ(*args->at("os").string(), "macos");
}

TEST_F(VersionCheckTest, FailuresFailOpenAndBackOffUpToThirtyTwoSeconds)
{
    RootViewModel &root = appeared();
    // This tests the optional itself: it is empty until an answer or a failure arrives, which is a
    // different state from an answer of false.
    EXPECT_FALSE(root.isVersionSupported());
    ASSERT_TRUE(client.fail(versionCheck, QStringLiteral("socket closed")));
    EXPECT_EQ(root.isVersionSupported(), std::optional<bool>(true));
    const auto logged = services.logsWith(QStringLiteral("Version check subscribe error: socket closed"));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, RootServices::LogLevel::Warn);
    EXPECT_EQ(logged[0].subsystem, QStringLiteral("version"));
    EXPECT_EQ(services.breadcrumbs(QStringLiteral("Version check subscription failed (fail-open)")).size(), 1u);

    // The failure above has already begun the 2 s wait. Each pass runs out one wait and fails the
    // attempt it opens, which begins the next: 2, 4, 8, 16, then 32. The repeated 32s show that
    // the doubling stops there, and the last failure leaves one more 32 s wait running for the
    // step after the loop.
    for (const int wait : {2, 4, 8, 16, 32, 32, 32}) {
        expectNextAttemptAfter(wait);
        ASSERT_TRUE(client.fail(versionCheck));
    }
    // An attempt that delivered a value starts the back-off again at 2 s.
    expectNextAttemptAfter(32);
    // The value and the failure reach the same attempt. Without the value the next wait would be
    // 32 s again; with it the wait is 2 s, and the next failure, which had no value before it,
    // doubles that to 4 s.
    ASSERT_TRUE(client.deliver(versionCheck, versionValue(true)));
    ASSERT_TRUE(client.fail(versionCheck));
    expectNextAttemptAfter(2);
    ASSERT_TRUE(client.fail(versionCheck));
    expectNextAttemptAfter(4);
}

TEST_F(VersionCheckTest, AnUnsupportedAnswerStaysThroughFailuresUntilANewAnswer)
{
    RootViewModel &root = appeared();
    ASSERT_TRUE(client.deliver(versionCheck, versionValue(false)));
    EXPECT_EQ(root.isVersionSupported(), std::optional<bool>(false));
    ASSERT_TRUE(client.fail(versionCheck));
    EXPECT_EQ(root.isVersionSupported(), std::optional<bool>(false)) << "fail-open only fills a missing answer";
    // The failure ended the subscription, so the 2 s wait has to run out before there is a new
    // attempt to deliver to.
    advance(2s);
    ASSERT_TRUE(client.deliver(versionCheck, versionValue(true)));
    EXPECT_EQ(root.isVersionSupported(), std::optional<bool>(true));
}

TEST_F(VersionCheckTest, AttributionFollowsTheAnswerAndOnlyTrueStartsPersistence)
{
    appeared();
    struct Case {
        std::optional<bool> attribution;
        const char *expected;
        int persists;
    };
    const Case cases[] = {{std::nullopt, "attributionSupported:false", 0},
                          {false, "attributionSupported:false", 0},
                          {true, "attributionSupported:true", 1}};
    // All three answers go to the one open subscription. Clearing the recorded calls first makes
    // the index and the counts below belong to a single answer.
    for (const Case &c : cases) {
        services.calls.clear();
        ASSERT_TRUE(client.deliver(versionCheck, versionValue(true, c.attribution)));
        // Index 0 also fixes the order: the attribution flag is passed on before any other
        // recorded call the answer causes.
        EXPECT_EQ(services.calls.value(0), QString::fromLatin1(c.expected));
        // The refresh happens once per answer whatever the flag says; only the persisting depends
        // on it being true.
        EXPECT_EQ(services.count(QStringLiteral("refreshWebViewForegroundSession")), 1);
        EXPECT_EQ(services.count(QStringLiteral("persistPendingForegrounds")), c.persists);
    }
}

TEST_F(VersionCheckTest, AnAnswerMissingAFieldIsASubscriptionError)
{
    RootViewModel &root = appeared();
    // "supportedVersions" is missing. "supported" is false on purpose: if the partial answer were
    // applied, the gate would read false, whereas failing open gives true.
    AnyCodable::Object partial{{"supported", false}, {"minimumVersion", std::string("1.0.0")}};
    ASSERT_TRUE(client.deliver(versionCheck, AnyCodable(partial)));
    EXPECT_EQ(root.isVersionSupported(), std::optional<bool>(true)) << "not applied; fail open";
    // The test never failed this subscription, so the check itself dropped it on the bad answer
    // and then took the usual 2 s back-off.
    EXPECT_EQ(client.activeCount(versionCheck), 0);
    EXPECT_EQ(services.breadcrumbs(QStringLiteral("Version check subscription failed (fail-open)")).size(), 1u);
    expectNextAttemptAfter(2);
}

TEST_F(VersionCheckTest, ANetworkReturnDuringAWaitStartsAFreshAttemptAtOnce)
{
    RootViewModel &root = appeared();
    // Each pass fails the open attempt and runs out its whole wait, so the next pass has an open
    // attempt to fail. Four passes bring the back-off to its 32 s step.
    for (const int wait : {2, 4, 8, 16}) {
        ASSERT_TRUE(client.fail(versionCheck));
        advance(std::chrono::seconds(wait));
    }
    ASSERT_TRUE(client.fail(versionCheck)); // now waiting 32 s
    const int before = attempts();
    // 27 s of the 32 s wait remain, so the attempt counted below can only come from the network's
    // return.
    advance(5s);
    root.networkConnectivityChanged(true);
    EXPECT_EQ(attempts(), before + 1);
    ASSERT_TRUE(client.fail(versionCheck));
    expectNextAttemptAfter(2); // the restarted check begins its back-off anew
    advance(60s);
}

TEST_F(VersionCheckTest, ClosingTheWindowEndsTheCheck)
{
    RootViewModel &root = appeared();
    // Leaves a 2 s wait pending when the window closes. The 120 s below is far beyond even the
    // longest wait, so a retry that outlived the window would show up in the count.
    ASSERT_TRUE(client.fail(versionCheck));
    root.disappear();
    advance(120s);
    EXPECT_EQ(attempts(), 1);
    EXPECT_EQ(client.activeCount(versionCheck), 0);
}

TEST(PersonalAssistantInfo, DisplayNamePrefersACustomAddress)
{
    struct Case {
        std::optional<QString> custom;
        QString expected;
    };
    // Only the first letter is raised and the rest is kept, so "nOVA" becomes "NOVA" and not
    // "Nova"; "élan" shows that this holds beyond ASCII. An address that is present but empty
    // falls back to the name just as an absent one does.
    const Case cases[] = {{QStringLiteral("nova"), QStringLiteral("Nova")},
                          {QStringLiteral("nOVA"), QStringLiteral("NOVA")},
                          {QStringLiteral("élan"), QStringLiteral("Élan")},
                          {QString(), QStringLiteral("Assistant")},
                          {std::nullopt, QStringLiteral("Assistant")}};
    for (const Case &c : cases) {
        const PersonalAssistantInfo info{QStringLiteral("a1"), QStringLiteral("Assistant"), c.custom};
        EXPECT_EQ(info.displayName(), c.expected) << c.custom.value_or(QStringLiteral("<none>")).toStdString();
    }
    // Absent, null and text all decode; a wrong type does not.
    AnyCodable::Object object{{"_id", std::string("a1")}, {"name", std::string("Assistant")}};
    EXPECT_TRUE(PersonalAssistantInfo::decode(AnyCodable(object)));
    object["customEmailAddress"] = AnyCodable::null;
    EXPECT_FALSE(PersonalAssistantInfo::decode(AnyCodable(object))->customEmailAddress);
    // A wrong type in this optional field rejects the whole record; it is not treated as absent.
    object["customEmailAddress"] = std::int64_t(3);
    EXPECT_FALSE(PersonalAssistantInfo::decode(AnyCodable(object)));
    EXPECT_FALSE(PersonalAssistantInfo::decode(AnyCodable(AnyCodable::Object{{"name", std::string("x")}})));
}

class AgentNameTest : public RootFixture {};

TEST_F(AgentNameTest, TheFirstAnswerIsCachedAndTheReadEnds)
{
    RootViewModel &root = make();
    EXPECT_EQ(root.cachedAgentName(), QStringLiteral("Zelm Assistant"));
    EXPECT_EQ(root.cachedAgentId(), QString());

    root.fetchAndCacheAgentName();
    ASSERT_EQ(client.subscriptionCount(personalAssistant), 1);
    EXPECT_FALSE(client.subs.back()->args) << "no arguments";
    ASSERT_TRUE(client.deliver(personalAssistant,
                               AnyCodable(AnyCodable::Object{{"_id", std::string("agent-7")},
                                                             {"name", std::string("Assistant")},
                                                             {"customEmailAddress", std::string("nova")}})));
    // The cache holds the display name, so the custom address "nova" wins over the name
    // "Assistant" and is capitalised.
    EXPECT_EQ(root.cachedAgentName(), QStringLiteral("Nova"));
    EXPECT_EQ(root.cachedAgentId(), QStringLiteral("agent-7"));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("cachedAgentName")), std::optional<QString>(QStringLiteral("Nova")));
    EXPECT_EQ(client.activeCount(personalAssistant), 0) << "only the first value is read";
}

TEST_F(AgentNameTest, NullOrAFailureKeepsTheCachedValues)
{
    RootViewModel &root = make();
    // Written after the model was made, so the getters have to reflect the stored settings as they
    // are now, not a copy taken at construction.
    defaults.set(QStringLiteral("cachedAgentName"), QStringLiteral("Iris"));
    defaults.set(QStringLiteral("cachedAgentId"), QStringLiteral("agent-1"));

    root.fetchAndCacheAgentName();
    ASSERT_TRUE(client.deliver(personalAssistant, AnyCodable::null));
    // Null counts as the first value and ends the read too, so the next fetch opens a subscription
    // of its own for the failure below.
    EXPECT_EQ(client.activeCount(personalAssistant), 0);
    root.fetchAndCacheAgentName();
    ASSERT_TRUE(client.fail(personalAssistant, QStringLiteral("not signed in")));
    EXPECT_EQ(root.cachedAgentName(), QStringLiteral("Iris"));
    EXPECT_EQ(root.cachedAgentId(), QStringLiteral("agent-1"));
    const auto logged = services.logsWith(QStringLiteral("Failed to fetch agent name: not signed in"));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].subsystem, QStringLiteral("root"));
    EXPECT_EQ(logged[0].level, RootServices::LogLevel::Warn);

    // A fresh installation keeps the defaults.
    defaults.remove(QStringLiteral("cachedAgentName"));
    defaults.remove(QStringLiteral("cachedAgentId"));
    root.fetchAndCacheAgentName();
    ASSERT_TRUE(client.deliver(personalAssistant, AnyCodable::null));
    EXPECT_EQ(root.cachedAgentName(), QStringLiteral("Zelm Assistant"));
    EXPECT_EQ(root.cachedAgentId(), QString());
}

TEST_F(AgentNameTest, TheVersionTextsFallBackToZero)
{
    // Cleared before make(), so the result doesn't depend on whether the model reads the build
    // number at construction or later.
    services.build.clear();
    RootViewModel &root = make();
    EXPECT_EQ(root.buildNumber(), QStringLiteral("0"));
    EXPECT_EQ(root.fullVersion(), QStringLiteral("1.4.2 (0)"));
}

} // namespace
} // namespace zelm::mainwindow::test

namespace zelm::mainwindow::test {
namespace {

// The same reads over a real client and the stand-in backend.
class BackendReadsTest : public RootFixture {
protected:
    BackendReadsTest()
    {
        // EXPECT and not ASSERT, since a fatal assertion returns from the function, which a
        // constructor doesn't allow.
        EXPECT_TRUE(backend.listen());
        backend.addQuery(versionCheck, [this](const standin::Call &call) {
            versionArgs = QString::fromStdString(call.args.toJson());
            AnyCodable::Object answer{{"supported", false},
                                      {"minimumVersion", std::string("2.0.0")},
                                      {"supportedVersions", AnyCodable::Array{std::string("2.0.0")}},
                                      {"nativeAnalyticsAttributionSupported", true}};
            return AnyCodable(answer);
        });
        backend.addQuery(personalAssistant, [](const standin::Call &) {
            return AnyCodable(AnyCodable::Object{{"_id", std::string("agent-3")},
                                                 {"name", std::string("Assistant")},
                                                 {"customEmailAddress", std::string("orion")}});
        });
        realClient = std::make_unique<realtime::RealtimeClient>(backend.deploymentUrl(), clock);
        // Lends a raw pointer only; ownership stays with this fixture, which has to clear the
        // pointer before the client goes.
        services.realClient = realClient.get();
    }
    ~BackendReadsTest() override
    {
        // The order matters. `model` belongs to the base fixture and would otherwise be destroyed
        // after this class's members, outliving the client it reads through. So the model goes
        // first, then the borrowed pointer, then the client.
        model.reset();
        services.realClient = nullptr;
        realClient.reset();
    }
    bool pump(const std::function<bool()> &done) { return realtime::testing::pumpUntil(clock, done, 5s); }

    standin::StandInBackend backend;
    std::unique_ptr<realtime::RealtimeClient> realClient;
    QString versionArgs;
};

TEST_F(BackendReadsTest, TheVersionCheckAndTheAgentNameReadTheBackend)
{
    RootViewModel &root = appeared();
    ASSERT_TRUE(pump([&] { return root.isVersionSupported().has_value(); }));
    // A failed check would also end the wait above, but with true. The backend answers false, so
    // this value proves that its answer arrived.
    EXPECT_EQ(root.isVersionSupported(), std::optional<bool>(false));
    // Compares the whole text, so an added argument fails the test as well as a wrong value.
    EXPECT_EQ(versionArgs, QStringLiteral(R"({"appVersion":"1.4.2","os":"macos"})"));
    EXPECT_TRUE(services.calls.contains(QStringLiteral("attributionSupported:true")));

    root.fetchAndCacheAgentName();
    // Waits on the id and then reads the name without pumping again, so both have to be cached by
    // the time the id shows.
    ASSERT_TRUE(pump([&] { return root.cachedAgentId() == QStringLiteral("agent-3"); }));
    EXPECT_EQ(root.cachedAgentName(), QStringLiteral("Orion"));
}

} // namespace
} // namespace zelm::mainwindow::test

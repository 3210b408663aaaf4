// Analytics drives the account feature gates: start only with a client key,
// identify and reset forwarded, product events reaching the feature-flag
// client once the gates have started.
#include "StdoutCapture.h"
#include "TelemetryFixture.h"

#include "core/UserDefaults.h"
#include "telemetry/Analytics.h"
#include "telemetry/AnalyticsAxiomForwarder.h"
#include "telemetry/gates/AccountFeatureGates.h"
#include "telemetry/gates/AccountGateSnapshot.h"
#include "telemetry/gates/FeatureFlagGateClient.h"
#include "telemetry/gates/SharedAccountGates.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>

namespace zelm::test {
namespace {

using telemetry::Analytics;
using telemetry::SharedAccountGates;

class AnalyticsGatesTest : public TelemetryFixture {
protected:
    void SetUp() override
    {
        TelemetryFixture::SetUp();
        ASSERT_TRUE(home.isValid());
        defaults = std::make_unique<UserDefaults>(home.filePath(QStringLiteral("defaults.json")));
        Analytics::Dependencies deps;
        deps.scheduler = &clock;
        deps.http = &http;
        deps.analyticsHost = web.origin();
        deps.defaults = defaults.get();
        analytics = std::make_unique<Analytics>(std::move(deps));
    }

    // Gates over an unconfigured endpoint: every request succeeds at once.
    std::unique_ptr<SharedAccountGates> makeGates(const QString &key)
    {
        auto gates = std::make_unique<SharedAccountGates>(http, clock, QUrl(), key);
        gates->installInto(*analytics);
        return gates;
    }

    QTemporaryDir home;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<Analytics> analytics;
};

TEST_F(AnalyticsGatesTest, StartWithoutKeyPrintsNoticeAndStartsNothing)
{
    for (const bool installed : {false, true}) {
        auto gates = installed ? makeGates(QString()) : nullptr;
        StdoutCapture out;
        analytics->start();
        EXPECT_NE(out.text().find("[Analytics] Feature-flag client key is not configured; the feature-flag client is disabled"),
                  std::string::npos)
            << installed;
        pumpUntil(clock, [] { return true; });
        if (gates) {
            EXPECT_FALSE(gates->isStarted());
        }
    }
}

TEST_F(AnalyticsGatesTest, StartWithKeyStartsTheGatesForTheIdentifiedUser)
{
    auto gates = makeGates(QStringLiteral("key"));
    analytics->identify(QStringLiteral("user-1"));
    EXPECT_EQ(gates->gates().snapshot().accountID, QStringLiteral("user-1"));
    StdoutCapture out;
    analytics->start();
    EXPECT_TRUE(out.text().empty());
    ASSERT_TRUE(pumpUntil(clock, [&] { return gates->isStarted(); }));
    EXPECT_TRUE(gates->gates().snapshot().resolved);

    analytics->reset();
    EXPECT_EQ(gates->gates().snapshot().accountID, std::nullopt);
    EXPECT_FALSE(gates->gates().snapshot().resolved);
}

TEST_F(AnalyticsGatesTest, ProductEventsReachTheFlagClientOnlyOnceTheGatesStarted)
{
    backend.addRoute("GET", "/flags", [](const standin::HttpRequest &) {
        return standin::StandInHttpReply::json(500, "{}"); // a failed start still counts
    });
    std::vector<QByteArray> events;
    backend.addRoute("POST", "/flags/events", [&](const standin::HttpRequest &request) {
        events.push_back(request.body);
        return standin::StandInHttpReply::json(200, "{}");
    });
    const QUrl endpoint(QStringLiteral("http://127.0.0.1:%1/flags").arg(backend.port()));
    SharedAccountGates gates(http, clock, endpoint, QStringLiteral("key"));
    gates.installInto(*analytics);

    analytics->track(QStringLiteral("before_start"));
    analytics->start();
    ASSERT_TRUE(pumpUntil(clock, [&] { return gates.isStarted(); }));
    EXPECT_FALSE(gates.gates().snapshot().resolved);
    analytics->track(QStringLiteral("after_start"));
    ASSERT_TRUE(pumpUntil(clock, [&] { return !events.empty(); }));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].indexOf("after_start"), -1);
}

// The flag client updates the signed-in user's values by itself; the gates
// hear of it and publish what the service changed, without a new sign-in.
TEST_F(AnalyticsGatesTest, AGateTheServiceChangesReachesTheGatesWithinAMinute)
{
    const QString powers = QStringLiteral("ios_native_powers_v1");
    QMap<QString, QByteArray> answers;
    std::vector<QString> asked;
    backend.addRoute("GET", "/flags", [&](const standin::HttpRequest &request) {
        const QUrlQuery query(QUrl(QString::fromUtf8(request.target)));
        const QString user = query.queryItemValue(QStringLiteral("user_id"));
        asked.push_back(user);
        return standin::StandInHttpReply::json(200, answers.value(user, R"({"gates":{}})"));
    });
    const QUrl endpoint(QStringLiteral("http://127.0.0.1:%1/flags").arg(backend.port()));
    // As the app installs them.
    SharedAccountGates gates(http, clock, endpoint, QStringLiteral("key"));
    gates.installInto(*analytics);
    analytics->identify(QStringLiteral("user-1"));
    analytics->start();
    const auto powersOn = [&](const QString &account) { return gates.gates().snapshot().enabled(powers, account); };
    ASSERT_TRUE(pumpUntil(clock, [&] { return gates.gates().snapshot().resolved; }));
    EXPECT_FALSE(powersOn(QStringLiteral("user-1")));
    ASSERT_EQ(asked.size(), 1u);

    // Turned on for the user on the service.
    answers[QStringLiteral("user-1")] = R"({"gates":{"ios_native_powers_v1":true}})";
    passVirtualTime(clock, std::chrono::seconds(59));
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_FALSE(powersOn(QStringLiteral("user-1")));
    passVirtualTime(clock, std::chrono::seconds(1));
    ASSERT_TRUE(pumpUntil(clock, [&] { return powersOn(QStringLiteral("user-1")); }));
    EXPECT_EQ(asked, (std::vector<QString>{QStringLiteral("user-1"), QStringLiteral("user-1")}));

    // And off again a minute later.
    answers.remove(QStringLiteral("user-1"));
    passVirtualTime(clock, std::chrono::seconds(60));
    ASSERT_TRUE(pumpUntil(clock, [&] { return !powersOn(QStringLiteral("user-1")); }));
    EXPECT_TRUE(gates.gates().snapshot().resolved);

    // After sign-out the updates follow no account.
    analytics->reset();
    // Answered, not only asked: a minute passed while the answer is still
    // on its way would time it out and put the next update a minute later.
    ASSERT_TRUE(pumpUntil(clock, [&] {
        const telemetry::AccountGateSnapshot now = gates.gates().snapshot();
        return asked.size() == 4u && now.resolved && !now.accountID;
    }));
    passVirtualTime(clock, std::chrono::seconds(60));
    ASSERT_TRUE(pumpUntil(clock, [&] { return asked.size() == 5u; }));
    EXPECT_EQ(asked.back(), QString());
}

// Gates that go take themselves out of analytics: what analytics does next
// never reaches them, and its events still go out with the identity.
TEST_F(AnalyticsGatesTest, UninstalledOnDestructionSoAnalyticsKeepsWorking)
{
    auto gates = makeGates(QStringLiteral("key"));
    analytics->start();
    ASSERT_TRUE(pumpUntil(clock, [&] { return gates->isStarted(); }));
    gates.reset();
    analytics->identify(QStringLiteral("user-1"));
    analytics->track(QStringLiteral("after_gates"));
    analytics->reset();
    analytics->track(QStringLiteral("after_reset"));
    analytics->forwarder().flush();
    ASSERT_TRUE(pumpUntil(clock, [&] {
        return web.analyticsRecords().size() >= 2 && analytics->forwarder().inFlightCount() == 0;
    }));
    const QJsonArray records = web.analyticsRecords();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0][QStringLiteral("eventName")], QStringLiteral("after_gates"));
    EXPECT_EQ(records[0][QStringLiteral("metadata")][QStringLiteral("user_id")], QStringLiteral("user-1"));
    EXPECT_EQ(records[1][QStringLiteral("eventName")], QStringLiteral("after_reset"));
    EXPECT_TRUE(records[1][QStringLiteral("metadata")][QStringLiteral("user_id")].isUndefined());
}

} // namespace
} // namespace zelm::test

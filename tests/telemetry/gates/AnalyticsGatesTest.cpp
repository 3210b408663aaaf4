// Analytics drives the account feature gates: start only with a client key,
// identify and reset forwarded, product events reaching the feature-flag
// client once the gates have started.
#include "StdoutCapture.h"
#include "TelemetryFixture.h"

#include "core/UserDefaults.h"
#include "telemetry/Analytics.h"
#include "telemetry/AnalyticsAxiomForwarder.h"
#include "telemetry/gates/AccountFeatureGates.h"
#include "telemetry/gates/FeatureFlagGateClient.h"
#include "telemetry/gates/SharedAccountGates.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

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
        auto gates = std::make_unique<SharedAccountGates>(http, QUrl(), key);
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
    SharedAccountGates gates(http, endpoint, QStringLiteral("key"));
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

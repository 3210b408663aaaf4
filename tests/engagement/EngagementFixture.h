#pragma once

// A signed-in backend client over the stand-in service, with
// "analytics/client:trackEvent" recorded (and failed on request), the
// analytics endpoint of the stand-in web app, and virtual time.

#include "AuthFixture.h"

#include "auth/ZelmConvexAuthOperations.h"
#include "backend/realtime/ConvexClient.h"
#include "backend/realtime/Subscription.h"
#include "core/NotificationCenter.h"
#include "telemetry/AnalyticsAxiomForwarder.h"

#include <QJsonArray>
#include <QJsonObject>

#include <chrono>
#include <vector>

namespace zelm::test {

using zelm::realtime::testing::pumpUntil;

class EngagementFixture : public auth::testing::AuthFixture {
protected:
    using Client = realtime::ConvexClientWithAuth<auth::ZelmCredentials>;
    static constexpr const char *trackEvent = "analytics/client:trackEvent";

    EngagementFixture()
    {
        // The client is built first because the sign-in operations keep working on it; the
        // destructor goes the other way.
        client = std::make_unique<Client>(backend.deploymentUrl(), *provider, clock);
        ops = std::make_unique<auth::ZelmConvexAuthOperations>(*client, *provider,
                                                               std::make_shared<auth::ZelmConvexAuthOperationGate>());
        backend.addMutation(QString::fromLatin1(trackEvent), [this](const standin::Call &call) -> AnyCodable {
            // Counts down before throwing, so failing = 1 rejects the next call and accepts the
            // one after it.
            if (failing > 0) {
                --failing;
                throw standin::FunctionError{"analytics is unavailable", std::nullopt};
            }
            events.push_back({call.args, call.subject});
            return AnyCodable();
        });
        backend.addQuery(QString::fromLatin1(barrierQuery), [](const standin::Call &) { return AnyCodable(); });
        // A raw pointer, which has to leave the list before the client is destroyed.
        watchedClients.push_back(client.get());
    }

    ~EngagementFixture() override
    {
        ops.reset();
        watchedClients.clear();
        client.reset();
    }

    // Signs in by storing a session and restoring it from the cache, without an interactive login.
    // A failed ASSERT here only leaves this helper, and the calling test runs on.
    void signIn(const QString &subject = QStringLiteral("user-1"))
    {
        storeSession(QStringLiteral("session-") + subject, subject);
        const auto restored = run(ops->loginFromCache());
        ASSERT_TRUE(restored.hasValue());
    }

    template <class T>
    T run(QCoro::Task<T> task)
    {
        return zelm::realtime::testing::await(clock, std::move(task));
    }

    // The "event" argument of each accepted call, with the caller.
    struct Event {
        AnyCodable args;
        std::optional<QString> subject;

        // Requires the call to have carried an "event" argument.
        const AnyCodable &event() const { return *args.find("event"); }
        // Gives an empty string both for a missing key and for a value that is not text, so
        // numbers must be read from event() directly.
        QString text(std::string_view metadataKey) const
        {
            const AnyCodable *value = event().find("metadata")->find(metadataKey);
            return value && value->string() ? QString::fromStdString(*value->string()) : QString();
        }
    };

    // Settles, then makes a round trip over `over` (a query that changes
    // nothing): the server has then handled every report sent on it before.
    void roundTrip(realtime::ConvexClient &over)
    {
        settle();
        bool answered = false;
        // A new number each time makes every barrier a query of its own, so an answer to an
        // earlier one cannot stand in for it.
        const AnyCodable::Object args{{"n", AnyCodable(std::int64_t(++roundTrips))}};
        realtime::Subscription barrier = over.subscribeValues(
            QString::fromLatin1(barrierQuery), args,
            [&](const AnyCodable &) {
                answered = true;
                return false;
            },
            [&](const realtime::ClientError &) { answered = true; });
        // An error also sets answered, so a refused barrier ends the wait as well; only silence
        // fails here.
        EXPECT_TRUE(pumpUntil(clock, [&] { return answered; })) << "no answer over the realtime connection";
        settle();
    }

    // App-log records sent so far for `subsystem` (flushes the queue first).
    QJsonArray logRecords(const QString &subsystem)
    {
        // Records wait in the forwarder's queue; without the flush the web app would not have
        // received the latest ones yet.
        analytics->forwarder().flush();
        settle();
        QJsonArray out;
        for (const QJsonValue &record : web.analyticsRecords()) {
            // A record without these fields reads as an empty string and is passed over.
            if (record[QStringLiteral("metadata")][QStringLiteral("subsystem")].toString() == subsystem)
                out.append(record);
        }
        return out;
    }
    // Keeps the order of the records, so tests can compare the sequence of log lines at once.
    static QStringList messages(const QJsonArray &records)
    {
        QStringList out;
        for (const QJsonValue &record : records)
            out << record[QStringLiteral("metadata")][QStringLiteral("message")].toString();
        return out;
    }

    std::unique_ptr<Client> client;
    std::unique_ptr<auth::ZelmConvexAuthOperations> ops;
    std::vector<Event> events;
    // Number of coming trackEvent calls to reject; tests set it directly.
    int failing = 0;
    static constexpr const char *barrierQuery = "engagementTest:barrier";
    int roundTrips = 0;
};

} // namespace zelm::test

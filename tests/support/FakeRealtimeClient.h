#pragma once

// The backend client as the test drives it: every operation recorded in
// order, mutations and actions answered from a table, subscriptions kept so
// the test delivers their values and failures.

#include "backend/realtime/ConvexClient.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QThread;

namespace zelm::test {

class FakeRealtimeClient : public realtime::ConvexClient {
public:
    struct Call {
        std::string operation; // "subscription", "mutation" or "action"
        QString path;
        // None for a subscription opened without an argument object.
        std::optional<AnyCodable::Object> args;
        QThread *thread = nullptr;
    };
    struct Sub {
        QString path;
        std::optional<AnyCodable::Object> args;
        realtime::ValueHandler onValue;
        realtime::ErrorHandler onError;
        std::shared_ptr<realtime::SubscriptionControl> control;
    };
    struct Mutation {
        QString path;
        AnyCodable::Object args;
    };

    ~FakeRealtimeClient() override;

    realtime::Subscription subscribeValues(const QString &udfPath, const std::optional<AnyCodable::Object> &args,
                                           realtime::ValueHandler onValue, realtime::ErrorHandler onError) override;
    QCoro::Task<AnyCodable> mutationValue(QString udfPath, AnyCodable::Object args) override;
    QCoro::Task<AnyCodable> actionValue(QString udfPath, AnyCodable::Object args) override;

    // Every operation, in order.
    std::vector<Call> calls;
    std::vector<std::shared_ptr<Sub>> subs;
    std::vector<Mutation> mutations;
    // What each function answers; a path without an entry answers null.
    std::map<QString, AnyCodable> answers;
    // A new subscription gets its answer at once (as a cached query does).
    bool answerOnSubscribe = false;
    // Mutations fail with a server error.
    bool failMutations = false;
    // Mutations and actions complete on a new thread, as a client library
    // running its own workers would.
    bool completeOnWorker = false;

    // The paths subscribed to, in order.
    QStringList subscribedPaths() const;
    int subscriptionCount(const QString &path) const;
    int activeCount(const QString &path) const;
    std::shared_ptr<Sub> lastActive(const QString &path) const;
    // Delivers to the newest live subscriber of `path`; false when none.
    bool deliver(const QString &path, const AnyCodable &value);
    // Ends the newest live subscription of `path` with a failure; false when none.
    bool fail(const QString &path, const QString &message = QStringLiteral("connection lost"));

private:
    AnyCodable answer(const QString &path) const;
    QCoro::Task<AnyCodable> respond(std::string operation, QString udfPath, AnyCodable::Object args);

    std::vector<std::thread> m_workers;
};

} // namespace zelm::test

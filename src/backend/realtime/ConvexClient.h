#pragma once

#include "core/json/AnyCodable.h"
#include "backend/api/ConvexCalls.h"
#include "backend/realtime/ConvexNull.h"
#include "backend/realtime/LiveResultStream.h"
#include "backend/realtime/ResultDecoding.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace zelm::realtime {

// The backend client's plain interface: subscribe to queries, call mutations
// and actions. Every generated backend call goes through it; tests substitute
// a fake by implementing the three untyped operations.
//
// Failures: a backend or connection failure is a ClientError; an argument
// that cannot be encoded is a coding::EncodingError; an answer that does not
// decode as the requested type is the coding::DecodingError itself (the
// function has run at the backend all the same).
class ConvexClient : public api::ConvexCalls {
public:
    virtual ~ConvexClient();

    // The generated typed call of the same action stays visible beside the
    // hand-written one below.
    using api::ConvexCalls::integrationsMcpMcpactionsUpdateServer;

    // Untyped operations. Arguments are one object; no object for a query is
    // sent as an empty one.
    virtual Subscription subscribeValues(const QString &udfPath, const std::optional<AnyCodable::Object> &args,
                                         ValueHandler onValue, ErrorHandler onError) = 0;
    virtual QCoro::Task<AnyCodable> mutationValue(QString udfPath, AnyCodable::Object args) = 0;
    virtual QCoro::Task<AnyCodable> actionValue(QString udfPath, AnyCodable::Object args) = 0;

    // Subscription: the query's live results, decoded as T. The stream
    // refers to this client and must not outlive it; its Subscriptions may.
    template <class T>
    LiveResultStream<T> subscribe(QString udfPath, std::optional<AnyCodable::Object> args = std::nullopt)
    {
        return LiveResultStream<T>([this, udfPath = std::move(udfPath), args = std::move(args)](
                                       ValueHandler onValue, ErrorHandler onError) {
            return subscribeValues(udfPath, args, std::move(onValue), std::move(onError));
        });
    }

    // Mutation with result: resolves once the write is visible to this
    // client's subscriptions.
    template <class T>
    QCoro::Task<T> mutation(QString udfPath, AnyCodable::Object args)
    {
        const AnyCodable value = co_await mutationValue(std::move(udfPath), std::move(args));
        co_return decodeResult<T>(value);
    }
    // Mutation without result.
    QCoro::Task<void> mutation(QString udfPath, AnyCodable::Object args);

    template <class T>
    QCoro::Task<T> action(QString udfPath, AnyCodable::Object args)
    {
        const AnyCodable value = co_await actionValue(std::move(udfPath), std::move(args));
        co_return decodeResult<T>(value);
    }
    QCoro::Task<void> action(QString udfPath, AnyCodable::Object args);

    // "integrations/mcp/mcpActions:updateServer" with "headers" always sent as
    // an explicit null; absent optionals are left out.
    QCoro::Task<AnyCodable> integrationsMcpMcpactionsUpdateServer(QString serverId, std::optional<QString> name,
                                                                 std::optional<QString> url, ConvexNull headers,
                                                                 std::optional<bool> isActive,
                                                                 std::optional<QString> summary);
};

} // namespace zelm::realtime

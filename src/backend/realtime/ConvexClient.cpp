/*
 * Adds the calls that need no template on top of the virtual mutationValue and actionValue: two
 * that drop the answer and one action with fixed arguments. Failures of those operations pass
 * through unchanged.
 */
#include "backend/realtime/ConvexClient.h"

#include "backend/realtime/ArgumentEncoding.h"

namespace zelm::realtime {

ConvexClient::~ConvexClient() = default;

QCoro::Task<void> ConvexClient::mutation(QString udfPath, AnyCodable::Object args)
{
    // The answer is dropped without decoding, so its shape cannot make the call fail.
    co_await mutationValue(std::move(udfPath), std::move(args));
}

QCoro::Task<void> ConvexClient::action(QString udfPath, AnyCodable::Object args)
{
    co_await actionValue(std::move(udfPath), std::move(args));
}

QCoro::Task<AnyCodable> ConvexClient::integrationsMcpMcpactionsUpdateServer(QString serverId,
                                                                           std::optional<QString> name,
                                                                           std::optional<QString> url,
                                                                           ConvexNull headers,
                                                                           std::optional<bool> isActive,
                                                                           std::optional<QString> summary)
{
    // With no name given, the "name" entry has no value and argumentObject drops it; "headers"
    // holds a null value and therefore stays.
    AnyCodable::Object args = argumentObject({
        {"serverId", toArgument(serverId)},
        {"name", toArgument(name)},
        {"url", toArgument(url)},
        {"headers", toArgument(headers)},
        {"isActive", toArgument(isActive)},
        {"summary", toArgument(summary)},
    });
    // The explicit template argument picks the overload that returns the answer; the plain one
    // returns nothing.
    co_return co_await action<AnyCodable>(QStringLiteral("integrations/mcp/mcpActions:updateServer"), std::move(args));
}

} // namespace zelm::realtime

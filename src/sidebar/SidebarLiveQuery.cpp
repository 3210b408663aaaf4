/*
 * Keeps one backend subscription open for the sidebar by handing a ResubscribingQuery the three
 * things it needs: how to open, what to do on failure and how long to wait. Values go straight to
 * the owner's callback; failures are logged here.
 */
#include "sidebar/SidebarLiveQuery.h"

#include "backend/realtime/ConvexClient.h"
#include "core/Logger.h"

#include <algorithm>

namespace zelm::sidebar {

namespace {

const Logger logger("sidebar");

realtime::ResubscribingQuery::Open opener(QString path, std::optional<AnyCodable::Object> args,
                                          SidebarLiveQuery::ClientSource client)
{
    return [path = std::move(path), args = std::move(args), client = std::move(client)](
               realtime::ResubscribingQuery::OnValue onValue,
               realtime::ResubscribingQuery::OnFailure onFailure) -> realtime::Subscription {
        // Asked for on every opening, so a retry finds a client that has appeared or been replaced
        // since.
        realtime::ConvexClient *current = client ? client() : nullptr;
        if (!current) {
            // Reported as a failure, so that a missing client leads to a later retry too.
            onFailure(realtime::ClientError::internal("no backend client"));
            return {};
        }
        return current->subscribeValues(
            path, args,
            [onValue = std::move(onValue)](const AnyCodable &value) {
                onValue(value);
                return true;
            },
            std::move(onFailure));
    };
}

} // namespace

SidebarLiveQuery::SidebarLiveQuery(QString udfPath, std::optional<AnyCodable::Object> args, ClientSource client,
                                   OnValue onValue, Scheduler &scheduler)
    : m_path(udfPath),
      m_query(opener(udfPath, std::move(args), std::move(client)), std::move(onValue),
              [path = udfPath](const realtime::ClientError &error) {
                  logger.warning(QStringLiteral("subscription %1 failed (%2); subscribing again after a wait")
                                     .arg(path, QString::fromStdString(error.message())));
              },
              scheduler, &SidebarLiveQuery::retryDelay)
{
}

Duration SidebarLiveQuery::retryDelay(int failure)
{
    using namespace std::chrono_literals;
    // Failure 0 waits 1 s and failure 3 waits 8 s; failure 5 would give 32 s and is cut to 30. The
    // clamp also keeps the shift valid for any count.
    const int shift = std::clamp(failure, 0, 5);
    return std::min<Duration>(1s * (1 << shift), 30s);
}

} // namespace zelm::sidebar

/*
 * Awaits the client's inbox query and decodes the answer, so an error of either step reaches the
 * awaiting caller.
 */
#include "notifications/InboxLoad.h"

#include "backend/realtime/ConvexClient.h"

namespace zelm::notifications {

QCoro::Task<NotificationInboxSnapshot> loadInbox(realtime::ConvexClient &client)
{
    auto call = client.notificationsInboxList();
    const AnyCodable answer = co_await std::move(call);
    co_return NotificationInboxSnapshot::decode(answer);
}

} // namespace zelm::notifications

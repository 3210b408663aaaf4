/*
 * Joins two triggers, a revision subscription and the socket's state signal, into one change
 * callback. The returned handle owns the state holding the subscription and the signal's context
 * object, so both last as long as the watch.
 */
#include "notifications/InboxRevisionWatch.h"

#include "backend/realtime/RealtimeClient.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"

#include <QObject>

#include <memory>
#include <optional>

namespace zelm::notifications {

namespace {

const Logger logger("notifications");

struct RevisionWatchState {
    realtime::Subscription subscription;
    // Ties the connection-state observer to the watch.
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
};

} // namespace

WatchHandle watchInboxRevision(realtime::RealtimeClient &client, std::function<void()> onChange,
                               std::function<void()> onCompletion)
{
    auto state = std::make_shared<RevisionWatchState>();
    // Duplicates are compared with the previous value, null included.
    auto previous = std::make_shared<std::optional<std::optional<double>>>();
    // Shared because both the subscription and the connection observer call it.
    auto change = std::make_shared<std::function<void()>>(std::move(onChange));
    auto stream = client.notificationsInvalidationRevision();
    state->subscription = stream.subscribe(
        [previous, change](std::optional<double> revision) {
            // The outer optional is empty until the first value arrives, so a first null differs
            // from "nothing yet". The sequence null, 5, 5, null, 5 calls onChange twice.
            if (*previous && **previous == revision)
                return;
            *previous = revision;
            if (revision && *change)
                callSafely(logger, "inbox revision", [&] { (*change)(); });
        },
        [completion = std::move(onCompletion)](const realtime::ClientError &) {
            if (completion)
                callSafely(logger, "inbox revision ended", completion);
        });
    connectGuarded(&client, &realtime::RealtimeClient::webSocketStateChanged, state->context.get(), logger,
                   "inbox reconnect", [change](realtime::WebSocketState webSocket) {
                       // Not compared with the revision: a reconnect calls onChange even if the
                       // revision then arrives unchanged and is dropped above.
                       if (webSocket == realtime::WebSocketState::Connected && *change)
                           (*change)();
                   });
    return WatchHandle::owning(std::move(state));
}

} // namespace zelm::notifications

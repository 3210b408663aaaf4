/*
 * Keeps a live list for one account by holding a single backend subscription and replacing the
 * list when an answer differs from it. follow() opens the stream under a fresh epoch number, and
 * the stream's callbacks pass that number to onValue() and onEnded(), which ignore it once it is
 * out of date. Switching account, a failed stream, an undecodable answer and destruction each
 * advance the epoch, so calls still under way from before have no effect.
 */
#include "permissions/indicators/ReconnectNotificationsModel.h"

#include "backend/realtime/ClientError.h"
#include "backend/realtime/ConvexClient.h"
#include "core/ExceptionText.h"
#include "core/Logger.h"
#include "core/Safely.h"

namespace zelm::permissions {

namespace {
const Logger reconnectLogger("permission-indicators");
} // namespace

ReconnectNotificationsModel::ReconnectNotificationsModel(Dependencies dependencies, std::optional<QString> account,
                                                         QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_account(std::move(account))
{
    follow();
}

ReconnectNotificationsModel::~ReconnectNotificationsModel()
{
    ++m_epoch;
    m_subscription.cancel();
}

void ReconnectNotificationsModel::setAccount(std::optional<QString> account)
{
    if (account == m_account)
        return;
    m_account = std::move(account);
    // Raised here as well as in follow(), which returns before raising it when signed out;
    // otherwise a late answer could refill the emptied list.
    ++m_epoch;
    m_subscription.cancel();
    const bool hadItems = !m_items.isEmpty();
    m_items.clear();
    if (hadItems)
        Q_EMIT itemsChanged();
    follow();
}

void ReconnectNotificationsModel::follow()
{
    if (!m_account || !m_deps.client)
        return;
    const std::uint64_t epoch = ++m_epoch;
    // The epoch is a member and cannot be read once the model is gone, so the callbacks test this
    // pointer first.
    const std::weak_ptr<const bool> alive = m_alive;
    try {
        realtime::Subscription opened =
            m_deps.client().subscribe<AnyCodable>(QString::fromLatin1(queryPath)).subscribe(
                [this, alive, epoch](AnyCodable value) {
                    if (alive.expired())
                        return;
                    callSafely(reconnectLogger, "ReconnectNotificationsModel.onValue", [&] { onValue(value, epoch); });
                },
                [this, alive, epoch](const realtime::ClientError &) {
                    if (alive.expired())
                        return;
                    callSafely(reconnectLogger, "ReconnectNotificationsModel.onEnded", [&] { onEnded(epoch); });
                });
        // A callback that runs inside subscribe() may already have ended this round; the epoch has
        // then moved on and the handle is not stored.
        if (epoch == m_epoch)
            m_subscription = std::move(opened);
    } catch (const std::exception &) {
        // Not restarted while the model lives; the list keeps what it had.
        reconnectLogger.info(QStringLiteral("reconnect notifications not followed: %1").arg(describeException(std::current_exception())));
    }
}

void ReconnectNotificationsModel::onValue(const AnyCodable &value, std::uint64_t epoch)
{
    if (epoch != m_epoch)
        return;
    std::optional<QList<ReconnectNotification>> items = ReconnectNotification::decodeList(value);
    if (!items) {
        // As the stream failing: it ends, the list stays.
        onEnded(epoch);
        return;
    }
    // An equal answer emits nothing, so listeners do not redraw for it.
    if (*items == m_items)
        return;
    m_items = std::move(*items);
    Q_EMIT itemsChanged();
}

void ReconnectNotificationsModel::onEnded(std::uint64_t epoch)
{
    if (epoch != m_epoch)
        return;
    ++m_epoch;
    // Possibly inside the subscription's own callback: it is inactive by now
    // or will be once this returns; cancel() only flags and unhooks.
    m_subscription.cancel();
}

} // namespace zelm::permissions

#include "moc_ReconnectNotificationsModel.cpp"

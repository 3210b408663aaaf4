/*
 * Serialises feature-gate requests to the client and publishes each resulting snapshot. The public
 * calls mark work as pending and go through drain(), which sends one request tagged with a number
 * and the current generation. The client's completion or the timeout ends in complete(), which
 * publishes the answer or marks work as pending again, then drains once more. Identity changes
 * made before start() are published at once, but nothing is sent until start() is called.
 */
#include "telemetry/gates/AccountFeatureGates.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"

namespace zelm::telemetry {

namespace {
const Logger logger("feature-gates");
}

AccountFeatureGates::AccountFeatureGates(std::shared_ptr<FeatureGateClient> client, QObject *parent)
    : AccountFeatureGates(std::move(client), Scheduler::system(), parent)
{
}

AccountFeatureGates::AccountFeatureGates(std::shared_ptr<FeatureGateClient> client, Scheduler &scheduler,
                                         QObject *parent)
    : QObject(parent), m_client(std::move(client)), m_timeout(scheduler)
{
    m_snapshot.generation = QUuid::createUuid();
    // The client may call back after the gates are gone: the life check
    // stands in for a weak reference.
    auto life = m_guard.life();
    m_client->setOnRefresh([this, life](bool success) {
        if (!life)
            return;
        callSafely(logger, "AccountFeatureGates::onRefresh", [&] { onClientRefresh(success); });
    });
}

AccountFeatureGates::~AccountFeatureGates()
{
    // The client is shared and may outlive this object, so the handler that captures it is taken
    // out.
    m_client->setOnRefresh({});
}

void AccountFeatureGates::start()
{
    if (m_startRequested)
        return;
    m_startRequested = true;
    m_pending = true;
    drain();
}

void AccountFeatureGates::identify(const QString &accountID)
{
    // The same account keeps its generation and values and is only fetched again. With no account
    // held, every ID counts as a change, even an empty string.
    if (m_snapshot.accountID != accountID)
        replaceIdentity(accountID);
    m_pending = true;
    drain();
}

void AccountFeatureGates::reset()
{
    replaceIdentity(std::nullopt);
    m_pending = true;
    drain();
}

void AccountFeatureGates::refresh()
{
    m_pending = true;
    drain();
}

QMetaObject::Connection AccountFeatureGates::subscribe(QObject *context,
                                                       std::function<void(const AccountGateSnapshot &)> observer)
{
    observer(m_snapshot);
    return connectGuarded(this, &AccountFeatureGates::snapshotChanged, context, logger,
                          "AccountFeatureGates::snapshotChanged", std::move(observer));
}

void AccountFeatureGates::replaceIdentity(std::optional<QString> accountID)
{
    AccountGateSnapshot cleared;
    cleared.accountID = std::move(accountID);
    cleared.generation = QUuid::createUuid();
    assign(std::move(cleared));
}

void AccountFeatureGates::drain()
{
    if (!m_startRequested || m_busy || !m_pending)
        return;
    m_pending = false;
    m_busy = true;
    const QUuid generation = m_snapshot.generation;
    const std::optional<QString> account = m_snapshot.accountID;
    const std::uint64_t request = ++m_request;
    auto life = m_guard.life();
    FeatureGateClient::Completion completion = [this, life, request, generation](bool success) {
        if (!life)
            return;
        callSafely(logger, "AccountFeatureGates::complete", [&] { complete(request, generation, success); });
    };
    m_timeout.start(requestTimeout, [this, request, generation] {
        logger.warning("feature-flag request did not complete in time; counted as failed");
        callSafely(logger, "AccountFeatureGates::timeout", [&] { complete(request, generation, false); });
    });
    // The busy flag, number and timer are set before this call, so a completion made inside it is
    // accepted and stops the timer. After a request for account A completes, a change to B goes to
    // identify(); the next request for B goes to refresh().
    if (!m_isStarted)
        m_client->start(account, std::move(completion));
    else if (m_sdkGeneration == generation)
        m_client->refresh(std::move(completion));
    else
        m_client->identify(account, std::move(completion));
}

void AccountFeatureGates::complete(std::uint64_t request, const QUuid &generation, bool success)
{
    // Say request 4 times out: its late answer is dropped because m_busy is false or, once request
    // 5 is out, because the numbers differ.
    if (request != m_request || !m_busy)
        return; // timed out before, or already completed: the client called twice
    m_timeout.stop();
    // A failed start still counts as started: the client is never asked to
    // start twice.
    m_isStarted = true;
    m_busy = false;
    m_sdkGeneration = generation;
    if (m_snapshot.generation == generation)
        publish(success);
    else
        m_pending = true; // the answer is another identity's; ask for the current one
    drain();
}

void AccountFeatureGates::publish(bool success)
{
    // A failure keeps the earlier values and `resolved`, yet observers are still notified.
    AccountGateSnapshot next = m_snapshot;
    if (success) {
        next.values = m_client->values();
        next.resolved = true;
    }
    assign(std::move(next));
}

void AccountFeatureGates::assign(AccountGateSnapshot snapshot)
{
    m_snapshot = std::move(snapshot);
    // Observers get a copy, because one of them may call back in and replace m_snapshot while the
    // signal is still being delivered.
    const AccountGateSnapshot published = m_snapshot;
    emit snapshotChanged(published);
}

void AccountFeatureGates::onClientRefresh(bool success)
{
    // After an identity change the client still holds the previous account's values until a
    // request for the new one completes.
    if (m_sdkGeneration == m_snapshot.generation)
        publish(success);
}

} // namespace zelm::telemetry

#include "moc_AccountFeatureGates.cpp"

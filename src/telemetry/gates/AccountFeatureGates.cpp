#include "telemetry/gates/AccountFeatureGates.h"

#include "core/Logger.h"
#include "core/Safely.h"

namespace zelm::telemetry {

namespace {
const Logger logger("feature-gates");
}

AccountFeatureGates::AccountFeatureGates(std::shared_ptr<FeatureGateClient> client, QObject *parent)
    : QObject(parent), m_client(std::move(client))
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
    return connect(this, &AccountFeatureGates::snapshotChanged, context, std::move(observer));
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
    auto life = m_guard.life();
    FeatureGateClient::Completion completion = [this, life, generation](bool success) {
        if (!life)
            return;
        callSafely(logger, "AccountFeatureGates::complete", [&] { complete(generation, success); });
    };
    if (!m_isStarted)
        m_client->start(account, std::move(completion));
    else if (m_sdkGeneration == generation)
        m_client->refresh(std::move(completion));
    else
        m_client->identify(account, std::move(completion));
}

void AccountFeatureGates::complete(const QUuid &generation, bool success)
{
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
    const AccountGateSnapshot published = m_snapshot;
    emit snapshotChanged(published);
}

void AccountFeatureGates::onClientRefresh(bool success)
{
    if (m_sdkGeneration == m_snapshot.generation)
        publish(success);
}

} // namespace zelm::telemetry

#pragma once

#include "core/Clock.h"
#include "core/TaskGuard.h"
#include "telemetry/gates/AccountGateSnapshot.h"
#include "telemetry/gates/FeatureGateClient.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zelm::telemetry {

// The signed-in account's feature gates. One client request at a time;
// requests asked for meanwhile merge into one follow-up. Each identity
// change opens a new generation, and an answer is published only while its
// generation is still current, so another account's answers never reach
// observers. Main thread.
class AccountFeatureGates : public QObject {
    Q_OBJECT
public:
    // A request the client never completes counts as failed after this long,
    // so the gates never stay busy for good.
    static constexpr Duration requestTimeout = std::chrono::seconds(30);

    explicit AccountFeatureGates(std::shared_ptr<FeatureGateClient> client, QObject *parent = nullptr);
    AccountFeatureGates(std::shared_ptr<FeatureGateClient> client, Scheduler &scheduler, QObject *parent = nullptr);
    ~AccountFeatureGates() override;

    const AccountGateSnapshot &snapshot() const { return m_snapshot; }
    bool isStarted() const { return m_isStarted; }

    // Only the first call has an effect.
    void start();
    void identify(const QString &accountID);
    void reset();
    void refresh();

    // Hands `observer` the current snapshot at once and every later one;
    // the connection ends with `context`.
    QMetaObject::Connection subscribe(QObject *context, std::function<void(const AccountGateSnapshot &)> observer);

signals:
    // Emitted on every assignment, also when the value did not change.
    void snapshotChanged(const zelm::telemetry::AccountGateSnapshot &snapshot);

private:
    void replaceIdentity(std::optional<QString> accountID);
    void drain();
    void complete(std::uint64_t request, const QUuid &generation, bool success);
    void publish(bool success);
    void assign(AccountGateSnapshot snapshot);
    void onClientRefresh(bool success);

    AccountGateSnapshot m_snapshot;
    bool m_isStarted = false;
    std::shared_ptr<FeatureGateClient> m_client;
    bool m_startRequested = false;
    bool m_busy = false;
    bool m_pending = false;
    // The identity the client holds now: the generation of its last
    // completed request.
    std::optional<QUuid> m_sdkGeneration;
    // Numbers the requests, so a completion that arrives after its request
    // timed out is dropped.
    std::uint64_t m_request = 0;
    ScopedTimer m_timeout;
    TaskGuard m_guard;
};

} // namespace zelm::telemetry

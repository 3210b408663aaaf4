#pragma once

#include "telemetry/store/AccountScope.h"
#include "telemetry/store/StoreSnapshot.h"
#include "telemetry/store/StoreStatus.h"

#include <QObject>
#include <QUuid>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace zelm::store {

// The change signals of a store publication (a template cannot carry them).
class StorePublicationSignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // Emitted on every write of the value, equal or not.
    void valueChanged();
    // Emitted only when the new value differs from the old one.
    void statusChanged();
    void scopeChanged();
    void loadIDChanged();
    void revisionChanged();
};

// Mirrors a scoped store's snapshots for the interface. The owner announces
// the scope it wants with expect() and hands over snapshots with accept();
// foreign-scope and older snapshots are refused, so observers never see
// another account's data or a step backwards. Confined to its owner's
// thread; no lock.
template <class Value>
class StorePublication : public StorePublicationSignals {
public:
    explicit StorePublication(Value initial, QObject *parent = nullptr)
        : StorePublicationSignals(parent), m_value(initial), m_initial(std::move(initial))
    {
    }

    const Value &value() const { return m_value; }
    StoreStatus status() const { return m_status; }
    const std::optional<AccountScope> &scope() const { return m_scope; }
    const std::optional<QUuid> &loadID() const { return m_loadID; }
    const Value &initial() const { return m_initial; }
    std::uint64_t revision() const { return m_revision; }

    // Clears what is shown at once. The revision is kept: the store's
    // revisions only grow, so snapshots it published before switching to
    // this scope are refused by the scope test and late ones by the
    // revision test.
    void expect(const std::optional<AccountScope> &scope)
    {
        if (scope == m_scope)
            return;
        setScope(scope);
        setValue(m_initial);
        setLoadID(std::nullopt);
        setStatus(scope ? StoreStatus::Loading : StoreStatus::Idle);
    }

    // Applies a snapshot of the expected scope whose revision is at least
    // the last accepted one (an equal revision is applied again). Revisions
    // count per store instance: the first snapshot of a store not seen
    // before starts its count afresh, and a store that was replaced is not
    // listened to again.
    bool accept(const StoreSnapshot<Value> &snapshot)
    {
        if (snapshot.scope != m_scope)
            return false;
        if (snapshot.storeID != m_storeID) {
            if (std::find(m_retiredStores.begin(), m_retiredStores.end(), snapshot.storeID) != m_retiredStores.end())
                return false;
        } else if (snapshot.revision < m_revision) {
            return false;
        }
        if (snapshot.storeID != m_storeID) {
            m_retiredStores.push_back(m_storeID);
            if (m_retiredStores.size() > maxRetiredStores)
                m_retiredStores.erase(m_retiredStores.begin());
            m_storeID = snapshot.storeID;
        }
        setRevision(snapshot.revision);
        setValue(snapshot.value);
        setStatus(snapshot.status);
        setLoadID(snapshot.loadID);
        return true;
    }

private:
    void setValue(const Value &value)
    {
        m_value = value;
        emit valueChanged();
    }
    void setStatus(StoreStatus status)
    {
        if (std::exchange(m_status, status) != status)
            emit statusChanged();
    }
    void setScope(const std::optional<AccountScope> &scope)
    {
        if (std::exchange(m_scope, scope) != scope)
            emit scopeChanged();
    }
    void setLoadID(const std::optional<QUuid> &loadID)
    {
        if (std::exchange(m_loadID, loadID) != loadID)
            emit loadIDChanged();
    }
    void setRevision(std::uint64_t revision)
    {
        if (std::exchange(m_revision, revision) != revision)
            emit revisionChanged();
    }

    Value m_value;
    StoreStatus m_status = StoreStatus::Idle;
    std::optional<AccountScope> m_scope;
    std::optional<QUuid> m_loadID;
    const Value m_initial;
    std::uint64_t m_revision = 0;
    static constexpr std::size_t maxRetiredStores = 16;
    QUuid m_storeID; // the store of the last accepted snapshot
    std::vector<QUuid> m_retiredStores;
};

} // namespace zelm::store

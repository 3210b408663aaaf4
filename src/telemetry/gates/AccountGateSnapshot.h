#pragma once

#include <QMap>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <optional>

namespace zelm::telemetry {

// The feature-flag service's answers for one account identity, immutable
// once published.
struct AccountGateSnapshot {
    std::optional<QString> accountID;
    QUuid generation;
    QMap<QString, bool> values;
    bool resolved = false;

    // True only for the snapshot's own account and a gate answered true;
    // `resolved` is deliberately not consulted.
    bool enabled(const QString &gate, const QString &account) const
    {
        return accountID && *accountID == account && values.value(gate, false);
    }

    friend bool operator==(const AccountGateSnapshot &, const AccountGateSnapshot &) = default;
};

} // namespace zelm::telemetry

Q_DECLARE_METATYPE(zelm::telemetry::AccountGateSnapshot)

#pragma once

#include "telemetry/gates/NativeRolloutEvaluator.h"
#include "telemetry/store/AccountScope.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <optional>

namespace zelm::telemetry {

class AccountFeatureGates;
struct AccountGateSnapshot;

// Decides whether a rolled-out feature is shown for one account scope and
// follows the gates' later answers: a kill switch turns it off, a late grant
// does not turn it on, an identity change of the gates starts over. Main
// thread.
class NativeRolloutPresentation : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool isResolved READ isResolved NOTIFY isResolvedChanged)
    Q_PROPERTY(bool isKilled READ isKilled NOTIFY isKilledChanged)
public:
    explicit NativeRolloutPresentation(AccountFeatureGates &gates, QObject *parent = nullptr);

    bool isEnabled() const { return m_isEnabled; }
    bool isResolved() const { return m_isResolved; }
    bool isKilled() const { return m_isKilled; }

    void resolve(const store::AccountScope &scope, const QSet<QString> &grantedFeatures, bool killSwitch,
                 std::optional<bool> override = std::nullopt);
    void reset();
    // No inputs for a decision: resolved and disabled.
    void fail();

signals:
    // Emitted on every assignment, also when the value did not change.
    void isEnabledChanged(bool value);
    void isResolvedChanged(bool value);
    void isKilledChanged(bool value);

private:
    void receive(const AccountGateSnapshot &snapshot);
    void setEnabled(bool value);
    void setResolved(bool value);
    void setKilled(bool value);

    bool m_isEnabled = false;
    bool m_isResolved = false;
    bool m_isKilled = false;
    AccountFeatureGates &m_gates;
    std::optional<store::AccountScope> m_scope;
    std::optional<QUuid> m_gateGeneration;
    QUuid m_presentationID = QUuid::createUuid();
    NativeRolloutEvaluator m_evaluator;
};

} // namespace zelm::telemetry

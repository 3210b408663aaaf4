/*
 * Combines grants, kill switches and gate snapshots into three observable flags. resolve() records
 * the scope and gate generation and lets the evaluator fix the answer; receive() then applies
 * later snapshots to that decision. After a reset, snapshots are ignored until resolve() is called
 * again.
 */
#include "telemetry/gates/NativeRolloutPresentation.h"

#include "core/Logger.h"
#include "core/Safely.h"
#include "telemetry/gates/AccountFeatureGates.h"

namespace zelm::telemetry {

namespace {
const Logger logger("native-rollout");
}

NativeRolloutPresentation::NativeRolloutPresentation(AccountFeatureGates &gates, QObject *parent)
    : QObject(parent), m_gates(gates)
{
    // The connection's context is this object, so it ends with it.
    m_gates.subscribe(this, [this](const AccountGateSnapshot &snapshot) {
        // subscribe() calls this once immediately; m_scope is still empty then, so nothing
        // changes.
        callSafely(logger, "NativeRolloutPresentation::receive", [&] { receive(snapshot); });
    });
}

void NativeRolloutPresentation::resolve(const store::AccountScope &scope, const QSet<QString> &grantedFeatures,
                                        bool killSwitch, std::optional<bool> override)
{
    // The same scope keeps its presentation ID and therefore its first answer: resolved without a
    // grant, then again with one, it stays disabled.
    if (!m_scope || !(*m_scope == scope))
        reset();
    m_scope = scope;
    const AccountGateSnapshot &gates = m_gates.snapshot();
    m_gateGeneration = gates.generation;
    const QString powers = NativeRolloutEvaluator::powersFlag();
    const QString kill = NativeRolloutEvaluator::killSwitch();
    // The override replaces the grants only. An override of true together with a kill still ends
    // up disabled.
    const bool granted =
        override ? *override : (grantedFeatures.contains(powers) || gates.enabled(powers, scope.accountID));
    const bool killed = killSwitch || grantedFeatures.contains(kill) || gates.enabled(kill, scope.accountID);
    const QSet<QString> grants = granted ? QSet<QString>{powers} : QSet<QString>{};
    setEnabled(m_evaluator.evaluate(NativePresentation{m_presentationID, scope}, grants, killed));
    setResolved(true);
    // Once set, the killed flag lasts until reset(), even if a later call brings no kill.
    setKilled(m_isKilled || killed);
}

void NativeRolloutPresentation::reset()
{
    m_scope.reset();
    m_gateGeneration.reset();
    m_presentationID = QUuid::createUuid();
    m_evaluator = NativeRolloutEvaluator();
    setEnabled(false);
    setResolved(false);
    setKilled(false);
}

void NativeRolloutPresentation::fail()
{
    // Scope and evaluator stay untouched, so a later resolve() for the same scope still returns
    // the fixed answer.
    setEnabled(false);
    setResolved(true);
}

void NativeRolloutPresentation::receive(const AccountGateSnapshot &snapshot)
{
    if (!m_scope)
        return;
    if (snapshot.generation != m_gateGeneration) {
        reset(); // the gates changed identity
        return;
    }
    if (snapshot.enabled(NativeRolloutEvaluator::killSwitch(), m_scope->accountID)) {
        // The ID and scope match those of resolve(), so the evaluator ignores the empty grants and
        // applies just the kill.
        setEnabled(m_evaluator.evaluate(NativePresentation{m_presentationID, *m_scope}, {}, true));
        setKilled(true);
    }
    // A grant that arrives later does not enable a decided presentation.
}

void NativeRolloutPresentation::setEnabled(bool value)
{
    m_isEnabled = value;
    emit isEnabledChanged(value);
}

void NativeRolloutPresentation::setResolved(bool value)
{
    m_isResolved = value;
    emit isResolvedChanged(value);
}

void NativeRolloutPresentation::setKilled(bool value)
{
    m_isKilled = value;
    emit isKilledChanged(value);
}

} // namespace zelm::telemetry

#include "moc_NativeRolloutPresentation.cpp"

/*
 * Keeps the current session phase and connection phase and announces their changes. Both apply()
 * overloads take the same path: AuthPhaseReducer compares the stored phase with the new one, and
 * an equal phase ends the call. Otherwise the phase is stored first, then the signal goes out,
 * then the log line and the analytics event. A change to SignedOut also stops the desktop
 * interface, between the signal and the log.
 */
#include "auth/recovery/AuthModel.h"

#include "auth/recovery/AuthPhaseReducer.h"
#include "auth/recovery/RecoveryNeighbours.h"
#include "core/WiringAudit.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/ServiceRoot.h"

#include <memory>

namespace zelm::auth {

namespace {
const Logger logger("auth-model");

AnalyticsSink::Metadata changeMetadata(const QString &from, const QString &to, const QString &reason)
{
    return {{QStringLiteral("from"), from}, {QStringLiteral("to"), to}, {QStringLiteral("reason"), reason}};
}
} // namespace

AuthModel::AuthModel(Dependencies dependencies, QObject *parent) : QObject(parent), m_deps(std::move(dependencies)) {}

AuthModel &AuthModel::shared()
{
    return ServiceRoot::current().instance<AuthModel>([] {
        RecoveryNeighbours &neighbours = RecoveryNeighbours::shared();
        Dependencies deps;
        deps.stopDesktopUI = [&neighbours] { neighbours.desktopUI().stop(); };
        deps.analytics = AnalyticsSink::of(telemetry::Analytics::shared());
        WiringAudit::shared().note(deps.missing());
        return std::make_unique<AuthModel>(std::move(deps));
    });
}

void AuthModel::apply(SessionPhase phase, const QString &reason)
{
    // A new model starts as SignedOut, so applying SignedOut first gives no change and does not
    // stop the desktop interface.
    const auto change = AuthPhaseReducer::change(m_sessionPhase, phase, reason);
    if (!change)
        return;
    // Stored before the signal, so a directly connected slot that reads sessionPhase() sees the
    // new value.
    m_sessionPhase = phase;
    Q_EMIT sessionPhaseChanged(phase);
    // The desktop interface's backend subscription belongs to the session.
    if (phase == SessionPhase::SignedOut && m_deps.stopDesktopUI)
        callSafely(logger, "DesktopUIState.stop", m_deps.stopDesktopUI);
    // The old phase has to come from the change, since the member already holds the new one.
    const QString from = rawValue(change->from);
    const QString to = rawValue(change->to);
    logger.notice(QStringLiteral("sessionPhase %1 → %2 (%3)").arg(from, to, reason));
    m_deps.analytics.track(QStringLiteral("session_state_changed"), changeMetadata(from, to, reason));
}

void AuthModel::apply(ConnectionPhase phase, const QString &reason)
{
    // A different reason alone is no change: Connected for "stall_recovered" after Connected for
    // "socket_connected" is dropped, reason included.
    const auto change = AuthPhaseReducer::change(m_connectionPhase, phase, reason);
    if (!change)
        return;
    m_connectionPhase = phase;
    Q_EMIT connectionPhaseChanged(phase);
    const QString from = rawValue(change->from);
    const QString to = rawValue(change->to);
    logger.notice(QStringLiteral("connectionPhase %1 → %2 (%3)").arg(from, to, reason));
    m_deps.analytics.track(QStringLiteral("connection_state_changed"), changeMetadata(from, to, reason));
}

} // namespace zelm::auth

#include "moc_AuthModel.cpp"

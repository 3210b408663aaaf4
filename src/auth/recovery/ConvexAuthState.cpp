/*
 * Holds the synced and session-expired flags and turns each real change into a log line, an
 * analytics event and a signal. An expiry report must first pass a debounce gate; it then stores
 * the auth generation and raises the expired flag. Becoming synced resets that gate, but neither
 * flag's setter writes the other flag.
 */
#include "auth/recovery/ConvexAuthState.h"

#include "auth/ZelmAuthProvider.h"

#include "core/Clock.h"
#include "core/Logger.h"
#include "core/ServiceRoot.h"

#include <memory>

namespace zelm::auth {

namespace {
const Logger logger("auth");

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
} // namespace

ConvexAuthState::ConvexAuthState(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
}

ConvexAuthState &ConvexAuthState::shared()
{
    return ServiceRoot::current().instance<ConvexAuthState>([] {
        Dependencies deps;
        deps.scheduler = &Scheduler::system();
        deps.analytics = AnalyticsSink::of(telemetry::Analytics::shared());
        auto state = std::make_unique<ConvexAuthState>(std::move(deps));
        // The live providers' refresh loops report a refused session here.
        ZelmAuthProvider::setSessionExpiredListener(sessionExpiredReporter());
        return state;
    });
}

std::function<void(const QString &, std::uint64_t)> ConvexAuthState::sessionExpiredReporter()
{
    // Captures no instance, so it can be installed while shared() is still building one. The
    // result of the report is dropped, so the caller does not learn whether it was suppressed.
    return [](const QString &source, std::uint64_t generation) {
        ConvexAuthState::shared().reportSessionExpired(source, generation);
    };
}

void ConvexAuthState::setIsSynced(bool synced)
{
    // Setting true again while already synced stops here, so it does not reopen the gate.
    if (synced == m_isSynced)
        return;
    const bool old = m_isSynced;
    // Stored before the signals go out, so a handler that reads the flag sees the new value.
    m_isSynced = synced;
    // A fresh session may report an expiry at once.
    if (synced) {
        m_expiryGate.reset();
        Q_EMIT expiryGateChanged();
    }
    logger.notice(QStringLiteral("ConvexAuthState.isSynced changed: %1 → %2").arg(boolText(old), boolText(synced)));
    m_deps.analytics.log(QStringLiteral("ConvexAuthState.isSynced changed"), AnalyticsSink::Level::Info,
                         QStringLiteral("auth"),
                         {{QStringLiteral("old"), boolText(old)}, {QStringLiteral("new"), boolText(synced)}});
    Q_EMIT isSyncedChanged(synced);
}

void ConvexAuthState::setSessionExpired(bool expired)
{
    if (expired == m_sessionExpired)
        return;
    const bool old = m_sessionExpired;
    m_sessionExpired = expired;
    logger.error(
        QStringLiteral("ConvexAuthState.sessionExpired changed: %1 → %2").arg(boolText(old), boolText(expired)));
    m_deps.analytics.log(QStringLiteral("ConvexAuthState.sessionExpired changed"), AnalyticsSink::Level::Warn,
                         QStringLiteral("auth"),
                         {{QStringLiteral("old"), boolText(old)}, {QStringLiteral("new"), boolText(expired)}});
    Q_EMIT sessionExpiredChanged(expired);
}

void ConvexAuthState::setSessionExpiredAuthGeneration(std::optional<std::uint64_t> generation)
{
    // An empty generation is a value like any other: a report without one clears what an earlier
    // report left.
    if (generation == m_sessionExpiredAuthGeneration)
        return;
    m_sessionExpiredAuthGeneration = generation;
    Q_EMIT sessionExpiredAuthGenerationChanged();
}

bool ConvexAuthState::reportSessionExpired(const QString &source, std::optional<std::uint64_t> authGeneration)
{
    const AnalyticsSink::Metadata metadata{{QStringLiteral("source"), source}};
    // Reports are spaced by monotonic time: after one accepted at 10.0 s, another at 10.4 s is
    // suppressed, and leaves both the flag and the stored generation as they were.
    const bool accepted = m_expiryGate.shouldAccept(m_deps.scheduler->now());
    if (!accepted) {
        logger.error(QStringLiteral("sessionExpired trigger suppressed (debounce): %1").arg(source));
        m_deps.analytics.log(QStringLiteral("ConvexAuthState.sessionExpired suppressed"), AnalyticsSink::Level::Warn,
                             QStringLiteral("auth"), metadata);
        return false;
    }
    Q_EMIT expiryGateChanged();
    m_deps.analytics.log(QStringLiteral("ConvexAuthState.sessionExpired reported"), AnalyticsSink::Level::Warn,
                         QStringLiteral("auth"), metadata);
    // Before the flag, so its observers find the generation in place.
    setSessionExpiredAuthGeneration(authGeneration);
    // If an earlier expiry has not been cleared yet, this changes nothing and emits nothing, yet
    // the report still counts as accepted and its generation has replaced the old one.
    setSessionExpired(true);
    return true;
}

} // namespace zelm::auth

#include "moc_ConvexAuthState.cpp"

/*
 * Keeps the device registered by sending numbered heartbeats and advertising with each one what
 * this machine can serve at that moment. startHeartbeat runs one loop per loop generation: a pass
 * signs in if the gate asks for it, sends a beat under a deadline, then sleeps. A capability
 * refresh sends extra beats along the same path, and the shared gate turns away a beat while
 * another is in flight. The member coroutines recheck the service's life after an await before
 * they touch its fields, and compare the generation so that a replaced loop changes nothing. The
 * first accepted beat restarts the subscription.
 */
#include "devicetools/DeviceToolService.h"

#include "core/ExceptionText.h"
#include "auth/JwtClaims.h"
#include "auth/DevicePresenceClient.h"
#include "auth/ZelmAuthError.h"
#include "backend/api/NativeToolsDevicesHeartbeatPlatform.h"
#include "backend/realtime/ConvexClient.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/UserDefaults.h"
#include "devicetools/DeviceToolEnvironment.h"
#include "devicetools/NimbetCodexBridge.h"
#include "platform/HttpClient.h"

namespace zelm::devicetools {

namespace {

const Logger heartbeatLogger("device-tools");

const Logger &logger() { return heartbeatLogger; }

// The harness mirror of an accepted beat; holds only the session.
QCoro::Task<void> presenceHeartbeat(std::shared_ptr<DeviceToolSession> session, QUrl base,
                                    platform::HttpClient *http, QString deviceId, QString appVersion,
                                    QStringList capabilities, int beatSequence,
                                    DeviceToolService::AppLog appLog)
{
    bool ok = false;
    try {
        // The base and the client count only as a pair; if either is absent, the overload that
        // uses the built-in host is called.
        if (http && !base.isEmpty()) {
            auto call = auth::DevicePresenceClient::sendHeartbeat(session->bearerTokens(), base, *http, deviceId,
                                                                         QStringLiteral("macos"), appVersion,
                                                                         capabilities, beatSequence);
            ok = co_await call;
        } else {
            auto call = auth::DevicePresenceClient::sendHeartbeat(
                session->bearerTokens(), deviceId, QStringLiteral("macos"), appVersion, capabilities, beatSequence);
            ok = co_await call;
        }
    } catch (...) {
        ok = false;
    }
    // The backend has already accepted the beat by now, so a failure here is only logged and
    // leaves the heartbeat outcome as it was.
    if (!ok && appLog)
        appLog(QStringLiteral("Device presence heartbeat skipped or failed"), DeviceToolService::LogLevel::Debug, {});
}

} // namespace

void DeviceToolService::persistSequence(std::int64_t sequence)
{
    // The store is optional: without one the sequence lives in memory only.
    if (m_deps.defaults)
        m_deps.defaults->set(QString::fromLatin1(sequenceKey), sequence);
}

QStringList DeviceToolService::deviceCapabilities(const std::optional<std::string> &codexOwner) const
{
    // This entry is unconditional, so the list is never empty. With full disk access granted,
    // contacts denied and codex available, the result is this entry, "imessage" and "codex".
    QStringList capabilities{QStringLiteral("native_permission_capabilities_v1")};
    if (m_deps.permissions && m_deps.permissions->checkFullDiskAccess() == PermissionStatus::granted)
        capabilities << QStringLiteral("imessage");
    if (m_deps.permissions && m_deps.permissions->checkContacts() == PermissionStatus::granted)
        capabilities << QStringLiteral("contacts");
    if (m_deps.codex && m_deps.codex->isAvailable(codexOwner))
        capabilities << QStringLiteral("codex");
    return capabilities;
}

void DeviceToolService::startHeartbeat(bool requiresAuthentication, bool preserveInFlightAuthAttempt)
{
    // An empty optional never equals a generation, so this is true only while the current loop
    // itself is signing in.
    const bool authAttemptInFlight = m_heartbeatAuthAttemptGeneration == m_heartbeatLoopGeneration;
    if (!DeviceHeartbeatLoopPolicy::shouldStart(m_heartbeatTask.has_value(), authAttemptInFlight,
                                                preserveInFlightAuthAttempt))
        return;
    if (requiresAuthentication)
        m_heartbeatGate.recordAuthentication(false);
    // Advancing the generation before cancelling matters: an old loop that wakes up finds itself
    // replaced and leaves m_heartbeatTask alone.
    const std::int64_t generation = ++m_heartbeatLoopGeneration;
    cancelCapabilityRefresh();
    if (m_heartbeatTask)
        m_heartbeatTask->cancel();
    const CancellationToken task = CancellationToken::create();
    // Stored before the loop is launched, because the coroutine runs at once up to its first
    // suspension and the refresh code reads this field as "a loop is running".
    m_heartbeatTask = task;
    detach(heartbeatLoop(generation, task), logger(), "heartbeatLoop");
}

QCoro::Task<void> DeviceToolService::heartbeatLoop(std::int64_t generation, CancellationToken task)
{
    const TaskLife life = m_guard.life();
    // Ends the sleep below as soon as either this loop is cancelled or the service goes away.
    const LinkedCancellation cancel(task, life.token());
    while (life && m_isListening && m_heartbeatLoopGeneration == generation && !task.isCancelled()) {
        DeviceHeartbeatOutcome outcome = DeviceHeartbeatOutcome::retryableFailure;
        bool beat = true;
        // A failed sign-in leaves beat false, so nothing is sent and the loop tries again after
        // the full interval.
        if (!m_heartbeatGate.isAuthenticated) {
            auto signIn = authenticateHeartbeatClient(generation, task);
            beat = co_await signIn;
            if (!life)
                co_return;
        }
        Duration wait = heartbeatInterval;
        if (beat) {
            auto send = sendHeartbeatWithTimeout();
            outcome = co_await send;
            if (!life)
                co_return;
            // Only a beat turned away by the gate is retried after 1 second; failures and timeouts
            // wait the normal 60.
            if (outcome == DeviceHeartbeatOutcome::alreadyInFlight)
                wait = heartbeatRetry;
            if (outcome == DeviceHeartbeatOutcome::authenticationRequired && m_session)
                m_session->invalidateCachedToken();
        }
        try {
            auto pause = zelm::sleep(*m_deps.scheduler, wait, cancel.token());
            co_await pause;
        } catch (const Cancelled &) {
            // A cancelled wait ends the loop at its condition.
        }
        if (!life)
            co_return;
    }
    // Only the loop of the current generation clears the token; a replaced loop would otherwise
    // erase its successor's.
    if (life && m_heartbeatLoopGeneration == generation && m_heartbeatTask)
        m_heartbeatTask.reset();
}

QCoro::Task<bool> DeviceToolService::authenticateHeartbeatClient(std::int64_t generation, CancellationToken task)
{
    const TaskLife life = m_guard.life();
    if (!m_session)
        co_return false;
    // Lets startHeartbeat see that a sign-in is under way and, when asked, leave this loop
    // running.
    m_heartbeatAuthAttemptGeneration = generation;
    // The copy keeps the session alive through the await, even if the service drops its own
    // pointer meanwhile.
    const auto session = m_session;
    auto signIn = session->loginFromCache();
    const SignInOutcome outcome = co_await signIn;
    const std::exception_ptr error = outcome.failure;
    if (!life)
        co_return false;
    // A newer loop may have recorded its own attempt during the await; that one must stay.
    if (m_heartbeatAuthAttemptGeneration == generation)
        m_heartbeatAuthAttemptGeneration.reset();
    // The outcome of a stopped, replaced or cancelled loop is dropped here, before it can touch
    // the gate or the failure streak.
    if (!DeviceHeartbeatAuthAttemptPolicy::shouldPublish(m_isListening, generation, m_heartbeatLoopGeneration,
                                                         task.isCancelled()))
        co_return false;
    if (error) {
        if (!DeviceHeartbeatAuthFailurePolicy::shouldRecord(error, task.isCancelled()))
            co_return false;
        m_heartbeatGate.recordAuthentication(false);
        ++m_heartbeatAuthFailureStreak;
        const bool terminal = auth::ZelmAuthError::isTerminalAuth(error);
        const std::optional<int> status = auth::ZelmAuthError::statusCode(error);
        LogLevel level = LogLevel::Debug;
        QString failureClass;
        if (terminal) {
            failureClass = QStringLiteral("terminal_session");
            level = LogLevel::Error;
        } else {
            failureClass = status ? QStringLiteral("http") : QStringLiteral("transport_or_sdk");
            // The streak already includes this failure, so the first four in a row log at debug
            // level and the fifth and later ones as warnings.
            level = m_heartbeatAuthFailureStreak >= 5 ? LogLevel::Warn : LogLevel::Debug;
        }
        // An error with status 503 is logged as class "http" with code "503"; one without a status
        // as "transport_or_sdk" with "-1", unless it is terminal. The retry value is a literal
        // that mirrors heartbeatInterval and has to change with it.
        appLog(QStringLiteral("Client auth failed \u2014 retrying next beat"), level,
               {{QStringLiteral("error"), auth::errorDescription(error)},
                {QStringLiteral("terminal"), terminal ? QStringLiteral("true") : QStringLiteral("false")},
                {QStringLiteral("failure_class"), failureClass},
                {QStringLiteral("status_code"), QString::number(status.value_or(-1))},
                {QStringLiteral("consecutive_failures"), QString::number(m_heartbeatAuthFailureStreak)},
                {QStringLiteral("retry_in_seconds"), QStringLiteral("60")}});
        co_return false;
    }
    m_heartbeatGate.recordAuthentication(true);
    // Logged before the streak is reset, so the record carries the number of failed attempts; a
    // sign-in with no failure before it logs nothing.
    if (m_heartbeatAuthFailureStreak >= 1)
        appLog(QStringLiteral("Client auth recovered"), LogLevel::Info,
               {{QStringLiteral("failed_attempts"), QString::number(m_heartbeatAuthFailureStreak)}});
    m_heartbeatAuthFailureStreak = 0;
    co_return true;
}

QCoro::Task<DeviceHeartbeatOutcome> DeviceToolService::sendHeartbeatWithTimeout()
{
    const TaskLife life = m_guard.life();
    const std::int64_t loopGeneration = m_heartbeatLoopGeneration;
    // Empty while another beat is in flight. Otherwise the number serves both as the beat's
    // sequence and as the id by which the gate expires or finishes it.
    const std::optional<std::int64_t> attempt = m_heartbeatGate.beginHeartbeat();
    if (!attempt)
        co_return DeviceHeartbeatOutcome::alreadyInFlight;
    // Saved before sending, so the number is on record even if the beat never completes.
    persistSequence(*attempt);
    const OneShot<DeviceHeartbeatOutcome> box;
    const std::int64_t id = *attempt;
    const TimerId deadline = m_deps.scheduler->schedule(heartbeatDeadline, [this, life, box, id] {
        if (box.isSettled())
            return;
        if (life) {
            m_heartbeatGate.expireHeartbeat(id);
            logger().error(QStringLiteral("Heartbeat deadline hit \u2014 retiring the in-flight attempt"));
        }
        // Settled even when the service is gone, so the waiting coroutine is always released.
        box.set(DeviceHeartbeatOutcome::timedOut);
    });
    // The beat is not cancelled by the deadline; a late result is ignored.
    detach(runBeat(box, id, loopGeneration), logger(), "heartbeat");
    auto outcomeWait = box.wait();
    // Whichever settles first wins: a beat that takes 3 seconds returns its own outcome, one that
    // takes 20 returns timedOut at 15 seconds while the request runs on.
    const DeviceHeartbeatOutcome outcome = co_await outcomeWait;
    if (life)
        m_deps.scheduler->cancel(deadline);
    co_return outcome;
}

QCoro::Task<void> DeviceToolService::runBeat(OneShot<DeviceHeartbeatOutcome> box, std::int64_t beatSequence,
                                             std::int64_t loopGeneration)
{
    const TaskLife life = m_guard.life();
    DeviceHeartbeatOutcome outcome = DeviceHeartbeatOutcome::retryableFailure;
    try {
        auto beat = sendHeartbeat(beatSequence, loopGeneration);
        outcome = co_await beat;
    } catch (...) {
        // An exception must not skip the box below, or the waiter would sit until the deadline.
        outcome = DeviceHeartbeatOutcome::retryableFailure;
    }
    // The gate is updated before the box is settled, because settling lets the waiter go on and
    // ask the gate for its next beat.
    if (life)
        m_heartbeatGate.finishHeartbeat(beatSequence, outcome);
    else
        outcome = DeviceHeartbeatOutcome::retryableFailure;
    box.set(outcome);
}

QCoro::Task<DeviceHeartbeatOutcome> DeviceToolService::sendHeartbeat(std::int64_t beatSequence,
                                                                     std::int64_t loopGeneration)
{
    const TaskLife life = m_guard.life();
    if (!m_session || !m_isListening || m_heartbeatLoopGeneration != loopGeneration)
        co_return DeviceHeartbeatOutcome::retryableFailure;
    const auto session = m_session;
    std::optional<std::string> owner;
    // The token is needed only to learn whose codex hand-off to check, so it is not fetched when
    // codex is not configured.
    if (m_deps.codex && m_deps.codex->isConfigured()) {
        const auth::ZelmAuthPublicationLifetime lifetime = session->capturePublicationLifetime();
        const std::uint64_t authGeneration = session->authGeneration();
        auto tokenCall = session->currentAuthToken(lifetime, authGeneration);
        const std::optional<QString> token = co_await tokenCall;
        if (!life)
            co_return DeviceHeartbeatOutcome::retryableFailure;
        // Without a token or subject the owner stays empty and the beat still goes out, with codex
        // judged for no owner.
        if (token && lifetime.isCurrent()) {
            if (const auto subject = auth::JwtClaims::extractSubject(*token))
                owner = subject->toStdString();
        }
        // If the sign-in changed while the token was fetched, the beat is given up, so it cannot
        // advertise capabilities worked out for an earlier owner.
        if (!lifetime.isCurrent() || !m_isListening || m_heartbeatLoopGeneration != loopGeneration)
            co_return DeviceHeartbeatOutcome::retryableFailure;
    }
    const QStringList capabilities = deviceCapabilities(owner);
    std::vector<std::string> capabilityList;
    for (const QString &c : capabilities)
        capabilityList.push_back(c.toStdString());
    std::exception_ptr error;
    try {
        auto call = session->client().nativetoolsDevicesHeartbeat(
            m_deps.deviceId.toStdString(), api::NativeToolsDevicesHeartbeatPlatform::macos,
            m_deps.appVersion.toStdString(), capabilityList, static_cast<double>(beatSequence));
        co_await call;
    } catch (...) {
        // Kept for later so that the life check comes before the logging, which uses members.
        error = std::current_exception();
    }
    if (!life)
        co_return DeviceHeartbeatOutcome::retryableFailure;
    if (error) {
        const QString description = describeException(error);
        logger().error(QStringLiteral("Heartbeat failed: ") + description);
        appLog(QStringLiteral("Heartbeat failed: ") + description, LogLevel::Debug);
        co_return heartbeatFailure(error);
    }
    // The backend took this beat, but its loop has ended, so it must not confirm the registration
    // or restart the subscription.
    if (!m_isListening || m_heartbeatLoopGeneration != loopGeneration)
        co_return DeviceHeartbeatOutcome::retryableFailure;
    detach(presenceHeartbeat(session, m_deps.presenceBaseUrl, m_deps.presenceHttp, m_deps.deviceId, m_deps.appVersion,
                             capabilities, static_cast<int>(beatSequence), m_deps.appLog),
           logger(), "presenceHeartbeat");
    logger().info(QStringLiteral("Heartbeat ok"));
    if (!m_hasConfirmedRegistration) {
        logger().info(QStringLiteral("Registration confirmed \u2014 switching to capability-filtered subscription"));
        // Set before resubscribing, so later beats skip this block while the flag holds.
        m_hasConfirmedRegistration = true;
        if (m_isListening)
            startSubscription();
    }
    co_return DeviceHeartbeatOutcome::success;
}

api::NativeToolsDevicesDeregisterRetirement DeviceToolService::reserveHeartbeatRetirement(bool signedOut)
{
    // Retiring yields a sequence of its own, saved like that of a beat and handed to the
    // deregistration. The conversion to double is exact for whole numbers up to 2^53.
    const std::int64_t sequence = m_heartbeatGate.retireHeartbeats();
    persistSequence(sequence);
    return api::NativeToolsDevicesDeregisterRetirement{static_cast<double>(sequence),
                                                       api::NativeToolsDevicesDeregisterRetirementPlatform::macos,
                                                       signedOut};
}

std::shared_ptr<DeviceToolService::RefreshTask> DeviceToolService::refreshCapabilitiesAfterPermissionChange()
{
    // Advanced even when a refresh is already running: that task notices the change and sends
    // another beat, so several changes share one task.
    ++m_capabilityRefreshGeneration;
    if (m_capabilityRefreshTask)
        return m_capabilityRefreshTask;
    auto task = std::make_shared<RefreshTask>();
    task->id = QUuid::createUuid();
    // Registered before launch, since the coroutine runs at once and clears these fields itself
    // when it ends.
    m_capabilityRefreshTask = task;
    m_capabilityRefreshTaskId = task->id;
    detach(runCapabilityRefresh(task, m_heartbeatLoopGeneration), logger(), "capability refresh");
    return task;
}

bool DeviceToolService::refreshMayGoOn(const RefreshTask &task, std::int64_t loopGeneration) const
{
    return m_isListening && m_heartbeatTask && m_heartbeatLoopGeneration == loopGeneration &&
           !task.cancel.isCancelled();
}

QCoro::Task<void> DeviceToolService::runCapabilityRefresh(std::shared_ptr<RefreshTask> task,
                                                          std::int64_t loopGeneration)
{
    const TaskLife life = m_guard.life();
    const LinkedCancellation cancel(task->cancel, life.token());
    // Checked only between beats, so one begun at 29 seconds may still run to its own 15-second
    // deadline.
    const MonotonicTime deadline = m_deps.scheduler->now() + capabilityRefreshWindow;
    while (life && m_deps.scheduler->now() < deadline) {
        if (!refreshMayGoOn(*task, loopGeneration))
            break;
        // Noted before the beat. If it was 3 and a permission change makes it 4 during the await,
        // the capabilities sent may be out of date and another beat follows after a second.
        const std::int64_t refreshGeneration = m_capabilityRefreshGeneration;
        auto send = sendHeartbeatWithTimeout();
        const DeviceHeartbeatOutcome outcome = co_await send;
        if (!life || !refreshMayGoOn(*task, loopGeneration))
            break;
        // One beat that was really sent is enough, even if it failed or timed out; the regular
        // loop carries on from there.
        if (outcome != DeviceHeartbeatOutcome::alreadyInFlight && m_capabilityRefreshGeneration == refreshGeneration)
            break;
        try {
            auto pause = zelm::sleep(*m_deps.scheduler, heartbeatRetry, cancel.token());
            co_await pause;
        } catch (const Cancelled &) {
        }
    }
    // The id check keeps a finished or cancelled refresh from clearing a newer one.
    if (life && m_capabilityRefreshTaskId == task->id) {
        m_capabilityRefreshTask.reset();
        m_capabilityRefreshTaskId.reset();
    }
    // Reached from every way out of the loop, so whoever waits for this refresh is released.
    task->finished.set(true);
}

} // namespace zelm::devicetools

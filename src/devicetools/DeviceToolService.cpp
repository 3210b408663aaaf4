/*
 * Runs the listening life of the device-tool service: start() makes a session, subscribes to
 * pending requests, starts the heartbeat and watches the socket, network and system events; stop()
 * undoes this and retires the session in the background. Subscription values go to
 * handleRequests(), while failures are retried after a delay until the limit is reached.
 * Reconnects, wake, activation and a restored network start the subscription and heartbeat again.
 * Late callbacks are sorted out by generation counters and by a life token that tells whether the
 * service still exists. All of it relies on running on the main thread's turns.
 */
#include "devicetools/DeviceToolService.h"

#include "auth/DevicePresenceClient.h"
#include "backend/api/AttachmentUpload.h"
#include "backend/realtime/ClientError.h"
#include "backend/realtime/ConvexClient.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/NotificationNames.h"
#include "core/Safely.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "core/WiringAudit.h"
#include "devicetools/DeviceToolEnvironment.h"
#include "devicetools/NimbetCodexBridge.h"
#include "platform/HttpClient.h"
#include "telemetry/AppVersion.h"


namespace zelm::devicetools {

namespace {

const Logger deviceToolsLogger("device-tools");

const Logger &logger() { return deviceToolsLogger; }

// An already finished task, for functions that return a task without being coroutines and have
// nothing to do.
QCoro::Task<void> nothing()
{
    co_return;
}

// The backend and the presence deregistration; touches nothing of the
// service, which may be gone, and nothing of the session once `stop` is
// cancelled (the service went, and the sessions it retires with it).
// Failures are ignored.
QCoro::Task<void> deregisterDevice(DeviceToolSession *session, QUrl presenceBase, platform::HttpClient *presenceHttp,
                                   QString deviceId, api::NativeToolsDevicesDeregisterRetirement retirement,
                                   CancellationToken stop)
{
    // Each of the two calls has its own try block, so one failing does not keep the other from
    // being made or let an exception out.
    try {
        auto call = session->client().nativetoolsDevicesDeregister(deviceId.toStdString(), retirement);
        co_await call;
    } catch (...) {
        // The presence deregistration goes out all the same.
    }
    // Checked after the suspension and before the session is used again: it is a raw pointer, and
    // its owner may have gone during the wait.
    if (stop.isCancelled())
        co_return;
    const auth::DevicePresenceClient::Retirement presence{
        static_cast<int>(retirement.beatSequence), QString::fromUtf8(api::rawValue(retirement.platform).data()),
        retirement.signedOut};
    try {
        // The given endpoint is used only when both the client and the base address are set; with
        // just one of them the overload without either is called.
        if (presenceHttp && !presenceBase.isEmpty()) {
            auto call = auth::DevicePresenceClient::sendDeregister(session->bearerTokens(), presenceBase,
                                                                          *presenceHttp, deviceId, presence, stop);
            co_await call;
        } else {
            auto call = auth::DevicePresenceClient::sendDeregister(session->bearerTokens(), deviceId, presence, stop);
            co_await call;
        }
    } catch (...) {
    }
}

// Keeps the session alive while it deregisters (the give-up path, which does
// not retire the client).
QCoro::Task<void> deregisterHolding(std::shared_ptr<DeviceToolSession> session, QUrl presenceBase,
                                    platform::HttpClient *presenceHttp, QString deviceId,
                                    api::NativeToolsDevicesDeregisterRetirement retirement, CancellationToken stop)
{
    // The shared pointer is a parameter and so lives in this coroutine's frame until the await
    // below has ended; the raw pointer handed on stays valid that long.
    auto call = deregisterDevice(session.get(), std::move(presenceBase), presenceHttp, std::move(deviceId), retirement,
                                 std::move(stop));
    co_await call;
}

} // namespace

DeviceToolService::Dependencies DeviceToolService::liveDependencies()
{
    Dependencies deps;
    deps.scheduler = &Scheduler::system();
    deps.defaults = &UserDefaults::standard();
    deps.notifications = &NotificationCenter::defaultCenter();
    deps.makeSession = makeIsolatedDeviceToolSession;
    deps.readers = &ServiceRoot::current().instance<SharedToolReaders>([] { return std::make_unique<SharedToolReaders>(); });
    deps.permissions = &LocalSourcePermissions::shared();
    deps.codex = &NimbetCodexBridge::shared();
    // The shell feeds wake and activation into this source.
    deps.systemEvents = &SystemEventSource::shared();
    deps.networkPath =
        &ServiceRoot::current().instance<ReachabilityPathSource>(
            [] { return std::make_unique<ReachabilityPathSource>(platform::NetworkReachability::shared()); });
    deps.uploadHttp = &platform::HttpClient::shared();
    deps.deviceId = telemetry::Analytics::shared().deviceId();
    deps.appVersion = telemetry::AppVersion::current();
    deps.appLog = [](const QString &message, LogLevel level, const Metadata &metadata) {
        telemetry::Analytics::shared().log(message, level, QStringLiteral("device-tools"), metadata);
    };
    // Reported once all fields are filled, so the audit sees what is really absent.
    WiringAudit::shared().note(deps.missing());
    return deps;
}

DeviceToolService &DeviceToolService::shared()
{
    return ServiceRoot::current().instance<DeviceToolService>(
        [] { return std::make_unique<DeviceToolService>(liveDependencies()); });
}

DeviceToolService::DeviceToolService(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
    // Without an HTTP client there is no uploader, so m_uploader may be null.
    if (m_deps.uploadHttp)
        m_uploader = std::make_unique<api::AttachmentUploader>(*m_deps.uploadHttp);
    // Read last: the beat sequence continues across launches.
    m_heartbeatGate = DeviceHeartbeatGate(m_deps.defaults ? m_deps.defaults->integerValue(sequenceKey).value_or(0) : 0);
}

DeviceToolService::~DeviceToolService()
{
    // Releases only; nothing is cancelled or deregistered here.
    removeSystemEventObservers();
    // Also stops the path source, which is not owned here and can outlive the service.
    stopNetworkMonitoring();
    QObject::disconnect(m_webSocketStateConnection);
    QObject::disconnect(m_authStateConnection);
}

void DeviceToolService::appLog(const QString &message, LogLevel level, const Metadata &metadata) const
{
    if (m_deps.appLog)
        m_deps.appLog(message, level, metadata);
}

void DeviceToolService::setListening(bool listening)
{
    // The signal goes out only on a real change, with the new value already stored.
    if (m_isListening == listening)
        return;
    m_isListening = listening;
    Q_EMIT listeningChanged(listening);
}

void DeviceToolService::cancelCapabilityRefresh()
{
    // Cancelled before the reference is dropped, since resetting the pointer alone would not tell
    // a running refresh to end.
    if (m_capabilityRefreshTask)
        m_capabilityRefreshTask->cancel.cancel();
    m_capabilityRefreshTask.reset();
    m_capabilityRefreshTaskId.reset();
}

void DeviceToolService::start()
{
    if (m_isListening)
        return;
    // A retirement still pending from an earlier stop() compares its number with this one and so
    // notices the restart.
    ++m_lifecycleGeneration;
    setListening(true);
    m_consecutiveSubscriptionFailures = 0;
    // A new session's first connection must count as initial, not as a reconnection that restarts
    // everything.
    m_reconnectGate = WebSocketReconnectGate{};
    m_hasConfirmedRegistration = false;
    m_heartbeatGate.reset();
    cancelCapabilityRefresh();
    m_heartbeatAuthFailureStreak = 0;
    // Comes before the subscription and the socket observation, which both return early without a
    // session.
    createClient();
    startSubscription();
    startHeartbeat(false, false);
    observeWebSocketState();
    startNetworkMonitoring();
    observeSystemEvents();
    logger().info(QStringLiteral("Started listening for native tool requests"));
    appLog(QStringLiteral("Started listening for native tool requests"), LogLevel::Info);
}

void DeviceToolService::createClient()
{
    if (!m_deps.makeSession)
        return;
    m_session = m_deps.makeSession();
    if (!m_session)
        return;
    // Queued, so the gate changes on a later turn and not in the middle of the session's own work.
    m_authStateConnection = connectGuarded(
        m_session.get(), &DeviceToolSession::authenticationChanged, this, logger(),
        "DeviceToolService::authenticationChanged",
        [this](bool authenticated) { m_heartbeatGate.recordAuthentication(authenticated); }, Qt::QueuedConnection);
}

void DeviceToolService::stop()
{
    if (!m_isListening)
        return;
    // Remembered for the retirement. If this stop makes it 2 and a start() follows at once, the
    // counter reads 3 and the retirement can tell that the device is in use again.
    const std::int64_t departing = ++m_lifecycleGeneration;
    // Saved before anything is sent: the deregistration's number is above
    // every beat's, also after a relaunch.
    const auto retirement = reserveHeartbeatRetirement(true);
    setListening(false);
    m_consecutiveSubscriptionFailures = 0;
    m_reconnectGate = WebSocketReconnectGate{};
    m_hasConfirmedRegistration = false;
    m_heartbeatGate.reset();
    cancelCapabilityRefresh();
    m_heartbeatAuthFailureStreak = 0;
    ++m_heartbeatLoopGeneration;
    // Cancelling does not recall deliveries already put on the scheduler; those carry the old
    // generation and are dropped once it is raised below.
    m_subscription.cancel();
    ++m_subscriptionGeneration;
    if (m_heartbeatTask)
        m_heartbeatTask->cancel();
    m_heartbeatTask.reset();
    if (m_session) {
        // Held by the service until its retirement ends: a retirement never
        // outlives the services it uses (the app quitting right after a
        // sign-out).
        m_retiring.push_back(m_session);
        detach(retireSession(m_session.get(), departing, m_deps.deviceId, retirement), logger(), "retireSession");
    }
    // The retiring session is still alive in m_retiring, so its signals would go on reaching the
    // service if they were not disconnected here.
    QObject::disconnect(m_webSocketStateConnection);
    QObject::disconnect(m_authStateConnection);
    m_session.reset();
    // Otherwise a resume soon after the next start() would be debounced against one from this run.
    m_lastRestartAt.reset();
    stopNetworkMonitoring();
    m_pendingRequests.clear();
    Q_EMIT pendingRequestsChanged();
    m_processingRequests.clear();
    removeSystemEventObservers();
    appLog(QStringLiteral("Stopped listening"), LogLevel::Info);
}

QCoro::Task<void> DeviceToolService::retireSession(DeviceToolSession *session, std::int64_t departingGeneration,
                                                   QString deviceId,
                                                   api::NativeToolsDevicesDeregisterRetirement retirement)
{
    // Taken before the first suspension, while the service surely exists. After each wait it is
    // tested before any member is touched.
    const TaskLife life = m_guard.life();
    // Runs as a task of its own, after the stop (or a start right after it)
    // has returned.
    auto hop = zelm::yieldTo(*m_deps.scheduler);
    co_await hop;
    // The service went, and the session with it (m_retiring).
    if (!life)
        co_return;
    // Handed to the session to call during its retirement, possibly after the service has gone, so
    // it checks the life before using this.
    std::function<QCoro::Task<void>()> beforeLogout = [this, life, session, departingGeneration, deviceId,
                                                       retirement] {
        if (!life)
            return nothing();
        return deregisterIfStillIdle(session, departingGeneration, deviceId, retirement, life.token());
    };
    auto retire = session->retire(std::move(beforeLogout));
    co_await retire;
    if (!life)
        co_return;
    // Drops the service's hold, which may destroy the session. The raw pointer is only compared
    // here, and not used afterwards.
    std::erase_if(m_retiring,
                  [session](const std::shared_ptr<DeviceToolSession> &held) { return held.get() == session; });
}

QCoro::Task<void> DeviceToolService::deregisterIfStillIdle(DeviceToolSession *session, std::int64_t departingGeneration,
                                                           QString deviceId,
                                                           api::NativeToolsDevicesDeregisterRetirement retirement,
                                                           CancellationToken stop)
{
    // An ordinary function, not a coroutine, so the decision falls at the moment the session calls
    // back. A start() made since the stop is thereby seen, and the newly registered device is not
    // deregistered by the old session.
    if (!DeviceRetirementPolicy::shouldDeregister(departingGeneration, m_lifecycleGeneration, m_isListening))
        return nothing();
    return deregisterDevice(session, m_deps.presenceBaseUrl, m_deps.presenceHttp, std::move(deviceId), retirement,
                            std::move(stop));
}

// ---- Subscription and connection recovery ----

void DeviceToolService::startSubscription()
{
    m_subscription.cancel();
    // Raised even when there is no session, so leftovers of the previous subscription are stale in
    // either case.
    const std::uint64_t generation = ++m_subscriptionGeneration;
    if (!m_session)
        return;
    const TaskLife life = m_guard.life();
    Scheduler *scheduler = m_deps.scheduler;
    auto stream = m_session->client().nativetoolsRequestsGetPendingRequests(m_deps.deviceId.toStdString());
    // Deliveries reach the service on a later turn of the main thread.
    m_subscription = stream.subscribe(
        [this, life, scheduler, generation](AnyCodable value) {
            // The value is moved into the scheduled action because the callback's own argument is
            // gone by then. The life is tested on that later turn, just before this is used.
            scheduler->schedule(Duration::zero(), [this, life, generation, value = std::move(value)] {
                if (life)
                    callSafely(logger(), "pending requests", [&] { onSubscriptionValue(generation, value); });
            });
        },
        [this, life, scheduler, generation](const realtime::ClientError &error) {
            // Only the text is copied; the error is a reference that need not last until the later
            // turn.
            scheduler->schedule(Duration::zero(), [this, life, generation, text = QString::fromUtf8(error.what())] {
                if (life)
                    callSafely(logger(), "pending requests failure", [&] { onSubscriptionFailure(generation, text); });
            });
        });
}

void DeviceToolService::onSubscriptionValue(std::uint64_t subscriptionGeneration, const AnyCodable &value)
{
    // Drops a delivery scheduled before the subscription was replaced, which could otherwise
    // overwrite newer requests or count a failure against the new one.
    if (subscriptionGeneration != m_subscriptionGeneration)
        return;
    std::vector<NativeToolRequest> requests;
    try {
        requests = NativeToolRequest::listFromJsonValue(value);
    } catch (const coding::DecodingError &e) {
        // A list that does not decode ends the subscription like a failure.
        m_subscription.cancel();
        // The generation has not been raised yet, so the failure passes its check and counts
        // towards the limit.
        onSubscriptionFailure(subscriptionGeneration, QString::fromStdString(e.description()));
        return;
    }
    // One readable list ends the streak, so only failures in a row lead to giving up.
    if (m_consecutiveSubscriptionFailures != 0)
        m_consecutiveSubscriptionFailures = 0;
    handleRequests(std::move(requests));
}

void DeviceToolService::onSubscriptionFailure(std::uint64_t subscriptionGeneration, const QString &description)
{
    if (subscriptionGeneration != m_subscriptionGeneration)
        return;
    // This subscription has ended; later deliveries of it are stale.
    ++m_subscriptionGeneration;
    const int n = ++m_consecutiveSubscriptionFailures;
    appLog(QStringLiteral("Subscription error (%1/%2): %3").arg(n).arg(maxSubscriptionFailures).arg(description),
           LogLevel::Error);
    // With a limit of 3, say, the first and second failures each lead to a delayed retry and the
    // third gives up.
    if (n < maxSubscriptionFailures) {
        detach(retrySubscriptionLater(), logger(), "retrySubscriptionLater");
        return;
    }
    giveUpSubscription();
}

QCoro::Task<void> DeviceToolService::retrySubscriptionLater()
{
    const TaskLife life = m_guard.life();
    auto wait = zelm::sleep(*m_deps.scheduler, subscriptionRetryDelay, life.token());
    co_await wait;
    if (!life)
        co_return;
    // The service may have stopped during the delay. If something else subscribed meanwhile,
    // startSubscription() cancels that one first, so two never run side by side.
    if (m_isListening)
        startSubscription();
}

// Ends the heartbeat but leaves m_isListening true and the observers connected. A socket
// reconnect, wake, activation or restored network can therefore still revive the subscription, and
// both of those paths set the failure count back to 0.
void DeviceToolService::giveUpSubscription()
{
    appLog(QStringLiteral("Subscription retries exhausted, stopping"), LogLevel::Error);
    if (m_heartbeatTask)
        m_heartbeatTask->cancel();
    m_heartbeatTask.reset();
    ++m_heartbeatLoopGeneration;
    cancelCapabilityRefresh();
    const auto retirement = reserveHeartbeatRetirement(false);
    if (m_session)
        detach(deregisterHolding(m_session, m_deps.presenceBaseUrl, m_deps.presenceHttp, m_deps.deviceId, retirement,
                                 m_guard.life().token()),
               logger(), "deregister after giving up");
}

void DeviceToolService::observeWebSocketState()
{
    // Drops the link to an earlier session, so a repeated call does not deliver each state twice.
    QObject::disconnect(m_webSocketStateConnection);
    if (!m_session)
        return;
    m_webSocketStateConnection = connectGuarded(
        m_session.get(), &DeviceToolSession::webSocketStateChanged, this, logger(),
        "DeviceToolService::webSocketStateChanged", [this](realtime::WebSocketState state) { onWebSocketState(state); },
        Qt::QueuedConnection);
    // The present state counts as the first report.
    const realtime::WebSocketState now = m_session->webSocketState();
    // Without this, a session already connected would have its first later reconnection taken for
    // the initial connection. The session is compared by address when the call runs, so a state
    // read from one that has since been replaced or dropped is ignored.
    QMetaObject::invokeMethod(this,
                              guarded(logger(), "DeviceToolService::firstWebSocketState",
                                      [this, now, session = m_session.get()] {
                                          if (session == m_session.get())
                                              onWebSocketState(now);
                                      }),
                              Qt::QueuedConnection);
}

void DeviceToolService::onWebSocketState(realtime::WebSocketState state)
{
    // For the reports connected, disconnected, connected, only the last one passes: the first is
    // the initial connection and a disconnection never restarts anything.
    if (!m_reconnectGate.shouldRestartSubscription(state == realtime::WebSocketState::Connected))
        return;
    appLog(QStringLiteral("WebSocket reconnected \u2014 restarting subscription"), LogLevel::Info);
    m_consecutiveSubscriptionFailures = 0;
    startSubscription();
    startHeartbeat(true, true);
}

void DeviceToolService::handleForegroundResume(const QString &reason)
{
    if (!m_isListening)
        return;
    const MonotonicTime now = m_deps.scheduler->now();
    // Measured from the last accepted resume, as dropped ones do not move the time. With a window
    // of 5 seconds, events at 0, 3 and 6 restart at 0 and 6. This folds a wake and the activation
    // that follows it into one restart.
    if (m_lastRestartAt && now - *m_lastRestartAt < resumeDebounce) {
        appLog(QStringLiteral("Resume debounced"), LogLevel::Debug, {{QStringLiteral("reason"), reason}});
        return;
    }
    m_lastRestartAt = now;
    appLog(QStringLiteral("Restarting subscription"), LogLevel::Info, {{QStringLiteral("reason"), reason}});
    // A resume gives the subscription its full number of attempts again.
    m_consecutiveSubscriptionFailures = 0;
    startSubscription();
    startHeartbeat(true, false);
}

void DeviceToolService::observeSystemEvents()
{
    if (m_deps.systemEvents) {
        m_wakeObserver = connectGuarded(
            m_deps.systemEvents, &SystemEventSource::didWake, this, logger(), "DeviceToolService::didWake",
            [this] {
                appLog(QStringLiteral("System woke \u2014 resuming"), LogLevel::Info);
                handleForegroundResume(QStringLiteral("wake"));
            },
            Qt::QueuedConnection);
        m_activeObserver = connectGuarded(
            m_deps.systemEvents, &SystemEventSource::didBecomeActive, this, logger(),
            "DeviceToolService::didBecomeActive", [this] { handleForegroundResume(QStringLiteral("foreground")); },
            Qt::QueuedConnection);
    }
    if (m_deps.notifications) {
        const TaskLife life = m_guard.life();
        Scheduler *scheduler = m_deps.scheduler;
        m_permissionsObserver = m_deps.notifications->addObserver(
            NotificationName::nativeToolPermissionsChanged, this, [this, life, scheduler](const Notification &) {
                // Runs on a later turn, so both the life and the listening state are tested there:
                // a stop() may have come in between.
                scheduler->schedule(Duration::zero(), [this, life] {
                    if (life && m_isListening)
                        refreshCapabilitiesAfterPermissionChange();
                });
            });
    }
}

void DeviceToolService::removeSystemEventObservers()
{
    // Called from stop() and again from the destructor. Every handle is emptied after use, so the
    // second call has nothing left to remove.
    QObject::disconnect(m_wakeObserver);
    m_wakeObserver = {};
    QObject::disconnect(m_activeObserver);
    m_activeObserver = {};
    if (m_permissionsObserver && m_deps.notifications)
        m_deps.notifications->removeObserver(*m_permissionsObserver);
    m_permissionsObserver.reset();
}

void DeviceToolService::startNetworkMonitoring()
{
    if (!m_deps.networkPath)
        return;
    // Lets stopNetworkMonitoring() stop the source only if this service started it.
    m_networkMonitoring = true;
    // Connected before start(), so a report made while starting is not missed.
    m_networkConnection = connectGuarded(
        m_deps.networkPath, &NetworkPathSource::pathChanged, this, logger(), "DeviceToolService::networkPath",
        [this](bool satisfied) { onNetworkPath(satisfied); }, Qt::QueuedConnection);
    m_deps.networkPath->start();
}

void DeviceToolService::stopNetworkMonitoring()
{
    if (m_networkMonitoring && m_deps.networkPath) {
        QObject::disconnect(m_networkConnection);
        m_deps.networkPath->stop();
    }
    m_networkConnection = {};
    m_networkMonitoring = false;
    // Back to available for the next run, so its first satisfied report is not mistaken for a
    // restored network.
    m_isNetworkAvailable = true;
}

void DeviceToolService::onNetworkPath(bool satisfied)
{
    const bool was = m_isNetworkAvailable;
    m_isNetworkAvailable = satisfied;
    // Acts on changes only: lost and then satisfied resumes, while satisfied twice does nothing.
    // The resume is still subject to the debounce, so a network that returns right after another
    // resume does not restart again.
    if (!was && satisfied && m_isListening) {
        appLog(QStringLiteral("Network restored \u2014 restarting subscription"), LogLevel::Info);
        handleForegroundResume(QStringLiteral("network-restored"));
    } else if (was && !satisfied) {
        appLog(QStringLiteral("Network lost"), LogLevel::Info);
    }
}

} // namespace zelm::devicetools

#include "moc_DeviceToolService.cpp"

/*
 * Adds device, application and user details to log records and events, redacts the callers' texts
 * and passes the result to a forwarder. Events also go to the feature-flag client, which is called
 * on the thread of a helper object, normally the main one. A single mutex guards the device id,
 * the current user and the replaceable collaborator pointers; those pointers are copied under it
 * and used after it is released. Account gates have to be attached before start() for it to have
 * any effect.
 */
#include "telemetry/Analytics.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Redaction.h"
#include "core/Safely.h"
#include "core/ServiceHosts.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "platform/HttpClient.h"
#include "telemetry/AnalyticsAxiomForwarder.h"
#include "telemetry/AppVersion.h"
#include "telemetry/FeatureFlagClient.h"
#include "telemetry/TelemetryOutput.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <QThread>
#include <QUuid>

namespace zelm::telemetry {

namespace {

const Logger logger("analytics");
// Installations find their saved id under this key, so renaming it would give each of them a new
// device id.
const QString deviceIdKey = QStringLiteral("analytics.device_id");

QUrl endpoint(const QUrl &base, const QString &path)
{
    return platform::HttpClient::withPath(base, path);
}

QString operatingSystemVersion()
{
    // Falls back to the bare version number when Qt has no readable product name.
    const QString pretty = QSysInfo::prettyProductName();
    return pretty.isEmpty() ? QSysInfo::productVersion() : pretty;
}

QString loadOrCreateDeviceId(UserDefaults *defaults)
{
    if (defaults) {
        // An empty stored value counts as missing and is replaced. With no defaults at all, each
        // call makes a new UUID.
        if (const auto stored = defaults->stringValue(deviceIdKey); stored && !stored->isEmpty())
            return *stored;
    }
    const QString created = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    if (defaults && !defaults->set(deviceIdKey, created))
        logger.warning(QStringLiteral("could not store the analytics device id; it lasts for this run only"));
    return created;
}

} // namespace

// The scheduler and HTTP client are dereferenced here, so both must be set. Members initialise in
// declaration order, so m_deps has to stay declared ahead of m_forwarder, which reads from it.
// m_home has no parent because Qt refuses to move an object that has one to another thread.
Analytics::Analytics(Dependencies dependencies)
    : m_deps(std::move(dependencies)),
      m_forwarder(std::make_unique<AnalyticsAxiomForwarder>(*m_deps.scheduler, *m_deps.http,
                                                            endpoint(m_deps.analyticsHost, QStringLiteral("/native/analytics")))),
      m_osVersion(operatingSystemVersion()),
      m_home(std::make_unique<QObject>())
{
    // Calls from other threads are handed to the main loop, even when a
    // worker thread made this object.
    if (const QCoreApplication *app = QCoreApplication::instance(); app && m_home->thread() != app->thread())
        m_home->moveToThread(app->thread());
    // Read here, on the thread that owns the defaults, so that any thread
    // may ask for it later.
    m_deviceId = loadOrCreateDeviceId(m_deps.defaults);
}

Analytics::~Analytics() = default;

Analytics &Analytics::shared()
{
    // The feature-flag client is not among the dependencies filled in here; it is attached later
    // through setFeatureFlagClient(), and until then events reach the forwarder alone.
    return ServiceRoot::current().instance<Analytics>([] {
        Dependencies deps;
        deps.scheduler = &Scheduler::system();
        deps.http = &platform::HttpClient::shared();
        deps.analyticsHost = ServiceHosts::build().analyticsHost;
        deps.defaults = &UserDefaults::standard();
        return std::make_unique<Analytics>(std::move(deps));
    });
}

QString Analytics::levelText(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return QStringLiteral("debug");
    case LogLevel::Info: return QStringLiteral("info");
    case LogLevel::Warn: return QStringLiteral("warn");
    case LogLevel::Error: return QStringLiteral("error");
    }
    // Reached only by a value outside the enumeration, such as one cast from an integer. Leaving
    // out a default case lets the compiler warn when a new level lacks a text.
    return QStringLiteral("info");
}

QString Analytics::deviceId()
{
    std::lock_guard lock(m_lock);
    return m_deviceId.value_or(QString());
}

void Analytics::setFeatureFlagClient(FeatureFlagClient *client)
{
    std::lock_guard lock(m_lock);
    m_deps.featureFlags = client;
}

void Analytics::setAccountGates(AccountGatesControl *gates)
{
    std::lock_guard lock(m_lock);
    m_gates = gates;
}

void Analytics::setAuthenticatedUserBinding(AuthenticatedUserBinding *binding)
{
    std::lock_guard lock(m_lock);
    m_binding = binding;
}

void Analytics::removeAuthenticatedUserBinding(AuthenticatedUserBinding *binding)
{
    std::lock_guard lock(m_lock);
    // Clears the binding only if it is still the registered one. If A was replaced by B, a late
    // removal by A leaves B in place.
    if (m_binding == binding)
        m_binding = nullptr;
}

QCoro::Task<bool> Analytics::flushForQuit(Duration limit)
{
    auto flushed = m_forwarder->flushForQuit(limit);
    const bool accepted = co_await flushed;
    co_return accepted;
}

AccountGatesControl *Analytics::accountGates()
{
    // Callers get a copy of the pointer and use it after the lock is released, so the gates can
    // call back into this object without waiting on m_lock.
    std::lock_guard lock(m_lock);
    return m_gates;
}

void Analytics::start()
{
    AccountGatesControl *gates = accountGates();
    if (!gates || !gates->hasClientKey()) {
        printLine(QStringLiteral("[Analytics] Feature-flag client key is not configured; the feature-flag client is disabled"));
        return;
    }
    gates->start();
}

Analytics::Metadata Analytics::enrich(const Metadata &metadata)
{
    // These records leave the machine: caller texts get the same redaction
    // as log lines.
    Metadata out;
    for (auto it = metadata.cbegin(); it != metadata.cend(); ++it)
        out.insert(it.key(), redact(it.value()));
    // Inserted after the caller's entries, so a caller's own "platform" or "device_id" is
    // overwritten by the real value.
    out.insert(QStringLiteral("platform"), platform());
    out.insert(QStringLiteral("app_version"), AppVersion::current());
    out.insert(QStringLiteral("build_number"), AppVersion::buildNumber());
    out.insert(QStringLiteral("os_version"), m_osVersion);
    // Taken only now so that redaction runs outside the lock; the device id and user id are then
    // read together.
    std::lock_guard lock(m_lock);
    out.insert(QStringLiteral("device_id"), m_deviceId.value_or(QString()));
    // While nobody is identified the key is not added, rather than being sent as an empty text.
    if (m_currentUserId)
        out.insert(QStringLiteral("user_id"), *m_currentUserId);
    return out;
}

void Analytics::log(const QString &message, LogLevel level, const QString &subsystem, const Metadata &metadata)
{
    Metadata enriched = enrich(metadata);
    enriched.insert(QStringLiteral("log_level"), levelText(level));
    enriched.insert(QStringLiteral("subsystem"), subsystem);
    // The message does not pass through enrich(), so it needs its own redaction. These three keys
    // also replace metadata entries of the same name.
    enriched.insert(QStringLiteral("message"), redact(message));
    m_forwarder->log(QStringLiteral("app_log"), enriched);
}

void Analytics::track(const QString &name, const Metadata &metadata)
{
    const Metadata enriched = enrich(metadata);
    m_forwarder->log(name, enriched);
    // The forwarder has already been given the event on the calling thread; only the feature-flag
    // call must run on m_home's thread. Queued calls are discarded by Qt once m_home is destroyed.
    if (QThread::currentThread() == m_home->thread()) {
        logToFeatureFlags(name, enriched);
        return;
    }
    QMetaObject::invokeMethod(m_home.get(),
                              guarded(logger, "Analytics::track",
                                      [this, name, enriched] { logToFeatureFlags(name, enriched); }),
                              Qt::QueuedConnection);
}

void Analytics::logToFeatureFlags(const QString &name, const Metadata &enriched)
{
    FeatureFlagClient *flags = nullptr;
    {
        std::lock_guard lock(m_lock);
        // Read when the call runs, not when it was queued, so a client swapped in between is the
        // one used. Events arriving before the client has started are not passed to it.
        flags = m_deps.featureFlags;
    }
    callSafely(logger, "Analytics::track", [&] {
        if (flags && flags->isStarted())
            flags->logEvent(name, enriched);
    });
}

void Analytics::identify(const QString &userId)
{
    {
        std::lock_guard lock(m_lock);
        // Stored before the gates and the binding are told, so records made while they react
        // already carry the new user id.
        m_currentUserId = userId;
    }
    if (AccountGatesControl *gates = accountGates())
        gates->identify(userId);
    const auto bind = [this, userId] {
        AuthenticatedUserBinding *binding = nullptr;
        {
            std::lock_guard lock(m_lock);
            // Looked up inside the lambda for the same reason as the flag client: a binding
            // removed while the call was queued is not used.
            binding = m_binding;
        }
        if (binding)
            callSafely(logger, "Analytics::identify", [&] { binding->bindAuthenticatedUser(userId); });
    };
    if (QThread::currentThread() == m_home->thread())
        bind();
    else
        QMetaObject::invokeMethod(m_home.get(), guarded(logger, "Analytics::identify", bind), Qt::QueuedConnection);
}

void Analytics::reset()
{
    {
        std::lock_guard lock(m_lock);
        // Only the user is forgotten. The device id stays, so records from before and after
        // sign-out share it.
        m_currentUserId.reset();
    }
    if (AccountGatesControl *gates = accountGates())
        gates->reset();
}

} // namespace zelm::telemetry

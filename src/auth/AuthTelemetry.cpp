/*
 * Gathers events in memory and posts them together as one JSON document. log appends to the
 * pending array, then either flushes a full batch at once or makes sure a timer is running. flush
 * takes the whole array, cancels the timer and hands the request to the HTTP client. log, flush
 * and the timer callback share the array and the timer id, and change them under one lock.
 */
#include "auth/AuthTelemetry.h"

#include "core/Clock.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/ServiceHosts.h"
#include "core/ServiceRoot.h"
#include "platform/HttpClient.h"
#include "telemetry/Analytics.h"
#include "telemetry/AppVersion.h"
#include "telemetry/TelemetryOutput.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <chrono>
#include <cstdio>
#include <mutex>

namespace zelm::auth {

namespace {

const Logger logger("auth-telemetry");

using telemetry::isoSeconds;
using telemetry::printLine;

constexpr int maxBatchSize = 10;
constexpr Duration flushInterval = std::chrono::seconds(5);
constexpr Duration requestTimeout = std::chrono::seconds(10);

} // namespace

// Holds references only: the scheduler and the HTTP client must outlive the object, whose
// destructor may still cancel a timer.
struct AuthTelemetry::Impl {
    Impl(Scheduler &s, platform::HttpClient &h, QUrl endpoint) : scheduler(s), http(h), endpointUrl(std::move(endpoint)) {}

    Scheduler &scheduler;
    platform::HttpClient &http;
    QUrl endpointUrl;

    std::mutex lock; // pending, flushTimer
    QJsonArray pending;
    TimerId flushTimer = 0;
};

AuthTelemetry::AuthTelemetry(Scheduler &scheduler, platform::HttpClient &http, QUrl analyticsHost)
{
    // Trailing slashes go first so that the join has exactly one: a path of "/api//" gives
    // "/api/ios/telemetry", and "/" gives "/ios/telemetry".
    QString base = analyticsHost.path();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QUrl endpoint = analyticsHost;
    endpoint.setPath(base + QStringLiteral("/ios/telemetry"));
    d = std::make_unique<Impl>(scheduler, http, std::move(endpoint));
}

// The timer's callback holds a bare pointer to this object, so it must not stay scheduled.
AuthTelemetry::~AuthTelemetry()
{
    // Queued events are lost with the object, as they are at quit.
    if (d->flushTimer)
        d->scheduler.cancel(d->flushTimer);
}

AuthTelemetry &AuthTelemetry::shared()
{
    return ServiceRoot::current().instance<AuthTelemetry>([] {
        return std::make_unique<AuthTelemetry>(Scheduler::system(), platform::HttpClient::shared(),
                                               ServiceHosts::build().analyticsHost);
    });
}

void AuthTelemetry::log(const QString &eventName, const QString &authMethod, const std::optional<QJsonObject> &properties)
{
    QJsonObject event{
        {QStringLiteral("eventName"), eventName},
        {QStringLiteral("authMethod"), authMethod},
        {QStringLiteral("timestamp"), isoSeconds(d->scheduler.wallNow())},
    };
    if (properties)
        event.insert(QStringLiteral("properties"), *properties);
    qsizetype count = 0;
    {
        std::lock_guard lock(d->lock);
        d->pending.append(event);
        count = d->pending.size();
    }
    // The tenth event flushes here, outside the locked block, because flush locks the same
    // non-recursive mutex.
    if (count >= maxBatchSize) {
        flush();
        return;
    }
    std::lock_guard lock(d->lock);
    // One timer serves the whole batch and later events do not postpone it: events at 0 s and 4 s
    // both leave at 5 s.
    if (d->flushTimer)
        return;
    d->flushTimer = d->scheduler.schedule(flushInterval, [this] {
        {
            std::lock_guard lock(d->lock);
            // This timer has fired, so its id is forgotten before flush could try to cancel it.
            d->flushTimer = 0;
        }
        callSafely(logger, "AuthTelemetry::flush", [this] { flush(); });
    });
}

void AuthTelemetry::flush()
{
    QJsonArray batch;
    TimerId timer = 0;
    {
        // Events and timer id are taken in one step, so an event logged afterwards starts a new
        // batch with its own timer.
        std::lock_guard lock(d->lock);
        batch = std::exchange(d->pending, QJsonArray());
        timer = std::exchange(d->flushTimer, 0);
    }
    if (timer)
        d->scheduler.cancel(timer);
    if (batch.isEmpty())
        return;

    const QJsonObject document{
        {QStringLiteral("appVersion"), telemetry::AppVersion::current()},
        {QStringLiteral("buildNumber"), telemetry::AppVersion::buildNumber()},
        {QStringLiteral("platform"), telemetry::Analytics::platform()},
        {QStringLiteral("events"), batch},
    };
    platform::HttpRequest request;
    request.method = "POST";
    request.url = d->endpointUrl;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = QJsonDocument(document).toJson(QJsonDocument::Compact);
    request.timeout = requestTimeout;
    // The batch has already left the pending array, so a failure only prints a line.
    d->http.post(std::move(request), [](const HttpTransportError &error) {
        printLine(QStringLiteral("[AuthTelemetry] Failed to send events: ") + QString::fromUtf8(error.what()));
    });
}

} // namespace zelm::auth

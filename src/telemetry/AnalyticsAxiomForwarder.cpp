#include "telemetry/AnalyticsAxiomForwarder.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/HttpTransportError.h"
#include "platform/HttpClient.h"
#include "telemetry/TelemetryOutput.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <optional>

namespace zelm::telemetry {

namespace {

const Logger logger("analytics");
const QString failurePrefix = QStringLiteral("[Analytics] Failed to send events to Axiom: ");

} // namespace

AnalyticsAxiomForwarder::AnalyticsAxiomForwarder(Scheduler &scheduler, platform::HttpClient &, QUrl endpointUrl)
    : m_scheduler(scheduler)
    , m_endpoint(std::move(endpointUrl))
    , m_home(std::make_unique<QObject>())
    , m_network(std::make_unique<QNetworkAccessManager>())
{
    m_network->setCookieJar(nullptr);
    // The timer and the requests belong on the main loop even when the first
    // user of the forwarder is a worker thread, which has no loop to run them.
    if (const QCoreApplication *app = QCoreApplication::instance(); app && m_home->thread() != app->thread()) {
        m_home->moveToThread(app->thread());
        m_network->moveToThread(app->thread());
    }
}

AnalyticsAxiomForwarder::~AnalyticsAxiomForwarder()
{
    // Queued records are discarded, not sent; open requests go with the
    // network manager without reporting.
    if (m_flushTimer)
        m_scheduler.cancel(std::exchange(m_flushTimer, 0));
    for (const auto &[reply, flight] : m_flights)
        m_scheduler.cancel(flight.timeout);
    m_flights.clear();
    m_network.reset();
}

bool AnalyticsAxiomForwarder::onHomeThread() const { return QThread::currentThread() == m_home->thread(); }

void AnalyticsAxiomForwarder::onHome(std::function<void()> fn)
{
    if (onHomeThread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(m_home.get(), guarded(logger, "AnalyticsAxiomForwarder::onHome", std::move(fn)),
                              Qt::QueuedConnection);
}

void AnalyticsAxiomForwarder::log(const QString &eventName, const QMap<QString, QString> &metadata)
{
    QJsonObject fields;
    for (auto it = metadata.cbegin(); it != metadata.cend(); ++it)
        fields.insert(it.key(), it.value());
    const QJsonObject record{
        {QStringLiteral("eventName"), eventName},
        {QStringLiteral("timestamp"), isoSeconds(m_scheduler.wallNow())},
        {QStringLiteral("metadata"), fields},
    };
    qsizetype before = 0;
    {
        std::lock_guard lock(m_lock);
        before = m_pending.size();
        m_pending.append(record);
    }
    if (before >= maxBatchSize - 1)
        flush();
    else
        onHome([this] { scheduleFlush(); });
}

// Home thread.
void AnalyticsAxiomForwarder::scheduleFlush()
{
    {
        std::lock_guard lock(m_lock);
        // One timer covers every record logged while it is pending; an empty
        // queue (already flushed by a full batch) needs none.
        if (m_flushTimer || m_pending.isEmpty())
            return;
    }
    const TimerId armed = m_scheduler.schedule(flushInterval, [this] {
        {
            std::lock_guard lock(m_lock);
            m_flushTimer = 0;
        }
        callSafely(logger, "AnalyticsAxiomForwarder::flush", [this] { flush(); });
    });
    std::lock_guard lock(m_lock);
    m_flushTimer = armed;
}

void AnalyticsAxiomForwarder::flush()
{
    QJsonArray batch;
    {
        std::lock_guard lock(m_lock);
        batch = std::exchange(m_pending, QJsonArray());
    }
    onHome([this, batch = std::move(batch)]() mutable {
        TimerId timer = 0;
        {
            std::lock_guard lock(m_lock);
            timer = std::exchange(m_flushTimer, 0);
        }
        if (timer)
            m_scheduler.cancel(timer);
        if (!batch.isEmpty())
            send(batch);
    });
}

QCoro::Task<bool> AnalyticsAxiomForwarder::flushForQuit(Duration limit)
{
    const auto life = m_guard.life();
    const MonotonicTime deadline = m_scheduler.now() + limit;
    const int failuresBefore = m_failures;
    flush();
    while (!m_flights.empty() && m_scheduler.now() < deadline) {
        // Woken by the last answer, or at the deadline.
        const LinkedCancellation wake(life.token(), m_quitWake);
        try {
            auto nap = zelm::sleep(m_scheduler, deadline - m_scheduler.now(), wake.token());
            co_await nap;
        } catch (const Cancelled &) {
        }
        if (!life)
            co_return false; // gone with the forwarder
        if (m_quitWake.isCancelled())
            m_quitWake = CancellationToken::create();
    }
    if (!m_flights.empty()) {
        printLine(failurePrefix + QStringLiteral("still unanswered at quit"));
        std::vector<QNetworkReply *> open;
        for (auto &[reply, flight] : m_flights) {
            flight.abandoned = true;
            open.push_back(reply);
        }
        for (QNetworkReply *reply : open)
            reply->abort(); // finishes at once, as a failure already reported
        co_return false;
    }
    co_return m_failures == failuresBefore;
}

// Home thread.
void AnalyticsAxiomForwarder::send(const QJsonArray &batch)
{
    QNetworkRequest request(m_endpoint);
    request.setRawHeader("Content-Type", "application/json");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("events"), batch}}).toJson(QJsonDocument::Compact);
    QNetworkReply *reply = m_network->post(request, body);
    const QPointer<QNetworkReply> guarded(reply);
    Flight &flight = m_flights[reply];
    flight.timeout = m_scheduler.schedule(requestTimeout, [this, guarded] {
        if (!guarded)
            return;
        if (const auto it = m_flights.find(guarded.data()); it != m_flights.end()) {
            it->second.timeout = 0;
            it->second.timedOut = true;
        }
        guarded->abort();
    });
    // The reply goes with the manager, and so with this object: the
    // connection cannot outlive `this`.
    connectGuarded(reply, &QNetworkReply::finished, reply, logger, "AnalyticsAxiomForwarder::finished",
                   [this, reply] { finished(reply); });
}

// Home thread.
void AnalyticsAxiomForwarder::finished(QNetworkReply *reply)
{
    reply->deleteLater();
    const auto it = m_flights.find(reply);
    if (it == m_flights.end())
        return;
    const Flight flight = it->second;
    m_flights.erase(it);
    if (m_flights.empty())
        m_quitWake.cancel();
    if (flight.timeout)
        m_scheduler.cancel(flight.timeout);

    std::optional<QString> failure;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (flight.timedOut)
        failure = QString::fromUtf8(HttpTransportError::timeout().what());
    else if (!status.isValid())
        failure = QString::fromUtf8(HttpTransportError::fromNetworkError(int(reply->error())).what());
    else if (status.toInt() < 200 || status.toInt() > 299)
        failure = QStringLiteral("HTTP status %1").arg(status.toInt());
    if (!failure && !flight.abandoned)
        return;
    ++m_failures;
    // An abandoned request was reported once by the quit flush.
    if (failure && !flight.abandoned)
        printLine(failurePrefix + *failure);
}

int AnalyticsAxiomForwarder::pendingCount() const
{
    std::lock_guard lock(m_lock);
    return int(m_pending.size());
}

bool AnalyticsAxiomForwarder::isFlushArmed() const
{
    std::lock_guard lock(m_lock);
    return m_flushTimer != 0;
}

int AnalyticsAxiomForwarder::inFlightCount() const { return int(m_flights.size()); }

} // namespace zelm::telemetry

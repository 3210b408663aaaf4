#include "telemetry/AnalyticsAxiomForwarder.h"

#include "core/Logger.h"
#include "core/Safely.h"
#include "platform/HttpClient.h"
#include "telemetry/TelemetryOutput.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QThread>

#include <cstdio>

namespace zelm::telemetry {

namespace {

const Logger logger("analytics");

} // namespace

AnalyticsAxiomForwarder::AnalyticsAxiomForwarder(Scheduler &scheduler, platform::HttpClient &http, QUrl endpointUrl)
    : m_scheduler(scheduler), m_http(http), m_endpoint(std::move(endpointUrl)), m_home(std::make_unique<QObject>())
{
}

AnalyticsAxiomForwarder::~AnalyticsAxiomForwarder()
{
    // Queued records are discarded, not sent.
    TimerId timer = 0;
    {
        std::lock_guard lock(m_lock);
        timer = std::exchange(m_flushTimer, 0);
    }
    if (timer)
        m_scheduler.cancel(timer);
}

bool AnalyticsAxiomForwarder::onHomeThread() const { return QThread::currentThread() == m_home->thread(); }

void AnalyticsAxiomForwarder::onHome(std::function<void()> fn)
{
    if (onHomeThread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(
        m_home.get(), [fn = std::move(fn)] { callSafely(logger, "AnalyticsAxiomForwarder", fn); }, Qt::QueuedConnection);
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

void AnalyticsAxiomForwarder::scheduleFlush()
{
    std::lock_guard lock(m_lock);
    // One timer covers every record logged while it is pending; an empty
    // queue (already flushed by a full batch) needs none.
    if (m_flushTimer || m_pending.isEmpty())
        return;
    m_flushTimer = m_scheduler.schedule(flushInterval, [this] {
        {
            std::lock_guard lock(m_lock);
            m_flushTimer = 0;
        }
        callSafely(logger, "AnalyticsAxiomForwarder::flush", [this] { flush(); });
    });
}

void AnalyticsAxiomForwarder::flush()
{
    QJsonArray batch;
    TimerId timer = 0;
    {
        std::lock_guard lock(m_lock);
        batch = std::exchange(m_pending, QJsonArray());
        timer = std::exchange(m_flushTimer, 0);
    }
    if (!timer && batch.isEmpty())
        return;
    onHome([this, timer, batch = std::move(batch)] {
        if (timer)
            m_scheduler.cancel(timer);
        if (!batch.isEmpty())
            send(batch);
    });
}

void AnalyticsAxiomForwarder::send(const QJsonArray &batch)
{
    platform::HttpRequest request;
    request.method = "POST";
    request.url = m_endpoint;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = QJsonDocument(QJsonObject{{QStringLiteral("events"), batch}}).toJson(QJsonDocument::Compact);
    request.timeout = requestTimeout;
    m_http.post(std::move(request), [](const HttpTransportError &error) {
        printLine(QStringLiteral("[Analytics] Failed to send events to Axiom: ") + QString::fromUtf8(error.what()));
    });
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

} // namespace zelm::telemetry

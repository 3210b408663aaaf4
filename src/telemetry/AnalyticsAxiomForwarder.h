#pragma once

#include "core/Clock.h"

#include <QJsonArray>
#include <QMap>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace zelm::platform {
class HttpClient;
}

namespace zelm::telemetry {

// Queues analytics records and posts them as {"events": [...]}: at once when
// twenty are waiting, otherwise 10 s after the first of a quiet period. Best
// effort: a failed batch is printed and dropped, never retried. `log` and
// `flush` may be called from any thread; timers and requests run on the
// thread that built the forwarder (the main thread).
class AnalyticsAxiomForwarder {
public:
    static constexpr int maxBatchSize = 20;
    static constexpr Duration flushInterval = std::chrono::seconds(10);
    static constexpr Duration requestTimeout = std::chrono::seconds(10);

    AnalyticsAxiomForwarder(Scheduler &scheduler, platform::HttpClient &http, QUrl endpointUrl);
    ~AnalyticsAxiomForwarder();
    AnalyticsAxiomForwarder(const AnalyticsAxiomForwarder &) = delete;
    AnalyticsAxiomForwarder &operator=(const AnalyticsAxiomForwarder &) = delete;

    const QUrl &endpointUrl() const { return m_endpoint; }

    void log(const QString &eventName, const QMap<QString, QString> &metadata);
    void flush();

    // What is waiting, for tests and diagnostics.
    int pendingCount() const;
    bool isFlushArmed() const;

private:
    bool onHomeThread() const;
    void onHome(std::function<void()> fn);
    void scheduleFlush();
    void cancelTimer(TimerId id);
    void send(const QJsonArray &batch);

    Scheduler &m_scheduler;
    platform::HttpClient &m_http;
    QUrl m_endpoint;
    // Lives on the home thread; work posted to it is dropped with it.
    std::unique_ptr<QObject> m_home;

    mutable std::mutex m_lock; // m_pending, m_flushTimer
    QJsonArray m_pending;
    TimerId m_flushTimer = 0;
};

} // namespace zelm::telemetry

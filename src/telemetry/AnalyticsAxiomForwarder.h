#pragma once

#include "core/Clock.h"
#include "core/Coro.h"
#include "core/TaskGuard.h"


#include <QJsonArray>
#include <QMap>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class QObject;

namespace zelm::platform {
class HttpClient;
}

namespace zelm::telemetry {

// Queues analytics records and posts them as {"events": [...]}: at once when
// twenty are waiting, otherwise 10 s after the first of a quiet period. Best
// effort: a failed batch (no answer, or an answer other than 2xx) is printed
// and dropped, never retried. `log` and `flush` may be called from any
// thread; the one flush timer and the requests live on the application's
// main thread, reached by queued calls from other threads.
class AnalyticsAxiomForwarder {
public:
    static constexpr int maxBatchSize = 20;
    static constexpr Duration flushInterval = std::chrono::seconds(10);
    static constexpr Duration requestTimeout = std::chrono::seconds(10);
    static constexpr Duration quitFlushLimit = std::chrono::seconds(3);

    // Batches go through `http`; their time-out runs on `scheduler`. A
    // request still open when the forwarder goes is aborted unreported.
    AnalyticsAxiomForwarder(Scheduler &scheduler, platform::HttpClient &http, QUrl endpointUrl);
    ~AnalyticsAxiomForwarder();
    AnalyticsAxiomForwarder(const AnalyticsAxiomForwarder &) = delete;
    AnalyticsAxiomForwarder &operator=(const AnalyticsAxiomForwarder &) = delete;

    const QUrl &endpointUrl() const { return m_endpoint; }

    void log(const QString &eventName, const QMap<QString, QString> &metadata);
    void flush();
    // At quit: sends what is queued and waits for it and every batch still in
    // flight, at most `limit` on the scheduler; what has not answered by then
    // is abandoned. True when every one of them was accepted. Main thread.
    QCoro::Task<bool> flushForQuit(Duration limit = quitFlushLimit);

    // What is waiting, for tests and diagnostics.
    int pendingCount() const;
    bool isFlushArmed() const;
    int inFlightCount() const;

private:
    bool onHomeThread() const;
    void onHome(std::function<void()> fn);
    void scheduleFlush();
    void send(const QJsonArray &batch);
    QCoro::Task<void> deliver(QByteArray body, std::uint64_t flight, CancellationToken cancel);
    void finished(std::uint64_t flight, const std::optional<QString> &failure);

    Scheduler &m_scheduler;
    platform::HttpClient &m_http;
    QUrl m_endpoint;
    // Lives on the home thread; work posted to it is dropped with it.
    std::unique_ptr<QObject> m_home;

    mutable std::mutex m_lock; // m_pending, m_flushTimer
    QJsonArray m_pending;
    // Armed, fired and cancelled on the home thread only.
    TimerId m_flushTimer = 0;

    // Home thread: requests in flight with their time-out timers, and the
    // failures so far.
    struct Flight {
        CancellationToken cancel;
        TimerId timeout = 0;
        bool timedOut = false;
    };
    std::map<std::uint64_t, Flight> m_flights;
    std::uint64_t m_lastFlight = 0;
    int m_failures = 0;
    // Cancelled when the last open request ends: wakes a quit flush.
    CancellationToken m_quitWake = CancellationToken::create();
    // Last, so it goes first.
    TaskGuard m_guard;
};

} // namespace zelm::telemetry

/*
 * Records collect in a queue that any thread may append to, and move in batches to the home
 * thread, where each batch becomes one request with its own time-out timer. log() appends and then
 * either flushes or arms the flush timer; flush() takes the queue and hands it to send(), which
 * registers a flight and starts deliver(), and finished() removes that flight again. The lock
 * covers the queue and the flush timer's id. The flight map, failure count and wake token have no
 * lock and belong to the home thread.
 */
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
#include <QObject>
#include <QThread>

#include <algorithm>
#include <optional>

namespace zelm::telemetry {

namespace {

const Logger logger("analytics");
const QString failurePrefix = QStringLiteral("[Analytics] Failed to send events to Axiom: ");

} // namespace

AnalyticsAxiomForwarder::AnalyticsAxiomForwarder(Scheduler &scheduler, platform::HttpClient &http, QUrl endpointUrl)
    : m_scheduler(scheduler), m_http(http), m_endpoint(std::move(endpointUrl)), m_home(std::make_unique<QObject>())
{
    // The timer and the requests belong on the main loop even when the first
    // user of the forwarder is a worker thread, which has no loop to run them.
    if (const QCoreApplication *app = QCoreApplication::instance(); app && m_home->thread() != app->thread())
        m_home->moveToThread(app->thread());
}

AnalyticsAxiomForwarder::~AnalyticsAxiomForwarder()
{
    // Queued records are discarded, not sent; open requests are aborted
    // without reporting (their tasks end with the guard).
    if (m_flushTimer)
        m_scheduler.cancel(std::exchange(m_flushTimer, 0));
    // The map is emptied before anything is cancelled, so code that runs because of a cancel()
    // finds no flights instead of a map being iterated.
    const auto flights = std::exchange(m_flights, {});
    for (const auto &[id, flight] : flights) {
        m_scheduler.cancel(flight.timeout);
        flight.cancel.cancel();
    }
}

bool AnalyticsAxiomForwarder::onHomeThread() const { return QThread::currentThread() == m_home->thread(); }

// On the home thread the work runs at once, not queued. flushForQuit() depends on this: when its
// flush() returns, the last batch is already in m_flights and is waited for.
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
    // The time is taken when the record is logged, so waiting in the queue does not shift it.
    const QJsonObject record{
        {QStringLiteral("eventName"), eventName},
        {QStringLiteral("timestamp"), isoSeconds(m_scheduler.wallNow())},
        {QStringLiteral("metadata"), fields},
    };
    // Size before this append, read under the same lock. With a batch size of 20, the twentieth
    // record sees 19 and flushes, while the first sees 0 and goes to the timer. Two threads can
    // both see 19 or more; the later flush may then find an empty queue and sends nothing.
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
    // The timer is armed outside the lock. No second one can slip in between the check above and
    // the store below, because arming happens on the home thread only.
    const TimerId armed = m_scheduler.schedule(flushInterval, [this] {
        {
            // The timer has fired, so its id is cleared first: flush() then has nothing to cancel,
            // and later records can arm a new one.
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
        // Taking the whole queue in one step puts each record in one batch only, even when several
        // threads flush together.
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
    // Failures are counted over the forwarder's whole life, so only the difference matters: 2
    // before and 2 after is success, 2 before and 3 after is not. A batch sent earlier but failing
    // during the wait counts too.
    const int failuresBefore = m_failures;
    flush();
    while (!m_flights.empty() && m_scheduler.now() < deadline) {
        // Woken by the last answer, or at the deadline.
        const LinkedCancellation wake(life.token(), m_quitWake);
        try {
            // Each round sleeps for what is left: with a limit of 3 s and a wake after 1 s, the
            // next sleep lasts at most 2 s.
            auto nap = zelm::sleep(m_scheduler, deadline - m_scheduler.now(), wake.token());
            co_await nap;
        } catch (const Cancelled &) {
        }
        // This check comes before any member is touched, since the forwarder may have been
        // destroyed during the sleep.
        if (!life)
            co_return false; // gone with the forwarder
        // An ordinary batch may have cancelled this token long before quit, so the first sleep can
        // end early with requests still open. A new token lets the next round really wait.
        if (m_quitWake.isCancelled())
            m_quitWake = CancellationToken::create();
    }
    if (!m_flights.empty()) {
        printLine(failurePrefix + QStringLiteral("still unanswered at quit"));
        // Each counts as a failure, reported once above; their requests end.
        const auto open = std::exchange(m_flights, {});
        for (const auto &[id, flight] : open) {
            ++m_failures;
            m_scheduler.cancel(flight.timeout);
            flight.cancel.cancel();
        }
        co_return false;
    }
    co_return m_failures == failuresBefore;
}

// Home thread.
void AnalyticsAxiomForwarder::send(const QJsonArray &batch)
{
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("events"), batch}}).toJson(QJsonDocument::Compact);
    // Ids count up and are not reused, so a late timer or answer cannot hit another request's
    // entry.
    const std::uint64_t id = ++m_lastFlight;
    // The entry has to exist before deliver() starts, because finished() treats a missing id as
    // abandoned and ignores the result.
    Flight &flight = m_flights[id];
    flight.cancel = CancellationToken::create();
    flight.timeout = m_scheduler.schedule(requestTimeout, [this, id] {
        const auto it = m_flights.find(id);
        if (it == m_flights.end())
            return;
        // A zero id tells finished() that this timer has already fired. The entry stays in the
        // map; the cancelled deliver() ends it through finished().
        it->second.timeout = 0;
        it->second.timedOut = true;
        it->second.cancel.cancel();
    });
    detach(deliver(body, id, flight.cancel), logger, "AnalyticsAxiomForwarder.deliver");
}

// Home thread.
QCoro::Task<void> AnalyticsAxiomForwarder::deliver(QByteArray body, std::uint64_t flight, CancellationToken cancel)
{
    const TaskLife life = m_guard.life();
    platform::HttpRequest request;
    request.method = "POST";
    request.url = m_endpoint;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(body);
    // The forwarder's own timer on its scheduler ends it first.
    request.timeout = requestTimeout;
    std::optional<QString> failure;
    auto sent = m_http.send(std::move(request), cancel);
    try {
        const platform::HttpResponse response = co_await sent;
        if (response.status < 200 || response.status > 299)
            failure = QStringLiteral("HTTP status %1").arg(response.status);
    } catch (const HttpTransportError &e) {
        failure = QString::fromUtf8(e.what());
    } catch (const Cancelled &) {
        // A cancel that still gets reported came from the time-out timer: the destructor and the
        // quit flush empty the map before they cancel.
        failure = QString::fromUtf8(HttpTransportError::timeout().what());
    }
    if (!life)
        co_return;
    finished(flight, failure);
}

// Home thread.
void AnalyticsAxiomForwarder::finished(std::uint64_t id, const std::optional<QString> &failure)
{
    const auto it = m_flights.find(id);
    // Gone: abandoned at quit, and reported there.
    if (it == m_flights.end())
        return;
    // Copied because the timer id is still needed after the entry is erased.
    const Flight flight = it->second;
    m_flights.erase(it);
    if (m_flights.empty())
        m_quitWake.cancel();
    if (flight.timeout)
        m_scheduler.cancel(flight.timeout);
    if (!failure)
        return;
    ++m_failures;
    printLine(failurePrefix + *failure);
}

// Records already taken by flush() are no longer counted here.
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

// Reads the map without a lock, so call it on the home thread.
int AnalyticsAxiomForwarder::inFlightCount() const { return int(m_flights.size()); }

} // namespace zelm::telemetry

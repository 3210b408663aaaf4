/*
 * Reports the course of one web sign-in as a series of records that share an operation id and
 * start time. Construction emits "started", failed attempts and the authentication add records,
 * and `finish` emits the last one; after it every call is ignored. The counters and the phase are
 * kept between calls, so each record shows the state at its moment.
 */
#include "auth/websession/WebBootstrapTelemetry.h"

#include "auth/HandoffTokenClient.h"
#include "core/Coro.h"
#include "core/HttpTransportError.h"
#include "telemetry/Analytics.h"

#include <QDateTime>
#include <QUuid>

#include <chrono>
#include <utility>

namespace zelm::auth {

namespace {

// QNetworkReply::TimeoutError: Qt's own transfer time-out.
constexpr int networkTimeoutCode = 4;

// Cuts instead of rounding: 1999 ms becomes 1000 ms, "1970-01-01T00:00:01Z".
QString isoSeconds(WallTime time)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // Whole seconds, "Z": the system ISO-8601 formatter's default form.
    return QDateTime::fromMSecsSinceEpoch(ms - ms % 1000, Qt::UTC).toString(Qt::ISODate);
}

} // namespace

WebBootstrapTelemetry::WebBootstrapTelemetry(Scheduler &clock, Emit sink)
    : m_clock(clock),
      m_emit(std::move(sink)),
      m_operationID(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()),
      m_startedAt(isoSeconds(clock.wallNow())),
      m_start(clock.now())
{
    // The fallback has to be in place before the "started" record below, which already goes
    // through `m_emit`.
    if (!m_emit) {
        telemetry::Analytics &analytics = telemetry::Analytics::shared();
        m_emit = [&analytics](const QString &name, const Metadata &metadata) {
            analytics.log(name, telemetry::Analytics::LogLevel::Info, QStringLiteral("web-bootstrap"), metadata);
        };
    }
    record(QStringLiteral("started"), QStringLiteral("none"));
}

void WebBootstrapTelemetry::beginAttempt(int attempt)
{
    if (m_finished)
        return;
    // Takes the caller's number instead of counting, so `attempt_count` is the last number passed
    // in.
    m_attempts = attempt;
}

void WebBootstrapTelemetry::attemptFailed(std::exception_ptr error, bool timedOut)
{
    if (m_finished)
        return;
    const QString kind = errorKind(error, timedOut);
    // Counted before the record is made, so a time-out is included in its own record's
    // `timeout_count`.
    if (kind == QLatin1String("timeout"))
        ++m_timeouts;
    record(QStringLiteral("attempt_failed"), kind);
}

void WebBootstrapTelemetry::authenticated()
{
    if (m_finished)
        return;
    record(QStringLiteral("authenticated"), QStringLiteral("none"));
    // Changed after the record: "authenticated" still carries the earlier phase, and what follows
    // is reported under "navigation".
    m_phase = QStringLiteral("navigation");
}

void WebBootstrapTelemetry::finish(const QString &outcome, std::exception_ptr error, bool timedOut)
{
    if (m_finished)
        return;
    // Set before emitting, so a sink that calls back into this object cannot produce a second
    // final record.
    m_finished = true;
    // Without an error the kind is "none", even when `timedOut` is set.
    record(outcome, error ? errorKind(error, timedOut) : QStringLiteral("none"));
}

// Rethrows the error to sort it by type. A cancellation wins over `timedOut`, and `timedOut` wins
// over the remaining kinds: a token error with status 503 gives "http_503", or "timeout" if the
// attempt had timed out.
QString WebBootstrapTelemetry::errorKind(std::exception_ptr error, bool timedOut)
{
    if (!error)
        return timedOut ? QStringLiteral("timeout") : QStringLiteral("other");
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled &) {
        return QStringLiteral("cancelled");
    } catch (const HttpTransportError &transport) {
        if (transport.isCancelled())
            return QStringLiteral("cancelled");
        if (timedOut || transport.isTimeout() || transport.code() == networkTimeoutCode)
            return QStringLiteral("timeout");
        return QStringLiteral("network");
    } catch (const HandoffTokenError &handoff) {
        if (timedOut)
            return QStringLiteral("timeout");
        switch (handoff.kind()) {
        case HandoffTokenError::Kind::HttpStatus: return QStringLiteral("http_%1").arg(handoff.status());
        case HandoffTokenError::Kind::Unauthenticated: return QStringLiteral("credentials_unavailable");
        case HandoffTokenError::Kind::InvalidURL: return QStringLiteral("invalid_configuration");
        case HandoffTokenError::Kind::InvalidResponse: return QStringLiteral("invalid_response");
        }
        return QStringLiteral("other");
    } catch (...) {
        return timedOut ? QStringLiteral("timeout") : QStringLiteral("other");
    }
}

void WebBootstrapTelemetry::record(const QString &outcome, const QString &errorKind)
{
    // Measured from the clock's `now()`, not from the wall time that stamps the start; fractions
    // of a millisecond are dropped.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now() - m_start).count();
    const Metadata metadata{
        {QStringLiteral("schema_version"), QStringLiteral("1")},
        {QStringLiteral("operation_id"), m_operationID},
        {QStringLiteral("operation_started_at"), m_startedAt},
        {QStringLiteral("outcome"), outcome},
        {QStringLiteral("phase"), m_phase},
        {QStringLiteral("elapsed_ms"), QString::number(elapsed)},
        {QStringLiteral("attempt_count"), QString::number(m_attempts)},
        {QStringLiteral("timeout_count"), QString::number(m_timeouts)},
        {QStringLiteral("error_kind"), errorKind},
        {QStringLiteral("transport"), QStringLiteral("http")},
        {QStringLiteral("build_type"), QStringLiteral("release")},
    };
    m_emit(QString::fromLatin1(recordName), metadata);
}

} // namespace zelm::auth

#pragma once

#include "core/Clock.h"

#include <QMap>
#include <QString>

#include <exception>
#include <functional>

namespace zelm::auth {

// Measures one web bootstrap: the hand-over of the session to the web
// application and the first load of it in the active tab. Emits a
// versioned "native_web_bootstrap" record at the start, after each failed
// attempt, when the hand-over succeeded, and once at the end; the records
// of one operation share its id. Main thread.
class WebBootstrapTelemetry {
public:
    using Metadata = QMap<QString, QString>;
    using Emit = std::function<void(const QString &name, const Metadata &metadata)>;

    static constexpr const char *recordName = "native_web_bootstrap";

    // `clock`: the monotonic time of "elapsed_ms" and the wall time of
    // "operation_started_at". Without `sink`, records go to
    // Analytics::shared() as app logs of the subsystem "web-bootstrap".
    // Records "started".
    explicit WebBootstrapTelemetry(Scheduler &clock, Emit sink = {});
    WebBootstrapTelemetry(const WebBootstrapTelemetry &) = delete;
    WebBootstrapTelemetry &operator=(const WebBootstrapTelemetry &) = delete;

    const QString &operationID() const { return m_operationID; }
    const QString &startedAt() const { return m_startedAt; }
    int attempts() const { return m_attempts; }
    int timeouts() const { return m_timeouts; }
    bool isFinished() const { return m_finished; }
    // "authenticating" until the hand-over succeeded, then "navigation".
    const QString &phase() const { return m_phase; }

    // The caller numbers its attempts from 1. No record.
    void beginAttempt(int attempt);
    // Records "attempt_failed"; a "timeout" kind counts as a time-out.
    void attemptFailed(std::exception_ptr error, bool timedOut);
    // Records "authenticated"; the phase becomes "navigation".
    void authenticated();
    // Records the final outcome ("ready", "failed" or "cancelled") once;
    // after that every operation does nothing.
    void finish(const QString &outcome, std::exception_ptr error = nullptr, bool timedOut = false);

    // The error's kind in the records: "cancelled", "timeout", "http_<code>",
    // "credentials_unavailable", "invalid_configuration",
    // "invalid_response", "network" or "other".
    static QString errorKind(std::exception_ptr error, bool timedOut);

private:
    void record(const QString &outcome, const QString &errorKind);

    Scheduler &m_clock;
    Emit m_emit;
    QString m_operationID;
    QString m_startedAt;
    MonotonicTime m_start;
    int m_attempts = 0;
    int m_timeouts = 0;
    bool m_finished = false;
    QString m_phase = QStringLiteral("authenticating");
};

} // namespace zelm::auth

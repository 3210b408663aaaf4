#pragma once

#include "core/Clock.h"
#include "feedback/FeedbackSupport.h"
#include "telemetry/Analytics.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace zelm::realtime {
class ConvexClient;
}

namespace zelm::feedback {

// The diagnostics of a feedback form, captured once when the form is first
// shown (or at Send): the reporter looked up, then the bundle or the text
// log prepared on a worker. The capture runs to its end whatever happens to
// the form; Send awaits its result.
class FeedbackDiagnosticsCapture {
public:
    using Result = std::optional<PreparedDiagnostics>;
    using LogSink = std::function<void(const QString &message, telemetry::Analytics::LogLevel level,
                                       const telemetry::Analytics::Metadata &metadata)>;

    // Starts the capture unless it has started.
    void start(realtime::ConvexClient &client, Scheduler &scheduler, std::shared_ptr<FeedbackDiagnosticsSource> source,
               Duration reporterTimeout, LogSink log);
    bool hasStarted() const { return m_result.has_value(); }
    bool isFinished() const { return m_result && m_result->isSettled(); }
    // The result to await; none before start().
    const std::optional<OneShot<Result>> &result() const { return m_result; }

private:
    static QCoro::Task<void> run(OneShot<Result> result, realtime::ConvexClient *client, Scheduler *scheduler,
                                 std::shared_ptr<FeedbackDiagnosticsSource> source, Duration reporterTimeout,
                                 LogSink log);

    std::optional<OneShot<Result>> m_result;
};

} // namespace zelm::feedback

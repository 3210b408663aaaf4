/*
 * Runs the one diagnostics capture of a form: it looks up the reporter, prepares the diagnostics
 * on a worker, logs a bundle failure and settles the result. A failure in the lookup or the
 * preparation is caught, so feedback can still go out with less or no diagnostics.
 */
#include "feedback/FeedbackDiagnosticsCapture.h"

#include "core/Coro.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/Worker.h"

namespace zelm::feedback {

namespace {

const Logger logger("feedback");

} // namespace

void FeedbackDiagnosticsCapture::start(realtime::ConvexClient &client, Scheduler &scheduler,
                                       std::shared_ptr<FeedbackDiagnosticsSource> source, Duration reporterTimeout,
                                       LogSink log)
{
    if (m_result)
        return;
    // The member is set before the task starts, and both copies must share one outcome: run()
    // settles its copy while result() and isFinished() read the member.
    OneShot<Result> result;
    m_result = result;
    detach(run(result, &client, &scheduler, std::move(source), reporterTimeout, std::move(log)), logger,
           "feedback diagnostics capture");
}

// Runs to its end whatever happens to the form; Send awaits its result.
QCoro::Task<void> FeedbackDiagnosticsCapture::run(OneShot<Result> result, realtime::ConvexClient *client,
                                                  Scheduler *scheduler,
                                                  std::shared_ptr<FeedbackDiagnosticsSource> source,
                                                  Duration reporterTimeout, LogSink log)
{
    std::optional<telemetry::DiagnosticsReporter> reporter;
    try {
        auto fetch = fetchReporter(*client, *scheduler, reporterTimeout);
        reporter = co_await fetch;
    } catch (...) {
        // A failed lookup is not fatal: the diagnostics are prepared without a reporter.
        reporter.reset();
    }
    DiagnosticsPreparation preparation;
    try {
        // The lambda owns copies of the source pointer and the reporter, so the worker depends on
        // nothing the form owns.
        auto work = onWorker([source, reporter] { return prepareDiagnosticsBlob(*source, reporter); });
        preparation = co_await work;
    } catch (...) {
        logEscapedException(logger, "feedback diagnostics", std::current_exception());
    }
    if (preparation.bundleError && log)
        log(QStringLiteral("macOS feedback diagnostics bundle failed — falling back to text logs"),
            telemetry::Analytics::LogLevel::Warn,
            telemetry::Analytics::Metadata{{QStringLiteral("error"), *preparation.bundleError}});
    // Also reached when the preparation threw; the result is then empty, and whoever awaits it
    // goes on without diagnostics.
    result.set(preparation.prepared);
}

} // namespace zelm::feedback

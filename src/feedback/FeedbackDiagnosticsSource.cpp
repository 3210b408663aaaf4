/*
 * Supplies the real collectors by forwarding to the telemetry functions, or, in a build without
 * ZELM_HAVE_DIAGNOSTICS, results that carry only an error text. Callers therefore use the same
 * interface in both builds and need no conditional code.
 */
#include "feedback/FeedbackDiagnosticsSource.h"

namespace zelm::feedback {

namespace {

class SystemDiagnosticsSource final : public FeedbackDiagnosticsSource {
public:
    telemetry::DiagnosticsZipResult collectDiagnosticsZip(const std::optional<telemetry::DiagnosticsReporter> &reporter,
                                               double unifiedLogHours, double unifiedLogSliceHours,
                                               double unifiedLogTimeout, std::int64_t maxUnifiedLogBytes) override
    {
#ifdef ZELM_HAVE_DIAGNOSTICS
        // The namespace is required: the bare name would find this method and call it again.
        return telemetry::collectDiagnosticsZip(reporter, unifiedLogHours, unifiedLogSliceHours, unifiedLogTimeout,
                                                maxUnifiedLogBytes);
#else
        Q_UNUSED(reporter) Q_UNUSED(unifiedLogHours) Q_UNUSED(unifiedLogSliceHours) Q_UNUSED(unifiedLogTimeout)
        Q_UNUSED(maxUnifiedLogBytes)
        telemetry::DiagnosticsZipResult result;
        // The absence is reported in the result instead of thrown, so it takes the same path as a
        // collector's own error.
        result.error = QStringLiteral("diagnostics collection is not part of this build");
        return result;
#endif
    }
    telemetry::AppLogsResult collectAppLogs(double hours) override
    {
#ifdef ZELM_HAVE_DIAGNOSTICS
        return telemetry::collectAppLogs(hours);
#else
        Q_UNUSED(hours)
        return telemetry::AppLogsResult{std::nullopt, QStringLiteral("app-log export is not part of this build")};
#endif
    }
};

} // namespace

std::shared_ptr<FeedbackDiagnosticsSource> FeedbackDiagnosticsSource::system()
{
    // The object has no state, so a new one per call is equivalent to a shared one; shared
    // ownership lets a worker keep it during a collection.
    return std::make_shared<SystemDiagnosticsSource>();
}

} // namespace zelm::feedback

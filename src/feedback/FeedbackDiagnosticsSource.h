#pragma once

#include "telemetry/diagnostics/DiagnosticsBundle.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace zelm::feedback {

// The collectors behind the diagnostics capture, so tests can put a fake in
// their place. Called on a worker thread; must not touch main-thread objects.
class FeedbackDiagnosticsSource {
public:
    virtual ~FeedbackDiagnosticsSource() = default;
    virtual telemetry::DiagnosticsZipResult collectDiagnosticsZip(const std::optional<telemetry::DiagnosticsReporter> &reporter,
                                                       double unifiedLogHours, double unifiedLogSliceHours,
                                                       double unifiedLogTimeout, std::int64_t maxUnifiedLogBytes) = 0;
    virtual telemetry::AppLogsResult collectAppLogs(double hours) = 0;

    // The application's collectors with their default sources.
    static std::shared_ptr<FeedbackDiagnosticsSource> system();
};

} // namespace zelm::feedback

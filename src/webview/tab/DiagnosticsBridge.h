#pragma once

#include "telemetry/diagnostics/DiagnosticsBundle.h"

namespace zelm::webview {

// The app's logs for the page's "fetchAppLogs".
class DiagnosticsBridge {
public:
    virtual ~DiagnosticsBridge() = default;

    // Runs off the main thread: thread-safe.
    virtual telemetry::AppLogsResult collectAppLogs(double hours) const = 0;
};

} // namespace zelm::webview

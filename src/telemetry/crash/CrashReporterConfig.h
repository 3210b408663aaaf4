#pragma once

#include "telemetry/CrashReporter.h"

#include "platform/HttpClient.h"

#include <QSet>

#include <cstdint>
#include <optional>

namespace zelm::telemetry {

// The application's set-up of its crash reporter. Reports stay on this
// machine, under the state folder's "crash-reports" (see CrashStorage.h);
// the build setting ZELM_CRASH_REPORTING turns keeping them off.
class CrashReporterConfig {
public:
    // Makes the local reporter the shared one, keeps reports in the state
    // folder with the platform, version, build and OS tags, filters noise,
    // catches crashes and reports the shared HTTP client's failed requests. Call once at start-up, before analytics and
    // before anything asks for CrashReporter::shared(); a reporter already
    // in place (a test's recorder) is left alone.
    static void start();
    // The same with the storage folder given (tests). False when the shared
    // reporter is not ours or could not be configured.
    static bool start(const QString &storageDirectory, bool handleCrashes);

    // The before-send hook: drops failures of our own analytics requests and
    // transient network errors (a Chromium net error of the kind a flaky or
    // missing connection gives, see transientNetworkErrorCodes); every other
    // report passes unchanged.
    static std::optional<CrashEvent> filterNoise(std::optional<CrashEvent> event);
    // The net error code after the last "Code: " in `text` (or the whole
    // text): a whole decimal number, white space around it allowed.
    static std::optional<std::int64_t> networkErrorCode(const QString &text);
    // Cancelled (ERR_ABORTED), timed out, host not found, cannot connect,
    // connection lost, offline, secure connection failed.
    static QSet<std::int64_t> transientNetworkErrorCodes();

    // A request a server answered with an error status, as a report: its
    // method and address (no query) and an HTTP client error that names the
    // status.
    static CrashEvent failedRequestEvent(const platform::FailedHttpRequest &request);
    // From now on, every failed request of `http` goes to `reporter` (whose
    // filter drops those of our own analytics).
    static void captureFailedRequests(platform::HttpClient &http, CrashReporter &reporter);

    // The scope tags every report carries.
    static CrashReporter::Tags scopeTags();
};

} // namespace zelm::telemetry

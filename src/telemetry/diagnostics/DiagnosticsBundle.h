#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace zelm {
class Clock;
}

namespace zelm::telemetry {

// The application's own journal entries, as text for support. Exactly one
// of the two is present.
struct AppLogsResult {
    std::optional<QString> logs;
    std::optional<QString> error;
};

// Who the bundle is about; written into its summary. Empty values are left out.
struct DiagnosticsReporter {
    std::optional<QString> userId;
    std::optional<QString> email;
    std::optional<QString> name;
};

struct DiagnosticsZipResult {
    std::optional<QByteArray> zipData; // absent on failure
    QString fileName = QStringLiteral("zelm-diagnostics.zip");
    std::optional<QString> error; // absent on success
    QString summary;              // empty on failure
};

// Where the collectors read from. The defaults are the application's own:
//   crash reports  $XDG_STATE_HOME/zelm-assistant/crash-reports (the crash reporter writes there)
//   log files      $XDG_STATE_HOME/zelm-assistant/logs
//   journal        the local journal, this process's entries only
//   log tool       "journalctl", run per time slice
// ($XDG_STATE_HOME defaults to ~/.local/state.) Tests point them elsewhere.
struct DiagnosticsSources {
    QString crashReportsDir;
    QString appLogsDir;
    // Journal files or a journal directory to read instead of the local
    // journal (entries are still matched by subsystem and this process).
    QStringList journalFiles;
    QString journalDirectory;
    // The log tool and arguments put before the ones we add (e.g. "--file=...").
    QString logToolPath;
    QStringList logToolLeadingArgs;
    // Monotonic time for the capture deadline, wall time for the slices and
    // the summary; null means the system clocks.
    const Clock *clock = nullptr;
    // Parent of the temporary bundle folder; empty means the system's.
    QString tempDir;

    static DiagnosticsSources defaults();
};

// Both functions block their thread (journal reads, file copies, a child
// process polled up to the deadline, zipping): call them on a worker, never
// on the main thread. They share no state, never throw, and report failures
// as text in the result.

// This process's journal entries of the application's subsystem from the
// last `hours` (a finite number, clamped to 0…168), newest lines kept
// within 512 KiB, each line at most 32 KiB.
AppLogsResult collectAppLogs(double hours);
AppLogsResult collectAppLogs(double hours, const DiagnosticsSources &sources);

// "zelm-diagnostics.zip": summary.txt, crash-reports/, app-logs/ (regular
// files whose names begin with "zelm"; never symlinks) and
// unified-<N>h.log, the journal extract of the last `unifiedLogHours` in
// slices of `unifiedLogSliceHours`, newest first, within
// `unifiedLogTimeout` seconds and `maxUnifiedLogBytes` bytes. Hours, slice
// hours and the time-out must be finite; they are clamped (hours 0…168,
// slice hours 0.1…168, time-out 0…600 s, bytes 0…256 MiB).
DiagnosticsZipResult collectDiagnosticsZip(const std::optional<DiagnosticsReporter> &reporter, double unifiedLogHours,
                                           double unifiedLogSliceHours, double unifiedLogTimeout,
                                           std::int64_t maxUnifiedLogBytes);
DiagnosticsZipResult collectDiagnosticsZip(const std::optional<DiagnosticsReporter> &reporter, double unifiedLogHours,
                                           double unifiedLogSliceHours, double unifiedLogTimeout,
                                           std::int64_t maxUnifiedLogBytes, const DiagnosticsSources &sources);

} // namespace zelm::telemetry

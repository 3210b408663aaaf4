#pragma once

#include "telemetry/CrashReporter.h"

#include <QList>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace zelm {
class Clock;
}

namespace zelm::telemetry {

struct CrashReporterOptions {
    // Where reports are kept, one file each ("zelm-event-….json",
    // "zelm-crash-….txt"); empty keeps nothing (captures are only logged).
    QString storageDirectory;
    QString environment = QStringLiteral("production");
    // Set on every report; a capture's own tags win over these.
    CrashReporter::Tags scopeTags;
    // Optional: sees every report before it is kept; returning nothing drops
    // it. Empty: every report is kept.
    std::function<std::optional<CrashEvent>(std::optional<CrashEvent>)> beforeSend;
    // Also catch fatal signals and write a crash report with a backtrace.
    bool handleCrashes = true;
    std::size_t maxBreadcrumbs = 100;
    // Oldest kept reports are removed beyond this many.
    int maxStoredReports = 100;
    // For timestamps; null means the system clock.
    const Clock *clock = nullptr;
};

// The reporter kept on this machine: the last breadcrumbs in a bounded
// ring, captures written to the journal and, once configured, to a report
// file each in the state folder, where the diagnostics bundle collects
// them. Nothing is uploaded. Requests are stripped of their query,
// fragment, credentials and authorization headers before a report is
// kept. Any thread.
class LocalCrashReporter final : public CrashReporter {
public:
    LocalCrashReporter() = default;

    // Applies the options; installs the crash handler when asked. False when
    // the storage folder could not be made (captures are then only logged).
    bool configure(CrashReporterOptions options);
    // Adds to (or replaces) the scope's tags.
    void setScopeTags(const Tags &tags);
    bool isConfigured() const;
    // Where a crash of this process will be written; empty when no handler.
    QString crashReportPath() const;

    void addBreadcrumb(const Breadcrumb &breadcrumb) override;
    void captureError(const QString &description, const Tags &tags, const QVariantMap &extras) override;
    void captureMessage(const QString &message, const Tags &tags, const QVariantMap &extras) override;
    void captureEvent(const CrashEvent &event) override;

    // What is kept of a request: no query, fragment or user info in the
    // address, no Authorization, Proxy-Authorization, Cookie or Set-Cookie.
    static CapturedRequest sanitizedRequest(const CapturedRequest &request);

private:
    struct Crumb {
        Breadcrumb breadcrumb;
        qint64 msecsSinceEpoch = 0;
    };

    qint64 nowMsecs() const;
    void logCapture(const CrashEvent &event, const std::deque<Crumb> &trail) const;
    void store(const CrashEvent &event, const std::deque<Crumb> &trail, const CrashReporterOptions &options) const;
    QByteArray crashHeader() const;

    mutable std::mutex m_lock;
    // Reports stored by this reporter, in the order they were named.
    mutable std::atomic<quint64> m_stored{0};
    CrashReporterOptions m_options;
    bool m_configured = false;
    QString m_crashReportPath;
    std::deque<Crumb> m_breadcrumbs;
};

} // namespace zelm::telemetry

#pragma once

// The non-visual half of the feedback window: MIME sniffing, the submit key,
// the storage upload, the reporter lookup and the diagnostics seam.

#include "core/Clock.h"
#include "core/OneShot.h"
#include "telemetry/Analytics.h"
#include "telemetry/diagnostics/DiagnosticsBundle.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace zelm::platform {
class HttpClient;
}
namespace zelm::realtime {
class ConvexClient;
}

namespace zelm::telemetry {

// What a diagnostics capture hands to Send: the bundle, or the text log.
struct PreparedDiagnostics {
    QByteArray data;
    QString contentType; // "application/zip" or "text/plain"
};

// The collectors behind the diagnostics capture, so tests can put a fake in
// their place. Called on a worker thread; must not touch main-thread objects.
class FeedbackDiagnosticsSource {
public:
    virtual ~FeedbackDiagnosticsSource() = default;
    virtual DiagnosticsZipResult collectDiagnosticsZip(const std::optional<DiagnosticsReporter> &reporter,
                                                       double unifiedLogHours, double unifiedLogSliceHours,
                                                       double unifiedLogTimeout, std::int64_t maxUnifiedLogBytes) = 0;
    virtual AppLogsResult collectAppLogs(double hours) = 0;

    // The application's collectors with their default sources.
    static std::shared_ptr<FeedbackDiagnosticsSource> system();
};

// The result of building the diagnostics: what to send, and the bundle's
// failure when the text log stood in for it (logged on the main thread).
struct DiagnosticsPreparation {
    std::optional<PreparedDiagnostics> prepared;
    std::optional<QString> bundleError;
};

// Blocks: run on a worker. Bundle first (6 h of logs in 1 h slices, 30 s,
// 8 MiB), else the last 6 h of app logs as text, else nothing.
DiagnosticsPreparation prepareDiagnosticsBlob(FeedbackDiagnosticsSource &source,
                                              const std::optional<DiagnosticsReporter> &reporter);

// The signed-in user from "users/users:getCurrentUser", first answer only;
// nothing when the query fails, has no user, or is slower than `timeout`.
QCoro::Task<std::optional<DiagnosticsReporter>> fetchReporter(realtime::ConvexClient &client, Scheduler &scheduler,
                                                              Duration timeout);

// Storage uploads refuse any address but https (plain http only to loopback,
// for the stand-in service): the address comes from the backend, and the
// body is the user's files and logs.
bool isAllowedUploadAddress(const QString &address);

// A thrown failure of an upload: the address call, the transfer or the answer.
class StorageUploadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Asks "feedback/mutations:generateUploadUrl" for an address and posts the
// bytes there. Nothing for an unusable address or a status other than 200;
// throws for a failed call, transfer or an answer without "storageId".
QCoro::Task<std::optional<QString>> uploadToStorage(realtime::ConvexClient &client, platform::HttpClient &http,
                                                    QByteArray data, QString contentType);

// A textual description of a thrown failure, for the "error" metadata.
QString describeFailure(std::exception_ptr error);

class FeedbackKeyboardShortcut {
public:
    // Return or the keypad's Enter with exactly Ctrl among Shift, Ctrl, Alt
    // and Meta (the keypad flag is ignored).
    static bool isSubmit(int key, Qt::KeyboardModifiers modifiers);
    // Ctrl+V with no other of those modifiers.
    static bool isPaste(int key, Qt::KeyboardModifiers modifiers);
};

} // namespace zelm::telemetry

#pragma once

// The feedback window's backend helpers: the storage upload, the reporter
// lookup and the diagnostics preparation.

#include "core/Clock.h"
#include "core/OneShot.h"
#include "feedback/DiagnosticsPreparation.h"
#include "feedback/FeedbackDiagnosticsSource.h"
#include "feedback/FeedbackKeyboardShortcut.h"
#include "feedback/PreparedDiagnostics.h"
#include "telemetry/Analytics.h"
#include "telemetry/diagnostics/DiagnosticsBundle.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

namespace zelm::platform {
class HttpClient;
}
namespace zelm::realtime {
class ConvexClient;
}

namespace zelm::feedback {

// Blocks: run on a worker. Bundle first (6 h of logs in 1 h slices, 30 s,
// 8 MiB), else the last 6 h of app logs as text, else nothing.
DiagnosticsPreparation prepareDiagnosticsBlob(FeedbackDiagnosticsSource &source,
                                              const std::optional<telemetry::DiagnosticsReporter> &reporter);

// The signed-in user from "users/users:getCurrentUser", first answer only;
// nothing when the query fails, has no user, or is slower than `timeout`.
QCoro::Task<std::optional<telemetry::DiagnosticsReporter>> fetchReporter(realtime::ConvexClient &client, Scheduler &scheduler,
                                                              Duration timeout);

// Asks "feedback/mutations:generateUploadUrl" for an address and posts the
// bytes there (api::uploadToStorage). Nothing for an address uploads refuse
// or a status other than 200; throws for a failed call or transfer, and for
// an answer that is not JSON or has no "storageId".
QCoro::Task<std::optional<QString>> uploadToStorage(realtime::ConvexClient &client, platform::HttpClient &http,
                                                    QByteArray data, QString contentType);

// A textual description of a thrown failure, for the "error" metadata.
QString describeFailure(std::exception_ptr error);

} // namespace zelm::feedback

/*
 * Supplies the data behind a feedback submission: who is reporting, a diagnostics payload and a
 * place in storage for bytes. prepareDiagnosticsBlob() works synchronously on a source and falls
 * back from a zip archive to plain text. fetchReporter() and uploadToStorage() are coroutines over
 * the realtime client; the first turns its failures into an empty result, while the second lets
 * some through as exceptions. describeFailure() turns such an exception into text for a log entry.
 */
#include "feedback/FeedbackSupport.h"

#include "core/ExceptionText.h"
#include "backend/api/AttachmentUpload.h"
#include "backend/realtime/ConvexClient.h"
#include "core/Coro.h"

namespace zelm::feedback {

namespace {

// Accepts null so that the result of find() can be passed straight in; a value that is not a
// string counts as absent too.
std::optional<QString> presentString(const AnyCodable *value)
{
    if (!value || !value->string())
        return std::nullopt;
    return QString::fromStdString(*value->string());
}

// The current user's value as a reporter; nothing without a user.
std::optional<telemetry::DiagnosticsReporter> reporterFrom(const AnyCodable &user)
{
    // A null answer is not an object, so it yields no reporter rather than one with empty fields.
    if (!user.object())
        return std::nullopt;
    telemetry::DiagnosticsReporter reporter;
    reporter.userId = presentString(user.find("_id"));
    reporter.email = presentString(user.find("email"));
    // Joining a list puts the space only between two parts: "Ada" and "Lovelace" give "Ada
    // Lovelace", and a missing first name gives plain "Lovelace".
    QStringList names;
    for (const char *key : {"firstName", "lastName"}) {
        if (auto part = presentString(user.find(key)))
            names << *part;
    }
    const QString name = names.join(QLatin1Char(' '));
    if (!name.isEmpty())
        reporter.name = name;
    return reporter;
}

} // namespace

DiagnosticsPreparation prepareDiagnosticsBlob(FeedbackDiagnosticsSource &source,
                                              const std::optional<telemetry::DiagnosticsReporter> &reporter)
{
    DiagnosticsPreparation out;
    const telemetry::DiagnosticsZipResult zip = source.collectDiagnosticsZip(reporter, 6, 1, 30, 8 * 1024 * 1024);
    // An empty archive counts as no archive and leads on to the text logs.
    if (zip.zipData && !zip.zipData->isEmpty()) {
        out.prepared = PreparedDiagnostics{*zip.zipData, QStringLiteral("application/zip")};
        return out;
    }
    // Kept even when the text logs below succeed, so the caller can get a payload and the reason
    // it is not a bundle.
    if (zip.error)
        out.bundleError = *zip.error;
    const telemetry::AppLogsResult logs = source.collectAppLogs(6);
    if (logs.logs && !logs.logs->isEmpty())
        out.prepared = PreparedDiagnostics{logs.logs->toUtf8(), QStringLiteral("text/plain")};
    return out;
}

QCoro::Task<std::optional<telemetry::DiagnosticsReporter>> fetchReporter(realtime::ConvexClient &client, Scheduler &scheduler,
                                                              Duration timeout)
{
    // The first of the identity answer and the time-out decides.
    const OneShot<std::optional<telemetry::DiagnosticsReporter>> decided;
    // Scheduled before the subscription, so the wait below ends even if the client never answers.
    const TimerId timer = scheduler.schedule(timeout, [decided] { decided.set(std::nullopt); });
    realtime::Subscription subscription;
    try {
        subscription = client.subscribe<AnyCodable>(QStringLiteral("users/users:getCurrentUser"))
                           .subscribe([decided](AnyCodable user) { decided.set(reporterFrom(user)); },
                                      [decided](const realtime::ClientError &) { decided.set(std::nullopt); });
    } catch (const std::exception &) {
        // A subscribe call that throws must still settle the result, or the coroutine would sit
        // here until the time-out.
        decided.set(std::nullopt);
    }
    auto wait = decided.wait();
    std::optional<telemetry::DiagnosticsReporter> reporter = co_await wait;
    // Whichever side lost is still active: the timer would fire later, and the subscription would
    // go on delivering changes to the user.
    scheduler.cancel(timer);
    subscription.cancel();
    co_return reporter;
}

QCoro::Task<std::optional<QString>> uploadToStorage(realtime::ConvexClient &client, platform::HttpClient &http,
                                                    QByteArray data, QString contentType)
{
    // This call stays outside the try block, so its failure reaches the caller as an exception.
    auto issue = client.feedbackMutationsGenerateUploadUrl();
    const std::string address = co_await issue;
    auto upload = api::uploadToStorage(http, QString::fromStdString(address), std::move(data), std::move(contentType),
                                       api::StorageAnswer::anyOtherMembers);
    try {
        const std::string storageId = co_await upload;
        co_return QString::fromStdString(storageId);
    } catch (const api::AttachmentUploadError &error) {
        // An address we send nothing to and a refused post end quietly.
        if (error.kind() != api::AttachmentUploadError::Kind::MissingStorageId)
            co_return std::nullopt;
        // The post went through but its answer names no stored file, so the caller gets the
        // exception.
        throw;
    }
}

QString describeFailure(std::exception_ptr error)
{
    return describeException(error, {.unknown = QStringLiteral("unknown error"), .codingDescriptions = true});
}

} // namespace zelm::feedback

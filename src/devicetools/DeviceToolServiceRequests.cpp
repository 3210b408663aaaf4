#include "devicetools/DeviceToolService.h"

#include "core/ExceptionText.h"
#include "auth/JwtClaims.h"
#include "backend/api/AttachmentUpload.h"
#include "backend/realtime/ConvexClient.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/Worker.h"
#include "core/json/CodingError.h"
#include "devicetools/ActionResponse.h"
#include "devicetools/DeviceToolEnvironment.h"
#include "devicetools/DeviceToolError.h"
#include "devicetools/HeicConversion.h"
#include "devicetools/NimbetCodexBridge.h"
#include "readers/messages/AttachmentLocator.h"

#include <QFile>

namespace zelm::devicetools {

namespace {

const Logger requestsLogger("device-tools");

const Logger &logger() { return requestsLogger; }

QString describe(const std::exception_ptr &error)
{
    return describeException(error, {.codingDescriptions = true});
}

bool isHandoffTool(const std::string &tool)
{
    return tool == "send_codex_message" || tool == "read_codex_reply";
}

bool isMessagesTool(const std::string &tool)
{
    return tool == "list_imessage_conversations" || tool == "get_imessage_messages" || tool == "search_imessage" ||
           tool == "get_imessage_attachments";
}

bool isContactsTool(const std::string &tool)
{
    return tool == "search_contacts" || tool == "lookup_contacts";
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

std::optional<std::string> stringMember(const AnyCodable::Object &obj, const char *key)
{
    const auto it = obj.find(key);
    if (it == obj.end() || !it->second.string())
        return std::nullopt;
    return *it->second.string();
}

} // namespace

// ---- Receiving and running requests ----

void DeviceToolService::handleRequests(std::vector<NativeToolRequest> requests)
{
    m_pendingRequests = requests;
    Q_EMIT pendingRequestsChanged();
    for (const NativeToolRequest &request : requests) {
        if (m_processingRequests.contains(request._id))
            continue;
        m_processingRequests.insert(request._id);
        std::optional<auth::ZelmAuthPublicationLifetime> lifetime;
        if (m_session)
            lifetime = m_session->capturePublicationLifetime();
        detach(runRequest(request, m_lifecycleGeneration, std::move(lifetime)), logger(), "runRequest");
    }
}

QCoro::Task<void> DeviceToolService::runRequest(NativeToolRequest request, std::int64_t generation,
                                                std::optional<auth::ZelmAuthPublicationLifetime> lifetime)
{
    const TaskLife life = m_guard.life();
    const std::string id = request._id;
    auto run = executeRequest(std::move(request), generation, std::move(lifetime));
    co_await run;
    if (life)
        m_processingRequests.erase(id);
}

bool DeviceToolService::isCurrentHandoff(std::int64_t generation,
                                         const std::optional<auth::ZelmAuthPublicationLifetime> &lifetime) const
{
    return m_isListening && m_lifecycleGeneration == generation && lifetime && lifetime->isCurrent();
}

QCoro::Task<void> DeviceToolService::executeRequest(NativeToolRequest request, std::int64_t generation,
                                                    std::optional<auth::ZelmAuthPublicationLifetime> lifetime)
{
    const TaskLife life = m_guard.life();
    const bool handoff = isHandoffTool(request.toolName);
    if (handoff && !isCurrentHandoff(generation, lifetime))
        co_return;
    const QString tool = QString::fromStdString(request.toolName);
    const QString requestId = QString::fromStdString(request._id);
    appLog(QStringLiteral("Executing request: ") + tool, LogLevel::Info,
           {{QStringLiteral("requestId"), requestId}, {QStringLiteral("toolName"), tool}});

    std::exception_ptr claimError;
    try {
        auto claim = markExecuting(request._id);
        co_await claim;
    } catch (...) {
        claimError = std::current_exception();
    }
    if (!life)
        co_return;
    if (claimError) {
        appLog(QStringLiteral("Request claim failed: ") + describe(claimError), LogLevel::Info,
               {{QStringLiteral("requestId"), requestId}, {QStringLiteral("toolName"), tool}});
        co_return;
    }
    if (handoff && !isCurrentHandoff(generation, lifetime))
        co_return;

    LocalToolResult result;
    if (const auto permission = nativePermissionError(request.toolName)) {
        // The backend gets the device's current capabilities before it sees
        // the failure.
        const auto refresh = refreshCapabilitiesAfterPermissionChange();
        auto finished = refresh->finished.wait();
        co_await finished;
        if (!life)
            co_return;
        result = LocalToolResult::failure(*permission);
    } else {
        auto run = executeToolLocally(request, lifetime);
        result = co_await run;
        if (!life)
            co_return;
        if (handoff && !isCurrentHandoff(generation, lifetime))
            co_return;
    }

    std::exception_ptr submitError;
    try {
        auto submit = submitResult(request._id, result.success, result.data, result.error);
        co_await submit;
    } catch (...) {
        submitError = std::current_exception();
    }
    if (!life)
        co_return;
    if (!submitError) {
        appLog(QStringLiteral("Completed request: ") + tool, LogLevel::Info, {{QStringLiteral("toolName"), tool}});
        co_return;
    }
    const QString description = describe(submitError);
    appLog(QStringLiteral("Failed to process request: ") + description, LogLevel::Error,
           {{QStringLiteral("toolName"), tool}});
    if (handoff && !isCurrentHandoff(generation, lifetime))
        co_return;
    try {
        auto again = submitResult(request._id, false, std::nullopt, description.toStdString());
        co_await again;
    } catch (...) {
        // Nothing more is tried.
    }
}

QCoro::Task<LocalToolResult> DeviceToolService::executeToolLocally(
    NativeToolRequest request, std::optional<auth::ZelmAuthPublicationLifetime> lifetime)
{
    const std::string &tool = request.toolName;
    if (isHandoffTool(tool)) {
        auto run = executeHandoff(std::move(request), std::move(lifetime));
        co_return co_await run;
    }
    if (tool == "get_imessage_attachments") {
        auto run = executeIMessageAttachmentsTool(std::move(request));
        co_return co_await run;
    }
    if (isMessagesTool(tool)) {
        auto run = executeReaderTool(std::move(request), ReaderKind::Messages);
        co_return co_await run;
    }
    if (isContactsTool(tool)) {
        auto run = executeReaderTool(std::move(request), ReaderKind::Contacts);
        co_return co_await run;
    }
    co_return LocalToolResult::failure("Unknown native tool: " + tool);
}

QCoro::Task<LocalToolResult> DeviceToolService::executeHandoff(NativeToolRequest request,
                                                               std::optional<auth::ZelmAuthPublicationLifetime> lifetime)
{
    const TaskLife life = m_guard.life();
    if (!m_session || !lifetime || !lifetime->isCurrent())
        co_return LocalToolResult::failure("Zelm is not signed in.");
    const std::int64_t noted = m_lifecycleGeneration;
    const auto session = m_session;
    const std::uint64_t authGeneration = session->authGeneration();
    auto tokenCall = session->currentAuthToken(*lifetime, authGeneration);
    const std::optional<QString> token = co_await tokenCall;
    const LocalToolResult changed = LocalToolResult::failure("Zelm account changed before Codex handoff.");
    if (!life)
        co_return changed;
    const std::optional<QString> subject = token ? auth::JwtClaims::extractSubject(*token) : std::nullopt;
    if (!token || !lifetime->isCurrent() || !m_isListening || m_lifecycleGeneration != noted || !subject)
        co_return changed;
    if (!m_deps.codex)
        co_return LocalToolResult::failure("Nimbet Codex receiver is not configured on this computer.");
    co_return m_deps.codex->execute(request.toolName, request.input, subject->toStdString());
}

std::optional<std::string> DeviceToolService::nativePermissionError(const std::string &toolName) const
{
    if (isMessagesTool(toolName)) {
        if (!m_deps.permissions || m_deps.permissions->checkFullDiskAccess() != PermissionStatus::granted)
            return "iMessage tools need a readable copy of the Messages database on this computer. Ask the user to copy "
                   "(or mount) a Mac's Messages folder and set \"messagesDatabasePath\" in "
                   "~/.config/ZelmAssistant/defaults.json to its chat.db, then retry.";
    } else if (isContactsTool(toolName)) {
        if (!m_deps.permissions || m_deps.permissions->checkContacts() != PermissionStatus::granted)
            return "Contacts tools need access to the user's contacts. Ask the user to allow Zelm to read their "
                   "contacts (the vCard files in ~/.local/share/contacts), then retry.";
    }
    return std::nullopt;
}

LocalToolResult DeviceToolService::readerResult(const QByteArray &answer, ReaderKind kind)
{
    const bool messages = kind == ReaderKind::Messages;
    const std::string defaultError = messages ? "Tool execution failed" : "Contacts tool execution failed";
    const std::string undecodable =
        messages ? "Failed to decode tool result" : "Failed to decode contacts tool result";
    AnyCodable value;
    try {
        value = AnyCodable::fromJson(std::string_view(answer.constData(), static_cast<std::size_t>(answer.size())));
    } catch (const coding::DecodingError &) {
        // Not JSON at all: never a success.
        return LocalToolResult::failure(undecodable);
    }
    const AnyCodable::Object *obj = value.object();
    if (!obj)
        return LocalToolResult::failure(undecodable);
    const AnyCodable *success = value.find("success");
    if (success && success->boolean() == true)
        return LocalToolResult::ok(*obj);
    return {false, *obj, stringMember(*obj, "error").value_or(defaultError)};
}

QCoro::Task<LocalToolResult> DeviceToolService::executeReaderTool(NativeToolRequest request, ReaderKind kind)
{
    const bool messages = kind == ReaderKind::Messages;
    std::string parameters;
    try {
        parameters = AnyCodable(request.input).toJson();
    } catch (...) {
        co_return LocalToolResult::failure((messages ? "iMessage tool error: " : "Contacts tool error: ") +
                                           describe(std::current_exception()).toStdString());
    }
    if (!m_deps.readers)
        co_return LocalToolResult::failure(messages ? "Tool execution failed" : "Contacts tool execution failed");
    const QString tool = QString::fromStdString(request.toolName);
    const QByteArray bytes = QByteArray::fromStdString(parameters);
    auto run = messages ? m_deps.readers->runMessagesTool(tool, bytes) : m_deps.readers->runContactsTool(tool, bytes);
    const QByteArray answer = co_await run;
    co_return readerResult(answer, kind);
}

QCoro::Task<void> DeviceToolService::markExecuting(std::string requestId)
{
    const TaskLife life = m_guard.life();
    if (!m_session)
        throw DeviceToolError::noClientAvailable();
    const auto session = m_session;
    appLog(QStringLiteral("Calling markExecuting"), LogLevel::Debug,
           {{QStringLiteral("requestId"), QString::fromStdString(requestId)}});
    std::exception_ptr error;
    AnyCodable answer;
    try {
        auto call = session->client().nativetoolsRequestsMarkExecuting(requestId, m_deps.deviceId.toStdString());
        answer = co_await call;
    } catch (...) {
        error = std::current_exception();
    }
    life.check();
    if (!error) {
        const ActionResponse response = parseActionResponse(answer);
        appLog(QStringLiteral("markExecuting response: success=") + boolText(response.success), LogLevel::Debug);
        if (!response.success)
            error = std::make_exception_ptr(DeviceToolError(
                DeviceToolError::claimRefused, response.error.value_or("Failed to mark executing")));
    }
    if (error) {
        appLog(QStringLiteral("markExecuting error: ") + describe(error), LogLevel::Error);
        std::rethrow_exception(error);
    }
}

QCoro::Task<void> DeviceToolService::submitResult(std::string requestId, bool success,
                                                  std::optional<AnyCodable::Object> result,
                                                  std::optional<std::string> error)
{
    const TaskLife life = m_guard.life();
    appLog(QStringLiteral("Calling submitResult"), LogLevel::Debug,
           {{QStringLiteral("requestId"), QString::fromStdString(requestId)},
            {QStringLiteral("success"), boolText(success)}});
    if (!m_session)
        throw DeviceToolError::noClientAvailable();
    const auto session = m_session;
    std::optional<AnyCodable> resultValue;
    if (result)
        resultValue = AnyCodable(std::move(*result));
    std::exception_ptr failure;
    AnyCodable answer;
    try {
        auto call = session->client().nativetoolsRequestsSubmitResult(requestId, success, std::move(resultValue),
                                                                      std::move(error));
        answer = co_await call;
    } catch (...) {
        failure = std::current_exception();
    }
    life.check();
    if (!failure) {
        const ActionResponse response = parseActionResponse(answer);
        appLog(QStringLiteral("submitResult response: success=") + boolText(response.success), LogLevel::Debug);
        if (!response.success)
            failure = std::make_exception_ptr(DeviceToolError(
                DeviceToolError::submissionRefused, response.error.value_or("Failed to submit result")));
    }
    if (failure) {
        appLog(QStringLiteral("submitResult error: ") + describe(failure), LogLevel::Error);
        std::rethrow_exception(failure);
    }
}

// ---- The attachments tool ----

const std::set<std::string> &DeviceToolService::heicTypes()
{
    static const std::set<std::string> types{"image/heic", "image/heif"};
    return types;
}

QCoro::Task<LocalToolResult> DeviceToolService::executeIMessageAttachmentsTool(NativeToolRequest request)
{
    const TaskLife life = m_guard.life();
    std::string parameters;
    try {
        parameters = AnyCodable(request.input).toJson();
    } catch (...) {
        co_return LocalToolResult::failure("iMessage attachments error: " +
                                           describe(std::current_exception()).toStdString());
    }
    if (!m_deps.readers)
        co_return LocalToolResult::failure("Tool execution failed");
    auto ask = m_deps.readers->runMessagesTool(QString::fromStdString(request.toolName),
                                               QByteArray::fromStdString(parameters));
    const QByteArray answer = co_await ask;
    if (!life)
        co_return LocalToolResult::failure("Tool execution failed");

    std::optional<AnyCodable::Array> entries;
    try {
        const AnyCodable value =
            AnyCodable::fromJson(std::string_view(answer.constData(), static_cast<std::size_t>(answer.size())));
        const AnyCodable *success = value.find("success");
        const AnyCodable *data = value.find("data");
        if (success && success->boolean() == true && data && data->array()) {
            bool allObjects = true;
            for (const AnyCodable &e : *data->array())
                allObjects = allObjects && e.object();
            if (allObjects)
                entries = *data->array();
        }
    } catch (const coding::DecodingError &) {
    }
    if (!entries) {
        // Anything else goes the generic way, the reader's error included.
        auto generic = executeReaderTool(std::move(request), ReaderKind::Messages);
        co_return co_await generic;
    }

    AnyCodable::Array rebuilt;
    rebuilt.reserve(entries->size());
    for (AnyCodable &entryValue : *entries) {
        AnyCodable::Object entry = *entryValue.object();
        const AnyCodable *isImageValue = entryValue.find("is_image");
        const bool isImage = isImageValue && isImageValue->boolean() == true;
        const auto filePath = stringMember(entry, "file_path");
        const bool skipped = stringMember(entry, "skipped_reason").has_value();
        if (isImage && filePath && !skipped) {
            const std::string fileName = stringMember(entry, "file_name").value_or("attachment");
            const std::string mimeType = stringMember(entry, "mime_type").value_or("application/octet-stream");
            std::exception_ptr failure;
            VFSUploadResult uploaded;
            try {
                auto upload =
                    uploadAttachmentToVFS(QString::fromStdString(*filePath), fileName, mimeType, request.sessionId);
                uploaded = co_await upload;
            } catch (...) {
                failure = std::current_exception();
            }
            if (!life)
                co_return LocalToolResult::failure("Tool execution failed");
            if (!failure) {
                entry["vfs_uri"] = AnyCodable("vfs:///file/" + uploaded.vfsFileId);
                entry["mime_type"] = AnyCodable(uploaded.mimeType);
                entry["file_name"] = AnyCodable(uploaded.fileName);
                entry.erase("size_bytes");
            } else {
                // The local path stays on this device, also out of the logs.
                const QString attachmentId =
                    QString::fromStdString(stringMember(entry, "attachment_id").value_or(std::string()));
                appLog(QStringLiteral("Failed to upload attachment to VFS: ") + describe(failure), LogLevel::Error,
                       {{QStringLiteral("attachmentId"), attachmentId}});
            }
        }
        entry.erase("file_path");
        rebuilt.emplace_back(std::move(entry));
    }
    AnyCodable::Object out;
    out.emplace("success", true);
    out.emplace("data", std::move(rebuilt));
    try {
        // Written and read back, so the result is exactly what the backend gets.
        const AnyCodable roundTrip = AnyCodable::fromJson(AnyCodable(out).toJson());
        co_return LocalToolResult::ok(*roundTrip.object());
    } catch (...) {
        co_return LocalToolResult::failure("iMessage attachments error: " +
                                           describe(std::current_exception()).toStdString());
    }
}

QCoro::Task<VFSUploadResult> DeviceToolService::uploadAttachmentToVFS(QString filePath, std::string fileName,
                                                                      std::string mimeType, std::string sessionId)
{
    const TaskLife life = m_guard.life();
    const qint64 cap = m_deps.maxAttachmentBytes;
    const bool heic = heicTypes().contains(QString::fromStdString(mimeType).toLower().toStdString());
    struct Prepared {
        QByteArray bytes;
        bool converted = false;
    };
    // The folder the reader confined the file to: it is opened again, and
    // may have been swapped for a link to somewhere else since.
    const QString folder = m_deps.readers ? m_deps.readers->messagesAttachmentsFolder() : QString();
    // Read (and converted) away from the main thread.
    auto work = onWorker([filePath, folder, cap, heic]() -> Prepared {
        QFile file;
        switch (AttachmentLocator::openConfined(file, filePath, folder)) {
        case AttachmentLocator::OpenResult::opened: break;
        case AttachmentLocator::OpenResult::unreadable: throw DeviceToolError(-5, "The file couldn\u2019t be read.");
        case AttachmentLocator::OpenResult::outsideFolder:
            throw DeviceToolError(-6, "The file is no longer in the attachments folder.");
        }
        if (file.size() > cap)
            throw DeviceToolError(-4, "Attachment too large to upload");
        Prepared prepared;
        prepared.bytes = file.read(cap + 1);
        if (prepared.bytes.size() > cap)
            throw DeviceToolError(-4, "Attachment too large to upload");
        if (heic) {
            if (auto jpeg = heicToJpeg(prepared.bytes)) {
                prepared.bytes = std::move(*jpeg);
                prepared.converted = true;
            }
        }
        return prepared;
    });
    Prepared prepared = co_await work;
    life.check();
    if (prepared.converted) {
        mimeType = "image/jpeg";
        const QString lower = QString::fromStdString(fileName).toLower();
        if (lower.endsWith(QLatin1String(".heic")) || lower.endsWith(QLatin1String(".heif")))
            fileName = fileName.substr(0, fileName.size() - 5) + ".jpg";
    }
    if (!m_session)
        throw DeviceToolError::noClientAvailable();
    if (!m_uploader)
        throw api::AttachmentUploadError(api::AttachmentUploadError::Kind::UploadFailed);
    const auto session = m_session;
    std::string vfsFileId;
    try {
        auto upload = m_uploader->uploadAndRegister(session->client(), sessionId, fileName, mimeType, prepared.bytes);
        vfsFileId = co_await upload;
    } catch (const coding::DecodingError &) {
        throw api::AttachmentUploadError(api::AttachmentUploadError::Kind::MissingStorageId);
    }
    co_return VFSUploadResult{vfsFileId, fileName, mimeType};
}

} // namespace zelm::devicetools

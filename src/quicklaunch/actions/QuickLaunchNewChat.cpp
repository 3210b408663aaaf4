/*
 * Turns one launcher submission into a new chat with its attachments and first message. start
 * trims the attachments to the limits, records the session generation, the time and the foreground
 * session, and hands them to the detached coroutine run. run creates and opens the thread, then
 * starts one upload per attachment; collect puts each result into a shared Uploads, which wakes
 * run when its counter reaches zero. After each co_await run checks its TaskLife and the
 * generation before it goes on, so a job whose object or session is gone ends without a message to
 * the user.
 */
#include "quicklaunch/actions/QuickLaunchNewChat.h"

#include "quicklaunch/actions/QuickLaunchSubmissionAnalytics.h"

#include "backend/api/AttachmentUpload.h"
#include "backend/realtime/ConvexClient.h"
#include "core/ExceptionText.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/Worker.h"

#include <QBuffer>

namespace zelm::quicklaunch {

namespace {
const Logger logger("quicklaunch");
const QString notSent = QStringLiteral("Your message from the quick-launch panel could not be sent. Try again.");

// Gives one entry per image in the same order, so run can tell from an empty entry which encoding
// failed. It uses no members, which lets it run on a worker thread.
std::vector<QByteArray> jpegs(const std::vector<QImage> &images)
{
    std::vector<QByteArray> out;
    for (const QImage &image : images) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // An image that does not encode is left out (empty).
        if (!image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 80))
            bytes.clear();
        out.push_back(bytes);
    }
    return out;
}
} // namespace

QuickLaunchNewChat::QuickLaunchNewChat(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
}

QuickLaunchNewChat::~QuickLaunchNewChat() = default;

// Compares the generation recorded in start with the one of this moment: a job begun at 4 is out
// of date once the callback returns 5. Without a callback every job counts as current.
bool QuickLaunchNewChat::current(std::uint64_t generation) const
{
    return !m_deps.generation || m_deps.generation() == generation;
}

// An empty user text means the failure is only logged. The upload steps use that, because run
// tells the user about lost attachments once, at the end.
void QuickLaunchNewChat::fail(const QString &log, const QString &user)
{
    if (m_deps.logError)
        m_deps.logError(log);
    if (m_deps.tellUser && !user.isEmpty())
        m_deps.tellUser(user);
}

void QuickLaunchNewChat::uploadFailed(const QString &what)
{
    // Inside a catch: the exception being handled says why.
    fail(what + QStringLiteral(" upload failed: ") + describeException(std::current_exception()), {});
}

void QuickLaunchNewChat::start(const QString &query, std::vector<QImage> images, std::vector<QuickLaunchDroppedFile> files)
{
    // Within the limits: the first ones, in order; oversized files left out.
    std::vector<QImage> keptImages;
    std::vector<QuickLaunchDroppedFile> keptFiles;
    for (QImage &image : images)
        if (int(keptImages.size()) < maxAttachments)
            keptImages.push_back(std::move(image));
    // Files get the slots the images left: with a limit of 5, three images would leave room for
    // two files. An oversized file uses no slot, so a later one that fits is still taken.
    for (QuickLaunchDroppedFile &file : files)
        if (int(keptImages.size() + keptFiles.size()) < maxAttachments && file.data.size() <= maxAttachmentBytes)
            keptFiles.push_back(std::move(file));
    // Read here, before anything suspends, so that the job is tied to the session, time and
    // foreground chat of the submission and not to those at the end of the uploads.
    const std::uint64_t generation = m_deps.generation ? m_deps.generation() : 0;
    const WallTime chosenAt = m_deps.now ? m_deps.now() : WallTime(std::chrono::system_clock::now());
    std::optional<QString> foreground = m_deps.foregroundSessionId ? m_deps.foregroundSessionId() : std::nullopt;
    // Nobody waits for the job. run takes its arguments by value, so its coroutine frame owns them
    // after this call has returned.
    detach(run(query, std::move(keptImages), std::move(keptFiles), generation, chosenAt, std::move(foreground)), logger,
           "QuickLaunchNewChat::run");
}

QCoro::Task<void> QuickLaunchNewChat::run(QString query, std::vector<QImage> images,
                                          std::vector<QuickLaunchDroppedFile> files, std::uint64_t generation,
                                          WallTime chosenAt, std::optional<QString> foregroundSessionId)
{
    // Taken before the first suspension. Later checks test life before current(), since current()
    // and fail() read members that are gone with the object.
    const TaskLife life = m_guard.life();
    realtime::ConvexClient *client = m_deps.client ? m_deps.client() : nullptr;
    if (!client) {
        fail(QStringLiteral("Failed to create thread: no backend client"), notSent);
        co_return;
    }
    AnyCodable created;
    try {
        const std::optional<std::string> version = m_deps.appVersion.toStdString();
        const std::optional<std::string> platform = std::string("macos");
        auto creating = client->assistantMutationsCreateThread(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                               version, platform);
        created = co_await creating;
    } catch (...) {
        if (life && current(generation))
            fail(QStringLiteral("Failed to create thread: ") + describeException(std::current_exception()), notSent);
        co_return;
    }
    // The thread already exists on the backend here. If the check fails it stays there without a
    // message and is not opened.
    if (!life || !current(generation))
        co_return;
    // The answer has to be a plain string, the thread id. Without it neither opening nor sending
    // is possible, so the job ends and the user is told.
    if (!created.string()) {
        fail(QStringLiteral("Failed to parse thread ID from createThread response"), notSent);
        co_return;
    }
    const QString threadId = QString::fromStdString(*created.string());
    // Opened before the uploads, so the chat is on screen while they run. A later failure leaves
    // it open without the message.
    if (m_deps.openThread)
        m_deps.openThread(threadId);

    // Encoded away from the main thread; sent in the attachments' order.
    std::vector<Upload> items;
    if (!images.empty()) {
        // The lambda holds its own copy of the list, so the worker shares no vector with this
        // frame; QImage shares its pixels, which keeps the copy cheap.
        auto encoding = onWorker([images] { return jpegs(images); });
        const std::vector<QByteArray> encoded = co_await encoding;
        if (!life || !current(generation))
            co_return;
        for (const QByteArray &bytes : encoded) {
            if (bytes.isEmpty())
                fail(QStringLiteral("Failed to convert image to JPEG"), {});
            else
                items.push_back({bytes, QStringLiteral("image/jpeg"), QStringLiteral("Pasted image.jpeg")});
        }
    }
    for (const QuickLaunchDroppedFile &file : files)
        items.push_back({file.data, file.mimeType, file.fileName});
    // All at once, one job each; the descriptors in the order they finish.
    auto uploads = std::make_shared<Uploads>();
    // The full count is set before any job starts. An upload without a client finishes at once,
    // and a counter raised one by one could reach zero while other items still wait to start. With
    // no items no collect would ever set done, so it is set by hand.
    uploads->left = items.size();
    if (items.empty())
        uploads->done.set(Done{});
    for (Upload &item : items) {
        auto job = upload(std::move(item));
        auto collecting = collect(std::move(job), uploads);
        detach(std::move(collecting), logger, "QuickLaunchNewChat::upload");
    }
    auto uploaded = uploads->done.wait();
    co_await uploaded;
    if (!life || !current(generation))
        co_return;
    std::vector<AnyCodable> descriptors = uploads->descriptors;
    const int lost = uploads->lost;
    // Text alone is enough to send, even when every upload failed. With neither text nor a
    // descriptor there is no message, and the user hears of it only if uploads were lost.
    if (query.isEmpty() && descriptors.empty()) {
        if (lost > 0)
            fail(QStringLiteral("No attachment could be uploaded"), notSent);
        co_return;
    }
    // Asked for again, because the pointer from the start may have been replaced while the uploads
    // ran.
    client = m_deps.client ? m_deps.client() : nullptr;
    if (!client)
        co_return;
    try {
        // No attachments are passed as an absent value, not as an empty list.
        const std::optional<std::vector<AnyCodable>> attached =
            descriptors.empty() ? std::nullopt : std::optional<std::vector<AnyCodable>>(descriptors);
        const std::optional<api::AssistantMutationsSendMessageOrigin> origin =
            api::AssistantMutationsSendMessageOrigin::macos;
        const std::optional<std::string> version = m_deps.appVersion.toStdString();
        const std::optional<std::string> platform = std::string("macos");
        auto sending = client->assistantMutationsSendMessage(threadId.toStdString(), query.toStdString(), attached,
                                                             origin, std::nullopt, std::nullopt, version, platform);
        co_await sending;
    } catch (...) {
        if (life && current(generation))
            fail(QStringLiteral("Failed to create thread: ") + describeException(std::current_exception()), notSent);
        co_return;
    }
    if (!life || !current(generation))
        co_return;
    // Told only after the message went out: with three uploads and one lost, the message carries
    // two descriptors and the notice counts 1.
    if (lost > 0 && m_deps.tellUser)
        m_deps.tellUser(QStringLiteral("%1 attachment(s) could not be uploaded and were left out.").arg(lost));
    // chosenAt is the time recorded in start, so the reported moment does not include the time the
    // uploads took.
    if (m_deps.analytics)
        m_deps.analytics->trackAcceptedChat(threadId, chosenAt, std::move(foregroundSessionId));
    if (m_deps.sent)
        m_deps.sent(threadId);
}

// Touches only the shared Uploads and no member, so it can finish after the QuickLaunchNewChat is
// gone. Both a missing descriptor and an exception count as lost, and left goes down exactly once
// on each path; otherwise run would wait forever.
QCoro::Task<void> QuickLaunchNewChat::collect(QCoro::Task<std::optional<AnyCodable>> upload,
                                              std::shared_ptr<Uploads> uploads)
{
    std::optional<AnyCodable> descriptor;
    try {
        descriptor = co_await std::move(upload);
    } catch (...) {
        logger.warning(QStringLiteral("An upload ended with an error: ") + describeException(std::current_exception()));
    }
    if (descriptor)
        uploads->descriptors.push_back(std::move(*descriptor));
    else
        ++uploads->lost;
    // With two uploads the first to end leaves 1 and the second reaches 0 and wakes run. The plain
    // counter relies on the jobs all resuming on the main thread.
    if (--uploads->left == 0)
        uploads->done.set(Done{});
}

// Asks for an upload address, stores the bytes there and has the stored id validated, in that
// order, since each step needs the result of the one before. Any failure gives nullopt, which
// collect counts as lost.
QCoro::Task<std::optional<AnyCodable>> QuickLaunchNewChat::upload(Upload item)
{
    const TaskLife life = m_guard.life();
    // Only words the log lines. The pair of type and name is what run gives the images it encoded,
    // so a dropped JPEG with another name is logged as a file.
    const QString what = item.mimeType == QLatin1String("image/jpeg") && item.fileName == QLatin1String("Pasted image.jpeg")
                             ? QStringLiteral("Image")
                             : QStringLiteral("File");
    realtime::ConvexClient *client = m_deps.client ? m_deps.client() : nullptr;
    if (!client || !m_deps.http)
        co_return std::nullopt;
    std::string address;
    try {
        auto asking = client->chatImageuploadGenerateImageUploadUrl();
        address = co_await asking;
    } catch (...) {
        if (life)
            uploadFailed(what);
        co_return std::nullopt;
    }
    // Only life matters here; run checks the generation itself after the last upload.
    if (!life)
        co_return std::nullopt;
    std::string storageId;
    try {
        // The bytes are moved out, as they are not needed again, while the type and name stay in
        // item for the descriptor below.
        auto sending = api::uploadToStorage(*m_deps.http, QString::fromStdString(address), std::move(item.bytes),
                                            item.mimeType, api::StorageAnswer::anyOtherMembers, life.token());
        storageId = co_await sending;
    } catch (const api::AttachmentUploadError &error) {
        // An address uploads refuse ends quietly.
        if (life && error.kind() == api::AttachmentUploadError::Kind::UploadFailed)
            fail(what + QStringLiteral(" upload HTTP error"), {});
        else if (life && error.kind() == api::AttachmentUploadError::Kind::MissingStorageId)
            uploadFailed(what);
        co_return std::nullopt;
    } catch (...) {
        if (life)
            uploadFailed(what);
        co_return std::nullopt;
    }
    if (!life)
        co_return std::nullopt;
    try {
        // The client of that moment: a sign-out during the upload replaces it.
        client = m_deps.client ? m_deps.client() : nullptr;
        if (!client)
            co_return std::nullopt;
        auto validating = client->chatImageuploadValidateChatAttachment(storageId);
        co_await validating;
    } catch (...) {
        if (life)
            uploadFailed(what);
        co_return std::nullopt;
    }
    if (!life)
        co_return std::nullopt;
    // Built only once validation went through, so run never attaches an id the backend turned
    // down.
    AnyCodable::Object descriptor{{"storageId", AnyCodable(storageId)},
                                  {"mimeType", AnyCodable(item.mimeType)},
                                  {"fileName", AnyCodable(item.fileName)}};
    co_return AnyCodable(std::move(descriptor));
}

} // namespace zelm::quicklaunch

#include "moc_QuickLaunchNewChat.cpp"

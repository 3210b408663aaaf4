/*
 * Files take up to two stages on their way to the page. Images first wait in m_pendingImages,
 * where a worker encodes the front one and the result joins m_files; flush() then sends the head
 * of m_files as a custom event. That file stays at the head until consumed() confirms it, so a
 * refusal, a timeout or a new document leads to another send instead of a loss. Each coroutine
 * resumes into state that may have changed, so it checks its life token, the session and the
 * generation before acting.
 */
#include "searchpanel/SearchFileTransfer.h"

#include "core/Coro.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/Worker.h"
#include "webview/bridge/PageScript.h"

#include <QFileInfo>
#include <QPointer>
#include <QVariant>
#include <QWebEnginePage>

namespace zelm::searchpanel {

namespace {
const Logger logger("desktop-search");
} // namespace

SearchFileTransfer::SearchFileTransfer(Host &host, const SearchPanelEnvironment &env, Scheduler &scheduler)
    : m_host(host), m_env(env), m_scheduler(scheduler), m_fileTimeout(scheduler)
{
}

bool SearchFileTransfer::isIdle() const
{
    return m_files.isEmpty() && m_pendingImages.empty() && !m_fileTaskRunning && !m_imageTaskRunning &&
           !m_fileInFlight;
}

// The file itself stays at the head of m_files, so a later flush() sends it to the new document.
// m_fileTaskRunning is left alone: a read still under way sees the changed document number when it
// resumes and calls flush() itself.
void SearchFileTransfer::documentReplaced()
{
    m_fileInFlight.reset();
    m_fileTimeout.stop();
}

void SearchFileTransfer::clear()
{
    m_files.removeAll();
    m_pendingImages.clear();
    m_fileInFlight.reset();
    m_fileTimeout.stop();
    // Every task of the transfer ends at its next check.
    m_tasks.cancelAll();
    // Cancelled tasks return before they reach their own resets, so the flags are lowered here.
    // Left set, they would make prepareNextImage() and flush() return early from then on.
    m_imageTaskRunning = false;
    m_fileTaskRunning = false;
}

void SearchFileTransfer::openFiles(const QStringList &paths)
{
    m_host.prewarm();
    if (!m_host.isCurrentSession()) {
        if (m_env.showMainWindow)
            m_env.showMainWindow();
        return;
    }
    bool rejected = false;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        // The limit is inclusive: 20971520 bytes pass, one more is rejected. A bad path only sets
        // the flag, so the remaining paths are still queued and one alert covers all rejections.
        if (!info.exists() || !info.isFile() || info.size() < 0 || info.size() > SearchFileQueue::maxFileBytes) {
            rejected = true;
            continue;
        }
        if (!m_files.append(SearchFileQueue::File::local(path, info.size())))
            rejected = true;
    }
    m_host.show();
    if (rejected)
        showTransferLimitError();
    flush();
}

void SearchFileTransfer::openFiles(const std::vector<QImage> &images, const std::vector<SearchFileQueue::File> &files)
{
    m_host.prewarm();
    if (!m_host.isCurrentSession()) {
        if (m_env.showMainWindow)
            m_env.showMainWindow();
        return;
    }
    bool rejected = false;
    // Starts from the images already waiting, including the one being encoded, which stays in the
    // list until its result is back.
    qint64 pixelBytes = 0;
    for (const PendingImage &pending : m_pendingImages)
        pixelBytes += pending.image.sizeInBytes();
    for (const QImage &image : images) {
        // Images and queued files share the count: 3 pending images and 17 files make 20, so the
        // next image is refused. The pixel budget is 134217728 bytes: four 3840x2160 images at 4
        // bytes a pixel take 132710400 and fit, a fifth does not.
        if (image.isNull() || int(m_pendingImages.size()) + m_files.count() >= SearchFileQueue::maxFiles ||
            pixelBytes + image.sizeInBytes() > SearchFileQueue::maxImagePixelBytes) {
            rejected = true;
            continue;
        }
        pixelBytes += image.sizeInBytes();
        m_pendingImages.push_back(PendingImage{QUuid::createUuid(), image});
    }
    for (const SearchFileQueue::File &file : files) {
        const QByteArray *data = std::get_if<QByteArray>(&file.source);
        // Only files that carry their bytes are accepted here; one whose source is a path counts
        // as rejected.
        if (!data || data->size() > SearchFileQueue::maxFileBytes) {
            rejected = true;
            continue;
        }
        SearchFileQueue::File copy = file;
        // Removal and confirmation go by id, so a fresh one keeps the same file added twice apart.
        // The reserved size is taken from the data, not from the caller's value.
        copy.id = QUuid::createUuid();
        copy.reservedBytes = data->size();
        if (!m_files.append(std::move(copy)))
            rejected = true;
    }
    m_host.show();
    if (rejected)
        showTransferLimitError();
    prepareNextImage();
    flush();
}

void SearchFileTransfer::prepareNextImage()
{
    if (m_imageTaskRunning || !m_host.isCurrentSession() || m_pendingImages.empty())
        return;
    m_imageTaskRunning = true;
    const PendingImage &first = m_pendingImages.front();
    detach(runImageEncoding(first.id, first.image, m_host.builtForGeneration()), logger,
           "SearchFileTransfer::encodeImage");
}

// The parameters are taken by value because they must outlive the suspension, during which the
// pending list can change.
QCoro::Task<void> SearchFileTransfer::runImageEncoding(QUuid id, QImage image, std::optional<quint64> generation)
{
    const TaskLife life = m_tasks.life();
    auto encoding = onWorker([image] { return SearchFileQueue::File::screenshot(image); });
    auto encoded = co_await encoding;
    if (!life)
        co_return;
    // If the session, the generation or the front image changed meanwhile, the result is dropped.
    // An image still pending is then encoded again by the prepareNextImage() call at the end.
    if (m_host.isCurrentSession() && m_host.builtForGeneration() == generation && !m_pendingImages.empty() &&
        m_pendingImages.front().id == id) {
        // Removed whether or not encoding worked, so an unreadable image does not block those
        // behind it.
        m_pendingImages.erase(m_pendingImages.begin());
        if (auto *file = std::get_if<SearchFileQueue::File>(&encoded)) {
            if (!m_files.append(std::move(*file)))
                showTransferLimitError();
        } else {
            showFileError(imageErrorText);
        }
        flush();
    }
    // Must be lowered before the next call, which returns at once while it is set.
    m_imageTaskRunning = false;
    prepareNextImage();
}

// Can be called at any moment: it does nothing unless the page is ready and no other file is being
// read or awaiting confirmation.
void SearchFileTransfer::flush()
{
    if (m_fileTaskRunning || m_fileInFlight)
        return;
    const SearchPageReadiness &readiness = m_host.readiness();
    if (!m_host.isCurrentSession() || !readiness.ready() || !readiness.filesReady() || !m_host.isSearchPageShown() ||
        m_files.isEmpty())
        return;
    m_fileTaskRunning = true;
    detach(runFileTransfer(*m_files.first(), readiness.document(), m_host.builtForGeneration()), logger,
           "SearchFileTransfer::sendFile");
}

QCoro::Task<void> SearchFileTransfer::runFileTransfer(SearchFileQueue::File file, qint64 document,
                                                      std::optional<quint64> generation)
{
    const TaskLife life = m_tasks.life();
    QPointer<QWebEnginePage> page = m_host.searchPage();
    // The file is read and encoded off the main thread.
    auto reading = onWorker([file, document] { return file.encodedJSON(document); });
    auto encoded = co_await reading;
    if (!life)
        co_return;
    // Lowered before the branches below, since their flush() calls would otherwise do nothing.
    m_fileTaskRunning = false;
    const SearchPageReadiness &readiness = m_host.readiness();
    // The record was encoded for one document number, so it is useless to another. The file is
    // still queued, and flush() encodes it afresh when the page can take it.
    if (!m_host.isCurrentSession() || m_host.builtForGeneration() != generation || readiness.document() != document ||
        !readiness.ready() || !readiness.filesReady() || !page || page != m_host.searchPage()) {
        flush();
        co_return;
    }
    const QString *record = std::get_if<QString>(&encoded);
    if (!record) {
        // A file that cannot be encoded leaves the queue, or it would be retried at the head and
        // hold up the rest.
        m_files.removeFirst(file.id);
        showFileError(fileErrorText);
        flush();
        co_return;
    }
    // Set before the script runs, because the page may confirm while the answer is still awaited,
    // and consumed() ignores a confirmation with nothing in flight.
    m_fileInFlight = file.id;
    armFileTimeout();
    // A transfer finishing after the panel was hidden needs the page running.
    m_host.wakePage();
    // dispatchEvent runs its listeners synchronously, so a listener can set __zelmConsumed on the
    // shared detail object before the last line reads it.
    const QString script = QStringLiteral("(function () {\n"
                                          "  const detail = %1;\n"
                                          "  window.dispatchEvent(new CustomEvent('zelm:native-file-drop', {detail}));\n"
                                          "  return detail.__zelmConsumed === true;\n"
                                          "})()")
                               .arg(*record);
    QCoro::Task<std::optional<QVariant>> delivering = webview::evaluateInPage(page, script);
    const std::optional<QVariant> answer = co_await delivering;
    if (!life)
        co_return;
    // A confirmation or timeout may already have ended this transfer, and another file may be in
    // flight; this answer must not disturb it.
    if (m_host.builtForGeneration() != generation || m_host.readiness().document() != document ||
        m_fileInFlight != file.id)
        co_return;
    // No answer, or one that is not a boolean, counts as not taken. When taken, the file stays in
    // flight with its timer running.
    const bool taken = answer && answer->metaType().id() == QMetaType::Bool && answer->toBool();
    if (!taken) {
        // Not taken: the file stays first and goes again once the page
        // says it can take files.
        m_fileInFlight.reset();
        m_fileTimeout.stop();
        m_host.fileRefused();
    }
}

void SearchFileTransfer::consumed(const QString &document, const QString &id)
{
    const SearchPageReadiness &readiness = m_host.readiness();
    // The id must match in upper case, with hyphens and without braces. Late or repeated
    // confirmations fail one of these checks and change nothing.
    if (!readiness.ready() || !readiness.filesReady() || document != QString::number(readiness.document()) ||
        !m_fileInFlight || id != m_fileInFlight->toString(QUuid::WithoutBraces).toUpper())
        return;
    // Comes before the reset, as the id is read from m_fileInFlight.
    m_files.removeFirst(*m_fileInFlight);
    m_fileInFlight.reset();
    m_fileTimeout.stop();
    flush();
    m_host.freezeWhenIdle();
}

void SearchFileTransfer::armFileTimeout()
{
    // A page that took a file and never confirms it does not hold the queue
    // for ever: the file is sent again once the page is ready for files.
    m_fileTimeout.start(m_env.pendingTimeout, [this] {
        if (!m_fileInFlight)
            return;
        logger.info(QStringLiteral("file transfer not confirmed in time"));
        m_fileInFlight.reset();
        m_host.fileRefused();
    });
}

void SearchFileTransfer::showFileError(const QString &message)
{
    // The panel is shown even when there is no parent widget or alert callback, in which case the
    // message is dropped.
    m_host.show();
    if (QWidget *parent = m_host.alertParent(); parent && m_env.showFileAlert)
        m_env.showFileAlert(parent, message);
}

void SearchFileTransfer::showTransferLimitError() { showFileError(transferLimitText); }

// --- Capture ------------------------------------------------------------------

void SearchFileTransfer::performCapture(platform::CaptureMode mode)
{
    m_host.prewarm();
    if (!m_host.isCurrentSession()) {
        if (m_env.showMainWindow)
            m_env.showMainWindow();
        return;
    }
    if (!m_env.capture || !m_env.capture->isAvailable()) {
        if (m_env.capture)
            m_env.capture->openScreenRecordingSettings();
        return;
    }
    m_host.hide();
    if (m_env.closeTrayMenu)
        m_env.closeTrayMenu();
    detach(runCapture(mode, m_host.builtForGeneration()), logger, "SearchFileTransfer::capture");
}

QCoro::Task<void> SearchFileTransfer::runCapture(platform::CaptureMode mode, std::optional<quint64> generation)
{
    const TaskLife life = m_tasks.life();
    // Gives the hidden panel and the closed tray menu time to leave the screen before it is
    // captured.
    co_await sleep(m_scheduler, captureDelay, life.token());
    if (!life || !m_env.capture)
        co_return;
    QCoro::Task<platform::CaptureOutcome> capturing = m_env.capture->capture(mode);
    platform::CaptureOutcome outcome = co_await capturing;
    if (!life || !m_host.isCurrentSession() || m_host.builtForGeneration() != generation)
        co_return;
    if (outcome.succeeded()) {
        // Takes the same route as other images, so the count and pixel limits apply and the panel
        // is shown again.
        openFiles(std::vector<QImage>{outcome.image}, {});
        co_return;
    }
    // Cancelling is the person's choice, so the panel returns without an alert.
    if (outcome.error == platform::CaptureError::cancelled) {
        m_host.show();
        co_return;
    }
    showFileError(platform::describe(outcome.error.value_or(platform::CaptureError::captureFailed)));
}

} // namespace zelm::searchpanel

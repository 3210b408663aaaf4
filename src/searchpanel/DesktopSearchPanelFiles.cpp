/*
 * Takes files, images and screen captures and hands them to the search page one at a time. Files
 * enter m_files directly, while images wait in m_pendingImages until a worker has encoded them.
 * flushFiles() starts the transfer of the first file, and fileConsumed() removes it and starts the
 * next. Every coroutine checks after its waits that the panel still lives and that the session,
 * and for transfers the document, is the one it started with.
 */
#include "searchpanel/DesktopSearchPanel.h"

#include "core/Logger.h"
#include "core/Safely.h"
#include "core/Worker.h"
#include "searchpanel/DesktopSearchWindow.h"
#include "searchpanel/SearchPanelPage.h"
#include "webview/bridge/PageScript.h"

#include <QFileInfo>

namespace zelm::searchpanel {

namespace {
const Logger logger("desktop-search");
} // namespace

void DesktopSearchPanel::openFiles(const QStringList &paths)
{
    prewarm();
    if (!isCurrentSession()) {
        if (m_env.showMainWindow)
            m_env.showMainWindow();
        return;
    }
    bool rejected = false;
    // A path that is missing, no regular file or too large is skipped and the rest still go in;
    // however many are refused, one message follows.
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.exists() || !info.isFile() || info.size() < 0 || info.size() > SearchFileQueue::maxFileBytes) {
            rejected = true;
            continue;
        }
        if (!m_files.append(SearchFileQueue::File::local(path, info.size())))
            rejected = true;
    }
    show();
    if (rejected)
        showTransferLimitError();
    flushFiles();
}

void DesktopSearchPanel::openFiles(const std::vector<QImage> &images, const std::vector<SearchFileQueue::File> &files)
{
    prewarm();
    if (!isCurrentSession()) {
        if (m_env.showMainWindow)
            m_env.showMainWindow();
        return;
    }
    bool rejected = false;
    qint64 pixelBytes = 0;
    // Images left waiting by earlier calls count too, so the pixel limit holds across calls. A
    // 1920 by 1080 image at 32 bits per pixel adds 8,294,400 bytes.
    for (const PendingImage &pending : m_pendingImages)
        pixelBytes += pending.image.sizeInBytes();
    for (const QImage &image : images) {
        // Waiting images and queued files share one file limit: with two images and three files
        // held, another image would be the sixth item.
        if (image.isNull() || int(m_pendingImages.size()) + m_files.count() >= SearchFileQueue::maxFiles ||
            pixelBytes + image.sizeInBytes() > SearchFileQueue::maxImagePixelBytes) {
            rejected = true;
            continue;
        }
        pixelBytes += image.sizeInBytes();
        m_pendingImages.push_back(PendingImage{QUuid::createUuid(), image});
    }
    for (const SearchFileQueue::File &file : files) {
        // This overload takes only files that carry their bytes; an entry with any other source is
        // refused.
        const QByteArray *data = std::get_if<QByteArray>(&file.source);
        if (!data || data->size() > SearchFileQueue::maxFileBytes) {
            rejected = true;
            continue;
        }
        SearchFileQueue::File copy = file;
        // A fresh id and the measured size replace what the caller filled in, so the same file
        // passed twice becomes two separate entries.
        copy.id = QUuid::createUuid();
        copy.reservedBytes = data->size();
        if (!m_files.append(std::move(copy)))
            rejected = true;
    }
    show();
    if (rejected)
        showTransferLimitError();
    prepareNextImage();
    flushFiles();
}

void DesktopSearchPanel::prepareNextImage()
{
    // One encoding runs at a time, which keeps the images in the order they were added.
    if (m_imageTaskRunning || !isCurrentSession() || m_pendingImages.empty())
        return;
    m_imageTaskRunning = true;
    const PendingImage &first = m_pendingImages.front();
    // The id and the image are taken by value, so the coroutine does not depend on the list entry,
    // which may go away while it waits.
    detach(runImageEncoding(first.id, first.image, m_generation), logger, "DesktopSearchPanel::encodeImage");
}

QCoro::Task<void> DesktopSearchPanel::runImageEncoding(QUuid id, QImage image, std::optional<quint64> generation)
{
    const TaskLife life = m_panelTasks.life();
    auto encoding = onWorker([image] { return SearchFileQueue::File::screenshot(image); });
    auto encoded = co_await encoding;
    if (!life)
        co_return;
    // The list may have changed during the encoding. A result that no longer belongs to the first
    // waiting image is dropped, and the flag below is still cleared so that later images get their
    // turn.
    if (isCurrentSession() && m_generation == generation && !m_pendingImages.empty() &&
        m_pendingImages.front().id == id) {
        // Removed even if the encoding failed; otherwise the same image would be tried again and
        // block those behind it.
        m_pendingImages.erase(m_pendingImages.begin());
        if (auto *file = std::get_if<SearchFileQueue::File>(&encoded)) {
            if (!m_files.append(std::move(*file)))
                showTransferLimitError();
        } else {
            showFileError(imageErrorText);
        }
        flushFiles();
    }
    m_imageTaskRunning = false;
    prepareNextImage();
}

void DesktopSearchPanel::flushFiles()
{
    // The first flag covers reading and encoding, the second the time from handing over to
    // confirmation. Together they keep a second transfer from starting.
    if (m_fileTaskRunning || m_fileInFlight)
        return;
    if (!isCurrentSession() || !m_readiness.ready() || !m_readiness.filesReady() || !isSearchPageShown() ||
        m_files.isEmpty())
        return;
    m_fileTaskRunning = true;
    detach(runFileTransfer(*m_files.first(), m_readiness.document(), m_generation), logger,
           "DesktopSearchPanel::sendFile");
}

QCoro::Task<void> DesktopSearchPanel::runFileTransfer(SearchFileQueue::File file, qint64 document,
                                                      std::optional<quint64> generation)
{
    const TaskLife life = m_panelTasks.life();
    QPointer<QWebEngineView> view = webView();
    // The file is read and encoded off the main thread.
    auto reading = onWorker([file, document] { return file.encodedJSON(document); });
    auto encoded = co_await reading;
    if (!life)
        co_return;
    // Cleared before the checks, because flushFiles() below would otherwise return at once.
    m_fileTaskRunning = false;
    // The record was encoded for one document number. If the page was replaced meanwhile, the file
    // stays first in the queue and is encoded again for the new document.
    if (!isCurrentSession() || m_generation != generation || m_readiness.document() != document ||
        !m_readiness.ready() || !m_readiness.filesReady() || !view || view != webView()) {
        flushFiles();
        co_return;
    }
    const QString *record = std::get_if<QString>(&encoded);
    if (!record) {
        // A file that cannot be read or encoded leaves the queue, so it does not hold up the next
        // one.
        m_files.removeFirst(file.id);
        showFileError(fileErrorText);
        flushFiles();
        co_return;
    }
    // Set before the script runs, since the page may confirm the file while the answer is still
    // awaited, and fileConsumed() ignores a file that is not in flight.
    m_fileInFlight = file.id;
    armFileTimeout();
    // A transfer finishing after the panel was hidden needs the page running.
    wakePage();
    // dispatchEvent runs the listeners before it returns, and they receive this same detail
    // object, so a mark they set on it is visible in the return statement.
    const QString script = QStringLiteral("(function () {\n"
                                          "  const detail = %1;\n"
                                          "  window.dispatchEvent(new CustomEvent('zelm:native-file-drop', {detail}));\n"
                                          "  return detail.__zelmConsumed === true;\n"
                                          "})()")
                               .arg(*record);
    QCoro::Task<std::optional<QVariant>> delivering = webview::evaluateInPage(m_page->page, script);
    const std::optional<QVariant> answer = co_await delivering;
    if (!life)
        co_return;
    // The file may have been confirmed or timed out during the wait, and another may be in flight
    // by now; this late answer must not disturb it.
    if (m_generation != generation || m_readiness.document() != document || m_fileInFlight != file.id)
        co_return;
    // A taken file stays in flight and in the queue until fileConsumed() or the timeout.
    const bool taken = answer && answer->metaType().id() == QMetaType::Bool && answer->toBool();
    if (!taken) {
        // Not taken: the file stays first and goes again once the page
        // says it can take files.
        m_fileInFlight.reset();
        m_fileTimeout.stop();
        m_readiness.apply(SearchPageReadiness::Event::fileRefused);
    }
}

void DesktopSearchPanel::fileConsumed(const QString &document, const QString &id)
{
    // The page must name both the current document and the file in flight, the id in upper case
    // without braces. With document 8 loaded, a late confirmation for "7" is ignored.
    if (!m_readiness.ready() || !m_readiness.filesReady() || document != QString::number(m_readiness.document()) ||
        !m_fileInFlight || id != m_fileInFlight->toString(QUuid::WithoutBraces).toUpper())
        return;
    m_files.removeFirst(*m_fileInFlight);
    m_fileInFlight.reset();
    m_fileTimeout.stop();
    // The next file is started before the page is offered its rest, so that waiting work is taken
    // into account.
    flushFiles();
    freezeWhenIdle();
}

void DesktopSearchPanel::armFileTimeout()
{
    // A page that took a file and never confirms it does not hold the queue
    // for ever: the file is sent again once the page is ready for files.
    m_fileTimeout.start(m_env.pendingTimeout, [this] {
        if (!m_fileInFlight)
            return;
        logger.info(QStringLiteral("file transfer not confirmed in time"));
        m_fileInFlight.reset();
        m_readiness.apply(SearchPageReadiness::Event::fileRefused);
    });
}

void DesktopSearchPanel::showFileError(const QString &message)
{
    // The alert hangs on the panel's window, so the panel is shown first; if that leaves no
    // window, there is no alert.
    show();
    if (m_window && m_env.showFileAlert)
        m_env.showFileAlert(m_window, message);
}

void DesktopSearchPanel::showTransferLimitError() { showFileError(transferLimitText); }

// --- Capture ------------------------------------------------------------------

void DesktopSearchPanel::performCapture(platform::CaptureMode mode)
{
    prewarm();
    if (!isCurrentSession()) {
        if (m_env.showMainWindow)
            m_env.showMainWindow();
        return;
    }
    // Checked before hiding, so the panel stays where it was when no capture can be made.
    if (!m_env.capture || !m_env.capture->isAvailable()) {
        if (m_env.capture)
            m_env.capture->openScreenRecordingSettings();
        return;
    }
    // The panel and the tray menu are closed first, and runCapture() then waits captureDelay
    // before it captures the screen.
    hide();
    if (m_env.closeTrayMenu)
        m_env.closeTrayMenu();
    detach(runCapture(mode, m_generation), logger, "DesktopSearchPanel::capture");
}

QCoro::Task<void> DesktopSearchPanel::runCapture(platform::CaptureMode mode, std::optional<quint64> generation)
{
    const TaskLife life = m_panelTasks.life();
    co_await sleep(m_scheduler, captureDelay, life.token());
    if (!life || !m_env.capture)
        co_return;
    QCoro::Task<platform::CaptureOutcome> capturing = m_env.capture->capture(mode);
    platform::CaptureOutcome outcome = co_await capturing;
    // A capture finished after the session changed is discarded, and the panel is not reopened for
    // it.
    if (!life || !isCurrentSession() || m_generation != generation)
        co_return;
    if (outcome.succeeded()) {
        // Each outcome brings the panel back: openFiles() shows it with the image, a cancelled
        // capture shows it without a message, and any other error shows it with an alert.
        openFiles(std::vector<QImage>{outcome.image}, {});
        co_return;
    }
    if (outcome.error == platform::CaptureError::cancelled) {
        show();
        co_return;
    }
    showFileError(platform::describe(outcome.error.value_or(platform::CaptureError::captureFailed)));
}

} // namespace zelm::searchpanel

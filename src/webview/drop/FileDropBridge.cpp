/*
 * Delivers dropped files to the page one at a time through a queue of jobs, each job being one
 * drop. Plain paths are queued at once; promised files are first written by their receivers into a
 * temporary folder, and the drop is queued when all have answered or the time limit passes. One
 * pump coroutine empties the queue, reads each file on a worker and runs a script for the file or
 * for an error. The folder travels with its job and is removed after the last read, or by the
 * destructor.
 */
#include "webview/drop/FileDropBridge.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/Worker.h"
#include "webview/drop/DroppedFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>
#include <atomic>

namespace zelm::webview {

namespace {
const Logger dropLogger("webview-drop");

void removeFolder(const QString &folder)
{
    // An empty path would make QDir mean the working directory, so it must never reach
    // removeRecursively.
    if (!folder.isEmpty())
        QDir(folder).removeRecursively(); // a failure leaves only an empty-ish temp folder
}
} // namespace

// The state of one promised drop, shared by its receivers' callbacks and the timeout, so it can
// outlive the bridge. Each receiver counted in pending leaves it once, when it answers; finished
// makes sure the drop is closed only once.
struct FileDropBridge::PromiseDrop {
    bool finished = false;
    int pending = 0;
    int lost = 0;
    QStringList received;
    QPointer<FileDropBridge> view;
    QString folder;
};

FileDropBridge::FileDropBridge(ScriptRunner runScript, Scheduler &scheduler, QObject *parent)
    : QObject(parent), m_runScript(std::move(runScript)), m_scheduler(scheduler), m_fileCountLimit(dropFileCountLimit),
      m_totalByteLimit(dropTotalByteLimit)
{
}

FileDropBridge::~FileDropBridge()
{
    // The page is going; what was written for it still goes away.
    if (m_current)
        removeFolder(m_current->folder);
    // The job being pumped has already left the queue, which is why m_current is handled
    // separately above.
    for (const Job &job : m_jobs)
        removeFolder(job.folder);
}

QString FileDropBridge::temporaryRoot() const
{
    return m_temporaryRoot.isEmpty() ? QDir::tempPath() : m_temporaryRoot;
}

void FileDropBridge::deliverFiles(const QStringList &paths)
{
    // The empty folder marks files the bridge did not create, so nothing is deleted after
    // delivery.
    enqueue(Job{paths, false, {}});
}

void FileDropBridge::dispatchDropError(const QString &reason)
{
    m_runScript(dropEventScript(QString::fromLatin1(nativeFileDropErrorEvent), {{QStringLiteral("reason"), reason}}));
}

void FileDropBridge::enqueue(Job job)
{
    m_jobs.push_back(std::move(job));
    // A running pump picks up the new job in its own loop. A second pump would overwrite m_current
    // and mix the two drops.
    if (m_pumping)
        return;
    m_pumping = true;
    detach(pump(m_guard.life()), dropLogger, "FileDropBridge::pump");
}

QCoro::Task<void> FileDropBridge::pump(TaskLife life)
{
    while (!m_jobs.empty()) {
        m_current = std::move(m_jobs.front());
        m_jobs.pop_front();
        const QStringList paths = m_current->paths;
        int delivered = 0;
        std::int64_t deliveredBytes = 0;
        for (const QString &path : paths) {
            // Only delivered files count towards the limits. Each file past them gets its own
            // error event, without being read.
            if (delivered >= m_fileCountLimit || deliveredBytes >= m_totalByteLimit) {
                dropLogger.notice(QStringLiteral("Dropped file over the drop's limits: %1").arg(maskedFileName(
                    QFileInfo(path).fileName())));
                dispatchDropError(QStringLiteral("too_large"));
                continue;
            }
            // The check above leaves at least one byte here. With 130,000,000 bytes of the default
            // total delivered, the next file may have 4,217,728 instead of the usual 15,728,640.
            const std::int64_t limit = std::min(dropFileSizeLimit, m_totalByteLimit - deliveredBytes);
            auto work = onWorker([path, limit] { return readDroppedFile(path, limit); });
            const DroppedFile file = co_await work;
            // The bridge may have been destroyed during the read, so no member may be touched
            // before this check. Its destructor has then removed the folder.
            if (!life)
                co_return;
            switch (file.outcome) {
            case DroppedFile::Outcome::Unstatable:
                dropLogger.error(QStringLiteral("Dropped file unstatable: %1").arg(file.maskedName));
                dispatchDropError(QStringLiteral("materialization_failed"));
                break;
            case DroppedFile::Outcome::TooLarge:
                dropLogger.notice(QStringLiteral("Dropped file too large for bridge: %1 bytes").arg(file.size));
                dispatchDropError(QStringLiteral("too_large"));
                break;
            case DroppedFile::Outcome::Unreadable:
                dropLogger.error(QStringLiteral("Dropped file unreadable: %1").arg(file.maskedName));
                dispatchDropError(QStringLiteral("materialization_failed"));
                break;
            case DroppedFile::Outcome::Ready:
                dropLogger.notice(QStringLiteral("Bridging dropped file (%1 bytes, %2)")
                                      .arg(file.size)
                                      .arg(file.mimeType.isEmpty() ? QStringLiteral("no mime") : file.mimeType));
                m_runScript(file.script);
                ++delivered;
                deliveredBytes += file.size;
                break;
            }
        }
        // Promised files that were lost are reported by one event after the drop's other events,
        // however many are missing.
        if (m_current->trailingError)
            dispatchDropError(QStringLiteral("materialization_failed"));
        // Every file of the drop has been read whole by now.
        removeFolder(m_current->folder);
        m_current.reset();
    }
    // Cleared before the signal, so a slot that queues a new drop starts a new pump.
    m_pumping = false;
    emit idle();
}

void FileDropBridge::materializePromisedFiles(const ReceiversFor &receiversFor)
{
    // The unique name gives each drop its own folder, so equal file names in two drops cannot
    // collide.
    const QString folder = temporaryRoot() + QLatin1Char('/') + QLatin1String(folderPrefix)
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Private to the user: dropped documents do not belong in a shared /tmp.
    if (!QDir().mkpath(folder)
        || !QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        removeFolder(folder);
        dropLogger.error(QStringLiteral("Drop destination dir failed: %1").arg(QStringLiteral("cannot create folder")));
        dispatchDropError(QStringLiteral("materialization_failed"));
        return;
    }

    auto drop = std::make_shared<PromiseDrop>();
    drop->view = this;
    drop->folder = folder;
    const platform::FilePromiseReceivers receivers = receiversFor ? receiversFor(folder) : platform::FilePromiseReceivers{};
    for (const auto &receiver : receivers) {
        if (!receiver)
            continue;
        ++drop->pending;
        // A receiver might call done and then throw, which calls done again. The first call wins,
        // so pending drops by one per receiver.
        auto answered = std::make_shared<std::atomic_bool>(false);
        platform::FilePromiseReceiver::Done done = [drop, answered](const QStringList &paths, const QString &error) {
            if (answered->exchange(true))
                return; // a receiver answers once
            // Answers can come from worker threads. Queueing them to the application object's
            // thread keeps the counts free of locks.
            QMetaObject::invokeMethod(QCoreApplication::instance(),
                                      guarded(dropLogger, "FileDropBridge::receiverAnswered",
                                              [drop, paths, error] { receiverAnswered(drop, paths, error); }),
                                      Qt::QueuedConnection);
        };
        workerPool().start([receiver, folder, done] {
            try {
                receiver->receivePromisedFile(folder, done);
            } catch (const std::exception &error) {
                done({}, QString::fromUtf8(error.what()));
            } catch (...) {
                done({}, QStringLiteral("receiver failed"));
            }
        });
    }
    // Without a usable receiver nobody would answer, so the drop ends here and the page gets an
    // error.
    if (drop->pending == 0) {
        finishPromiseDrop(drop);
        return;
    }
    // Not cancelled when the drop ends earlier: it then finds it finished.
    m_scheduler.schedule(materializationTimeout, [drop] {
        if (drop->finished)
            return;
        dropLogger.error(QStringLiteral("Promise materialization timed out after %1s")
                             .arg(std::chrono::duration<double>(materializationTimeout).count(), 0, 'f', 1));
        finishPromiseDrop(drop);
    });
}

void FileDropBridge::receiverAnswered(const std::shared_ptr<PromiseDrop> &drop, const QStringList &paths,
                                      const QString &error)
{
    // After a timeout the job is already queued, so a late answer must change nothing.
    if (drop->finished)
        return;
    --drop->pending;
    // An answer with neither an error nor a path also counts as lost.
    if (!error.isEmpty() || paths.isEmpty()) {
        ++drop->lost;
        dropLogger.error(QStringLiteral("Promise receiver failed: %1").arg(error.isEmpty() ? QStringLiteral("no file") : error));
    } else {
        drop->received.append(paths);
    }
    if (drop->pending == 0)
        finishPromiseDrop(drop);
}

void FileDropBridge::finishPromiseDrop(const std::shared_ptr<PromiseDrop> &drop)
{
    if (drop->finished)
        return;
    drop->finished = true;
    // Receivers still silent at the timeout count as missing. If one of three gave two files, one
    // failed and one never answered, missing is 2 and the log says 2 of 4.
    const int missing = drop->lost + drop->pending;
    if (!drop->received.isEmpty()) {
        if (missing >= 1)
            dropLogger.error(QStringLiteral("Promise materialization lost %1 of %2 file(s)")
                                 .arg(missing)
                                 .arg(missing + drop->received.size()));
    } else {
        dropLogger.error(QStringLiteral("Promise materialization yielded no files (lost=%1)").arg(missing));
    }
    // With the bridge gone no job will take over the folder, so it is removed here.
    if (!drop->view) {
        removeFolder(drop->folder);
        return;
    }
    // The folder goes once the queued delivery has read every file.
    drop->view->enqueue(Job{drop->received, missing >= 1 || drop->received.isEmpty(), drop->folder});
}

} // namespace zelm::webview

#include "moc_FileDropBridge.cpp"

#pragma once

#include "core/Clock.h"
#include "core/TaskGuard.h"
#include "platform/drag/DragPromiseSource.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace zelm::webview {

// Hands dropped files to the page as DOM events. Files are read and encoded
// on workers, one at a time in drop order, so one large drop never freezes
// the window nor holds more than one file in memory; promised files are
// written into a private temporary folder that is removed once read.
class FileDropBridge : public QObject {
    Q_OBJECT
public:
    // Evaluates a script in the page's main frame, not waiting for a result.
    using ScriptRunner = std::function<void(const QString &script)>;

    static constexpr Duration materializationTimeout = std::chrono::seconds(15);
    static constexpr const char *folderPrefix = "ZelmDropDestination-";

    explicit FileDropBridge(ScriptRunner runScript, Scheduler &scheduler = Scheduler::system(),
        QObject *parent = nullptr);
    ~FileDropBridge() override;

    // Each file on its own: a failing file never stops the others.
    void deliverFiles(const QStringList &paths);
    // The receivers of a promise drop, once its folder exists.
    using ReceiversFor = std::function<platform::FilePromiseReceivers(const QString &folder)>;

    // Makes a new temporary folder, asks every receiver `receiversFor` gives
    // for it to write there, then delivers what arrived within the timeout.
    void materializePromisedFiles(const ReceiversFor &receiversFor);
    void dispatchDropError(const QString &reason);

    // Where the drop folders go (the user's temporary directory by default).
    void setTemporaryRoot(const QString &root) { m_temporaryRoot = root; }
    QString temporaryRoot() const;

    // Per-drop limits (dropFileCountLimit and dropTotalByteLimit by default).
    void setDropLimits(int files, std::int64_t bytes)
    {
        m_fileCountLimit = files;
        m_totalByteLimit = bytes;
    }

    bool isIdle() const { return !m_pumping && m_jobs.empty(); }

signals:
    // Every queued delivery is done and its folders are removed.
    void idle();

private:
    struct Job {
        QStringList paths;
        bool trailingError = false;
        QString folder;
    };
    struct PromiseDrop;

    void enqueue(Job job);
    QCoro::Task<void> pump(TaskLife life);
    static void receiverAnswered(const std::shared_ptr<PromiseDrop> &drop, const QStringList &paths,
                                 const QString &error);
    static void finishPromiseDrop(const std::shared_ptr<PromiseDrop> &drop);

    ScriptRunner m_runScript;
    Scheduler &m_scheduler;
    QString m_temporaryRoot;
    std::deque<Job> m_jobs;
    std::optional<Job> m_current;
    bool m_pumping = false;
    int m_fileCountLimit;
    std::int64_t m_totalByteLimit;
    TaskGuard m_guard;
};

} // namespace zelm::webview

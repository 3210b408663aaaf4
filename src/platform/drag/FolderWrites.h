#pragma once

#include "core/Clock.h"
#include "platform/drag/PromiseAnswers.h"

#include <QObject>
#include <QHash>
#include <QString>

#include <memory>

class QSocketNotifier;

namespace zelm::platform {

// Another program writing files into a folder, watched from the main thread
// (inotify). The promise is kept with what the folder holds once it holds
// something, nothing in it is open for writing and nothing has changed for
// `quiet`; it is broken when the folder goes away or after `limit`.
class FolderWrites : public QObject {
    Q_OBJECT
public:
    struct Timing {
        Duration quiet;
        Duration limit;
    };

    // Watching starts here, before the writer is asked, so that no write is
    // missed. Null when the folder cannot be watched.
    static FolderWrites *watch(const QString &folder, Scheduler &scheduler, Timing timing, QObject *parent);
    ~FolderWrites() override;

    // The writer was asked. What the folder already holds, complete, keeps
    // the promise at once (a source that saves before it answers); otherwise
    // the writes are awaited as above. Deletes itself once it has answered.
    void keep(std::shared_ptr<AnsweredLater> promise);
    // The writer said it will not write: the promise is broken with `error`.
    void abandon(const QString &error) { finish({}, error); }

    // The folder's entries in name order, symbolic links left out.
    static QStringList entries(const QString &folder);

private:
    FolderWrites(int fd, QString folder, Scheduler &scheduler, Timing timing, QObject *parent);
    void readEvents();
    bool complete() const;
    void finish(const QStringList &paths, const QString &error);

    int m_fd;
    QString m_folder;
    Timing m_timing;
    QSocketNotifier *m_notifier;
    QHash<QString, int> m_open; // entries open now, how many times
    bool m_folderGone = false;
    std::shared_ptr<AnsweredLater> m_promise;
    ScopedTimer m_quiet;
    ScopedTimer m_limit;
};

} // namespace zelm::platform

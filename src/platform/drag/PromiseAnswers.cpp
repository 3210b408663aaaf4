/*
 * Provides the ready-made receivers that drag sources return: one answered later, one broken from
 * the start and one that writes bytes to a file. AnsweredLater lets answer and request come in
 * either order; whichever is second runs the callback.
 */
#include "platform/drag/PromiseAnswers.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace zelm::platform {

void AnsweredLater::answer(const QStringList &paths, const QString &error)
{
    Done done;
    {
        QMutexLocker lock(&m_mutex);
        if (m_answered)
            return;
        m_answered = true;
        m_paths = paths;
        m_error = error;
        done = std::move(m_done);
    }
    // Called after the lock is released, because the callback may call back into this object and
    // the mutex is not recursive.
    if (done)
        done(paths, error);
}

bool AnsweredLater::isAnswered() const
{
    QMutexLocker lock(&m_mutex);
    return m_answered;
}

void AnsweredLater::receivePromisedFile(const QString &, Done done)
{
    QMutexLocker lock(&m_mutex);
    if (!m_answered) {
        m_done = std::move(done);
        return;
    }
    const QStringList paths = m_paths;
    const QString error = m_error;
    lock.unlock();
    done(paths, error);
}

std::shared_ptr<FilePromiseReceiver> brokenPromise(const QString &error)
{
    auto promise = std::make_shared<AnsweredLater>();
    promise->answer({}, error);
    return promise;
}

void BytesPromise::receivePromisedFile(const QString &folder, Done done)
{
    const QString path = QDir(folder).filePath(m_name);
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves no
    // partial file under the final name.
    if (!file.open(QIODevice::WriteOnly) || file.write(m_bytes) != m_bytes.size() || !file.commit()) {
        done({}, QStringLiteral("cannot write the handed-over bytes"));
        return;
    }
    done({path}, {});
}

QString promisedFileName(const QString &suggested)
{
    // "a/b.txt" gives "b.txt", while "dir/" gives an empty name and so the fallback.
    QString name = suggested.section(QLatin1Char('/'), -1);
    name.remove(QChar(0));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("dropped file");
    return name;
}

} // namespace zelm::platform

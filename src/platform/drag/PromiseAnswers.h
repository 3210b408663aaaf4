#pragma once

#include "platform/drag/FilePromiseReceiver.h"

#include <QByteArray>
#include <QMutex>

#include <memory>

namespace zelm::platform {

// A promise kept by work that starts at the drop (on the main thread) and
// ends later; the drop's receiver takes the answer whenever it asks.
class AnsweredLater final : public FilePromiseReceiver {
public:
    // The first answer counts; later ones are ignored.
    void answer(const QStringList &paths, const QString &error);
    bool isAnswered() const;

    void receivePromisedFile(const QString &folder, Done done) override;

private:
    mutable QMutex m_mutex;
    bool m_answered = false;
    QStringList m_paths;
    QString m_error;
    Done m_done;
};

// A promise that cannot be kept: answers `error` at once.
std::shared_ptr<FilePromiseReceiver> brokenPromise(const QString &error);

// Bytes the drag's source handed over itself, written into the drop's
// folder as `name` (a bare file name).
class BytesPromise final : public FilePromiseReceiver {
public:
    BytesPromise(QString name, QByteArray bytes) : m_name(std::move(name)), m_bytes(std::move(bytes)) {}
    void receivePromisedFile(const QString &folder, Done done) override;

private:
    QString m_name;
    QByteArray m_bytes;
};

// The name a source suggests, as a bare file name: its last path component,
// or "dropped file" when that is empty, "." or "..".
QString promisedFileName(const QString &suggested);

} // namespace zelm::platform

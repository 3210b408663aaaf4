/*
 * Maps recording ids to audio paths under one root, which the constructor settles and tries to
 * create. filePath() is the gate that fileURL() and removeFiles() both go through, so an id it
 * refuses gives an empty URL and deletes nothing.
 */
#include "recording/store/RecordingFolder.h"

#include "recording/store/LocalRecording.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace zelm::recording {

RecordingFolder::RecordingFolder(const QString &root)
    : m_root(root.isEmpty() ? standardRoot() : QDir::cleanPath(root))
{
    QDir().mkpath(m_root);
}

QString RecordingFolder::standardRoot()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    return QDir::cleanPath(base + QStringLiteral("/zelm-assistant/Recordings"));
}

QString RecordingFolder::filePath(const QString &id) const
{
    if (!isPlainRecordingId(id))
        return {};
    return m_root + QLatin1Char('/') + id + QStringLiteral(".wav");
}

QUrl RecordingFolder::fileURL(const QString &id) const
{
    const QString path = filePath(id);
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

void RecordingFolder::removeFiles(const QString &id) const
{
    const QString wav = filePath(id);
    if (wav.isEmpty())
        return;
    QFile::remove(wav);
    // Cutting three characters keeps the dot: `a.wav` becomes `a.` and then `a.m4a`. Either file
    // may be absent; remove() then returns false, which is ignored.
    QFile::remove(wav.left(wav.size() - 3) + QStringLiteral("m4a"));
}

QFileInfoList RecordingFolder::wavFiles() const
{
    return QDir(m_root).entryInfoList({QStringLiteral("*.wav")}, QDir::Files | QDir::NoDotAndDotDot);
}

} // namespace zelm::recording

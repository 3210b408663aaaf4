#pragma once

#include <QFileInfoList>
#include <QString>
#include <QUrl>

namespace zelm::recording {

// The Recordings folder: where each recording's audio lives. A recording's
// file is always `<root>/<id>.wav`, derived from the id alone.
class RecordingFolder {
public:
    // An empty `root` means standardRoot(). The folder is created; a failure
    // shows later, when the recorder cannot create its file.
    explicit RecordingFolder(const QString &root);

    // $XDG_DATA_HOME/zelm-assistant/Recordings (the temporary folder as the
    // base when no data folder can be had).
    static QString standardRoot();

    const QString &root() const { return m_root; }
    // `<root>/<id>.wav`; empty for an id that is not plain.
    QString filePath(const QString &id) const;
    // filePath as a file URL; an empty URL for an id that is not plain.
    QUrl fileURL(const QString &id) const;
    // Deletes the recording's WAV and its encoded M4A beside it.
    void removeFiles(const QString &id) const;
    // The folder's "*.wav" files.
    QFileInfoList wavFiles() const;

private:
    QString m_root;
};

} // namespace zelm::recording

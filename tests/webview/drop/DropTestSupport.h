/*
 * File helpers for the drop tests: they create input files and list the drop destination folders
 * left under a root.
 */
#pragma once

#include "OffscreenPage.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace zelm::webview::test {

// Returns the path, or an empty string if the file cannot be opened.
inline QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    return path;
}

// A file of `size` bytes without writing them (sparse).
inline QString sizedFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        return {};
    return path;
}

inline QStringList dropFolders(const QString &root)
{
    // Yields bare folder names, not full paths.
    return QDir(root).entryList({QStringLiteral("ZelmDropDestination-*")}, QDir::Dirs | QDir::Hidden);
}

} // namespace zelm::webview::test

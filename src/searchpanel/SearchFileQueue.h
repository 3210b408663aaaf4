#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>
#include <vector>

namespace zelm::searchpanel {

// The files waiting to be handed to the search page, first in first out,
// bounded in count and bytes. A value; main thread.
class SearchFileQueue {
public:
    static constexpr qint64 maxFileBytes = 20 * 1024 * 1024;
    static constexpr qint64 maxQueuedBytes = 40 * 1024 * 1024;
    static constexpr int maxFiles = 20;
    static constexpr qint64 maxImagePixelBytes = qint64(128) * 1024 * 1024;

    enum class TransferError { tooLarge, unreadable };

    struct File {
        QUuid id;
        QString name;
        QString mimeType;
        // A local file read when sent, or bytes already here.
        std::variant<QString, QByteArray> source;
        qint64 reservedBytes = 0;

        // The transfer id: the UUID's upper-case hyphenated text.
        QString transferId() const;

        // A captured or pasted image as "Screenshot.png".
        static std::variant<File, TransferError> screenshot(const QImage &image);
        // A local file of `size` bytes on disk, named after the path.
        static File local(const QString &path, qint64 size);
        // The transfer record for the page (reads the file: off the main
        // thread). A file that grew after it was queued, or more than
        // `maxFileBytes`, is too large.
        std::variant<QString, TransferError> encodedJSON(qint64 document) const;
    };

    bool append(File file);
    void removeFirst(const QUuid &id);
    void removeAll();

    const std::vector<File> &files() const { return m_files; }
    bool isEmpty() const { return m_files.empty(); }
    int count() const { return int(m_files.size()); }
    qint64 reservedBytes() const { return m_reservedBytes; }
    const File *first() const { return m_files.empty() ? nullptr : &m_files.front(); }

    // The MIME type of a file name ("application/octet-stream" when unknown).
    static QString mimeTypeFor(const QString &fileName);

private:
    std::vector<File> m_files;
    qint64 m_reservedBytes = 0;
};

} // namespace zelm::searchpanel

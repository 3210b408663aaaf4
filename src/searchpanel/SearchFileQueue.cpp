/*
 * Holds files waiting to go to the search page and turns each into a JSON record. A screenshot is
 * encoded to PNG at once and kept in memory; a local file is kept as a path and read only in
 * encodedJSON. Each file carries a byte reservation, which append adds to a shared total and
 * removal takes off again.
 */
#include "searchpanel/SearchFileQueue.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>

namespace zelm::searchpanel {

// encodedJSON sends the id in this form: 36 characters, upper case, no braces.
QString SearchFileQueue::File::transferId() const { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::variant<SearchFileQueue::File, SearchFileQueue::TransferError>
SearchFileQueue::File::screenshot(const QImage &image)
{
    if (image.isNull())
        return TransferError::unreadable;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        return TransferError::unreadable;
    // The limit applies to the encoded PNG, not to the size of the raw pixels.
    if (png.size() > maxFileBytes)
        return TransferError::tooLarge;
    File file;
    file.id = QUuid::createUuid();
    file.name = QStringLiteral("Screenshot.png");
    file.mimeType = QStringLiteral("image/png");
    // Must be read before the move below, which takes the bytes out of png.
    file.reservedBytes = png.size();
    file.source = std::move(png);
    return file;
}

// Does not open the file. The size is the caller's word, and encodedJSON holds the file to it
// later.
SearchFileQueue::File SearchFileQueue::File::local(const QString &path, qint64 size)
{
    File file;
    file.id = QUuid::createUuid();
    file.name = QFileInfo(path).fileName();
    file.mimeType = mimeTypeFor(file.name);
    file.source = path;
    file.reservedBytes = size;
    return file;
}

std::variant<QString, SearchFileQueue::TransferError> SearchFileQueue::File::encodedJSON(qint64 document) const
{
    QByteArray bytes;
    if (const QString *path = std::get_if<QString>(&source)) {
        QFile file(*path);
        if (!file.open(QIODevice::ReadOnly))
            return TransferError::unreadable;
        // One byte past the reservation tells a file that grew.
        bytes = file.read(reservedBytes + 1);
        // With 100 bytes reserved and a file now 150 long, 101 are read and the file is refused. A
        // file that shrank still passes.
        if (bytes.size() > reservedBytes)
            return TransferError::tooLarge;
    } else {
        bytes = std::get<QByteArray>(source);
    }
    if (bytes.size() > maxFileBytes)
        return TransferError::tooLarge;
    // The size limits count raw bytes; Base64 makes 4 characters of every 3, so the record is
    // about a third larger.
    const QJsonObject record{
        {QStringLiteral("name"), name},
        {QStringLiteral("mimeType"), mimeType},
        {QStringLiteral("dataBase64"), QString::fromLatin1(bytes.toBase64())},
        {QStringLiteral("transferId"), transferId()},
        {QStringLiteral("transferDocument"), QString::number(document)},
    };
    return QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
}

bool SearchFileQueue::append(File file)
{
    // A negative size would lower the total and make room that does not exist. Reaching
    // maxQueuedBytes exactly is allowed.
    if (file.reservedBytes < 0 || count() >= maxFiles || m_reservedBytes + file.reservedBytes > maxQueuedBytes)
        return false;
    m_reservedBytes += file.reservedBytes;
    m_files.push_back(std::move(file));
    return true;
}

void SearchFileQueue::removeFirst(const QUuid &id)
{
    // Only the front file can be removed. With A and B queued, B's id does nothing, and A's id
    // sent twice removes A once.
    if (m_files.empty() || m_files.front().id != id)
        return;
    m_reservedBytes -= m_files.front().reservedBytes;
    m_files.erase(m_files.begin());
}

void SearchFileQueue::removeAll()
{
    m_files.clear();
    m_reservedBytes = 0;
}

QString SearchFileQueue::mimeTypeFor(const QString &fileName)
{
    const QMimeDatabase database;
    const QList<QMimeType> types = database.mimeTypesForFileName(fileName);
    // Judged by name alone. A name without a suffix, such as "Makefile", gets the generic type
    // even if the database knows it.
    if (types.isEmpty() || QFileInfo(fileName).suffix().isEmpty())
        return QStringLiteral("application/octet-stream");
    return types.first().name();
}

} // namespace zelm::searchpanel

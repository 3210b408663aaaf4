// The transfer queue's limits and records, on real files.
#include "searchpanel/SearchFileQueue.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelm::searchpanel {
namespace {

// Creates the file, or empties an existing one, and extends it with zero bytes to the given size.
// The file closes when the function returns, so callers see the full size on disk. EXPECT is used
// because gtest's ASSERT macros can't return from a function that yields a value.
QString writeFile(const QTemporaryDir &dir, const QString &name, qint64 size)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_TRUE(file.resize(size));
    return path;
}

TEST(SearchFileQueue, TwentyMebibytesPassAndOneByteMoreIsTooLarge)
{
    QTemporaryDir dir;
    const QString exact = writeFile(dir, QStringLiteral("exact.bin"), SearchFileQueue::maxFileBytes);
    // The argument is the document number; it comes back in the record as the text "4".
    const auto record = SearchFileQueue::File::local(exact, SearchFileQueue::maxFileBytes).encodedJSON(4);
    // Must stop the test on failure, since std::get on the wrong alternative throws.
    ASSERT_TRUE(std::holds_alternative<QString>(record));
    const QJsonObject object = QJsonDocument::fromJson(std::get<QString>(record).toUtf8()).object();
    // The content is decoded before measuring, because base64 text is about a third longer than
    // the bytes it carries.
    EXPECT_EQ(QByteArray::fromBase64(object.value("dataBase64").toString().toLatin1()).size(),
              SearchFileQueue::maxFileBytes);
    EXPECT_EQ(object.value("transferDocument").toString(), QStringLiteral("4"));
    EXPECT_EQ(object.value("mimeType").toString(), QStringLiteral("application/octet-stream"));

    const qint64 over = SearchFileQueue::maxFileBytes + 1;
    const QString big = writeFile(dir, QStringLiteral("big.bin"), over);
    const auto refused = SearchFileQueue::File::local(big, over).encodedJSON(4);
    ASSERT_TRUE(std::holds_alternative<SearchFileQueue::TransferError>(refused));
    EXPECT_EQ(std::get<SearchFileQueue::TransferError>(refused), SearchFileQueue::TransferError::tooLarge);
}

// The size given when the file was queued acts as its own ceiling: 11 bytes on disk against a
// declared 10 count as tooLarge, though both are far below maxFileBytes. A missing file gives
// unreadable instead, so the two causes stay distinct.
TEST(SearchFileQueue, AFileThatGrewOrVanishedIsNotSent)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("notes.txt"), 10);
    const SearchFileQueue::File file = SearchFileQueue::File::local(path, 10);
    EXPECT_EQ(file.mimeType, QStringLiteral("text/plain"));
    writeFile(dir, QStringLiteral("notes.txt"), 11);
    EXPECT_EQ(std::get<SearchFileQueue::TransferError>(file.encodedJSON(1)), SearchFileQueue::TransferError::tooLarge);
    QFile::remove(path);
    EXPECT_EQ(std::get<SearchFileQueue::TransferError>(file.encodedJSON(1)),
              SearchFileQueue::TransferError::unreadable);
}

TEST(SearchFileQueue, CountAndByteBudgetsRefuseTheNextFile)
{
    SearchFileQueue queue;
    // Zero-byte entries leave the byte budget untouched, so the refusal that follows can come only
    // from the count. The same path is accepted repeatedly.
    for (int i = 0; i < SearchFileQueue::maxFiles; ++i)
        ASSERT_TRUE(queue.append(SearchFileQueue::File::local(QStringLiteral("/x"), 0)));
    EXPECT_FALSE(queue.append(SearchFileQueue::File::local(QStringLiteral("/empty"), 0)));
    const QUuid first = queue.first()->id;
    // An id that doesn't belong to the first file removes nothing. The head goes only when its own
    // id is given.
    queue.removeFirst(QUuid::createUuid());
    EXPECT_EQ(queue.count(), SearchFileQueue::maxFiles);
    queue.removeFirst(first);
    EXPECT_EQ(queue.count(), SearchFileQueue::maxFiles - 1);

    // A separate queue keeps the count limit out of the way: two files of the maximum size fill
    // the byte budget exactly, and one further byte is refused.
    SearchFileQueue bytes;
    ASSERT_TRUE(bytes.append(SearchFileQueue::File::local(QStringLiteral("/a"), SearchFileQueue::maxFileBytes)));
    ASSERT_TRUE(bytes.append(SearchFileQueue::File::local(QStringLiteral("/b"), SearchFileQueue::maxFileBytes)));
    EXPECT_EQ(bytes.reservedBytes(), SearchFileQueue::maxQueuedBytes);
    EXPECT_FALSE(bytes.append(SearchFileQueue::File::local(QStringLiteral("/c"), 1)));
    // A negative size would fit the full budget by plain addition, so it has to be refused in its
    // own right.
    EXPECT_FALSE(bytes.append(SearchFileQueue::File::local(QStringLiteral("/d"), -1)));
    bytes.removeAll();
    // Emptying the queue also gives back the reserved bytes.
    EXPECT_EQ(bytes.reservedBytes(), 0);
    EXPECT_TRUE(bytes.isEmpty());
}

// PNG is lossless, so the decoded picture can be compared for exact size and colour.
TEST(SearchFileQueue, AnImageBecomesScreenshotPng)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    const auto made = SearchFileQueue::File::screenshot(image);
    ASSERT_TRUE(std::holds_alternative<SearchFileQueue::File>(made));
    const SearchFileQueue::File &file = std::get<SearchFileQueue::File>(made);
    EXPECT_EQ(file.name, QStringLiteral("Screenshot.png"));
    EXPECT_EQ(file.mimeType, QStringLiteral("image/png"));
    const QImage back = QImage::fromData(std::get<QByteArray>(file.source), "png");
    EXPECT_EQ(back.size(), QSize(40, 30));
    EXPECT_EQ(back.pixelColor(5, 5), QColor(10, 200, 30));
    // The id the page sees is the file's UUID in upper case without braces.
    EXPECT_EQ(file.transferId(), file.id.toString(QUuid::WithoutBraces).toUpper());
    // A null image has nothing to encode and yields an error instead of an empty file.
    EXPECT_TRUE(std::holds_alternative<SearchFileQueue::TransferError>(SearchFileQueue::File::screenshot(QImage())));
}

} // namespace
} // namespace zelm::searchpanel

// Reading files opened with the application: images by lower-cased
// extension, data with its MIME type, unreadable and oversized files refused.

#include "app/lifecycle/OpenedFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelm::app {
namespace {

// A single batch of nine URLs goes through OpenedFiles::read with a cap of 2048 bytes, and each
// must land in exactly one of three lists: one image, four data files and four refusals. The
// inputs are written to a temporary directory first, and write gives back the path, or an empty
// string when the file cannot be opened. The lists are then compared by position, so their order
// is part of what is tested.
QString write(const QTemporaryDir &dir, const QString &name, const QByteArray &data)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(data);
    return path;
}

TEST(OpenedFilesTest, ClassifiesReadsAndRefuses)
{
    QTemporaryDir dir;
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::blue);
    // The upper-case extension checks that case does not matter. Saving is asserted because it
    // depends on Qt's JPEG support being available.
    const QString jpeg = dir.filePath(QStringLiteral("photo.JPEG"));
    ASSERT_TRUE(image.save(jpeg, "JPEG"));
    const QString fakePng = write(dir, QStringLiteral("broken.png"), "not an image");
    const QString pdf = write(dir, QStringLiteral("paper.pdf"), "%PDF-1.4");
    // The content is plain text, yet application/octet-stream is expected below: an unknown
    // extension decides the type here, not the bytes.
    const QString unknown = write(dir, QStringLiteral("blob.zzqx"), "x");
    // One byte over the cap, while exact.txt sits right on it: 2049 is refused and 2048 is read,
    // so the limit is inclusive.
    const QString big = write(dir, QStringLiteral("big.txt"), QByteArray(2049, 'a'));
    const QString exact = write(dir, QStringLiteral("exact.txt"), QByteArray(2048, 'b'));

    const OpenedFiles opened = OpenedFiles::read(
        {QUrl::fromLocalFile(jpeg), QUrl::fromLocalFile(fakePng), QUrl::fromLocalFile(pdf),
         QUrl::fromLocalFile(unknown), QUrl::fromLocalFile(big), QUrl::fromLocalFile(exact),
         QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.txt"))), QUrl::fromLocalFile(dir.path()),
         QUrl(QStringLiteral("https://example.com/a.png"))},
        2048);

    // The size is asserted, not just expected, because the next lines index into the list.
    ASSERT_EQ(opened.images.size(), 1u);
    EXPECT_EQ(opened.images[0].image.size(), QSize(2, 2));
    EXPECT_FALSE(opened.images[0].id.isNull());

    struct Expected {
        QString name;
        QString mime;
    };
    const std::vector<Expected> expected = {
        {QStringLiteral("broken.png"), QStringLiteral("image/png")}, // not an image: read as data
        {QStringLiteral("paper.pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("blob.zzqx"), QStringLiteral("application/octet-stream")},
        {QStringLiteral("exact.txt"), QStringLiteral("text/plain")}, // at the cap; big.txt is over it
    };
    // Equal sizes keep the loop and the fixed indexes 0 and 3 below in range.
    ASSERT_EQ(opened.files.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name.toStdString());
        EXPECT_EQ(opened.files[i].fileName, expected[i].name);
        EXPECT_EQ(opened.files[i].mimeType, expected[i].mime);
        EXPECT_EQ(opened.files[i].url, QUrl::fromLocalFile(dir.filePath(expected[i].name)));
    }
    // The failed image keeps its original bytes, and exact.txt arrives whole, not cut at the cap.
    EXPECT_EQ(opened.files[0].data, QByteArray("not an image"));
    EXPECT_EQ(opened.files[3].data.size(), 2048);

    // What was left out, for the user to hear of: the address first (it is
    // no local file), then the files in their order.
    using Reason = quicklaunch::RefusedAttachment::Reason;
    // The address is refused although it ends in .png, and is listed under its last path
    // component. The directory exists but counts as unreadable; its name is generated, so it is
    // worked out at run time.
    const std::vector<std::pair<QString, Reason>> refused = {
        {QStringLiteral("a.png"), Reason::unreadable},
        {QStringLiteral("big.txt"), Reason::tooLarge},
        {QStringLiteral("gone.txt"), Reason::unreadable},
        {QFileInfo(dir.path()).fileName(), Reason::unreadable},
    };
    ASSERT_EQ(opened.refused.size(), refused.size());
    for (std::size_t i = 0; i < refused.size(); ++i) {
        EXPECT_EQ(opened.refused[i].fileName, refused[i].first);
        EXPECT_EQ(opened.refused[i].reason, refused[i].second) << refused[i].first.toStdString();
    }
}

} // namespace
} // namespace zelm::app

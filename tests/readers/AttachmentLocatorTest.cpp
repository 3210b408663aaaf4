/*
 * Looks up a message's attachments through the database reader, with real files in the test's home
 * folder, and checks which of them are handed over. A stored path is resolved and must lie in the
 * attachments folder; after that the file's existence, its type and its size decide between a path
 * and a skip reason. One test uses the default folder and another a configured one, and both
 * compare the results with their case table by position.
 */
#include "MessagesDatabaseTest.h"

#include "readers/messages/AttachmentLocator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace zelm;

namespace {

// Adds files on disk to the message database fixture, so that a row and the file it names can be
// made to agree or disagree.
class AttachmentsTest : public zelm::test::MessagesDatabaseTest {
protected:
    QString attachments() const { return home() + QStringLiteral("/Library/Messages/Attachments"); }

    // Creates the parent folders and a file of the given length without writing content, which
    // makes the 5 MiB cases cheap. It returns the canonical path because results carry resolved
    // paths; the file has to exist by then, since Qt gives an empty string for a missing one.
    QString writeFile(const QString &path, qint64 size)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(size));
        return QFileInfo(path).canonicalFilePath();
    }

    // A failed call is reported with its JSON and then treated as an empty list, so the test can
    // go on.
    std::vector<IMessageAttachmentContent> get(const std::string &id)
    {
        auto r = db().getAttachmentsSync(id);
        EXPECT_TRUE(r.success) << r.toJson();
        return r.data.value_or(std::vector<IMessageAttachmentContent>{});
    }
};


TEST_F(AttachmentsTest, MessageIdMustBeDecimal)
{
    auto &f = fixture();
    const auto chat = f.addChat("c");
    const auto m = f.addMessage(chat, {.text = "x", .date = 1, .hasAttachments = true});
    f.addAttachment(m, {.transferName = "a.bin"});
    // The id must be a whole decimal number that fits in 64 bits; the row of nines has 20 digits
    // and does not. The full JSON is compared, so the error text and code are fixed too.
    for (const char *bad : {"abc", "", "12a", "1.0", " 1", "+", "99999999999999999999", "1 OR 1=1"}) {
        const auto r = db().getAttachmentsSync(bad);
        EXPECT_EQ(r.toJson(), "{\"error\":\"Invalid message_id: must be a numeric ROWID\",\"errorCode\":"
                              "\"INVALID_PARAM\",\"success\":false}")
            << bad;
    }
    // A leading plus sign is accepted. Unknown and negative numbers are valid ids without a
    // matching message, so they give an empty list instead of an error.
    EXPECT_EQ(get("+" + str(m)).size(), 1u);
    EXPECT_EQ(get("999").size(), 0u);
    EXPECT_EQ(get("-1").size(), 0u);
}

TEST_F(AttachmentsTest, FilesAreCheckedAndConfinedToTheAttachmentsFolder)
{
    auto &f = fixture();
    const auto chat = f.addChat("c");
    const auto m = f.addMessage(chat, {.text = "x", .date = 1, .hasAttachments = true});

    const QString png = writeFile(attachments() + QStringLiteral("/ab/01/photo.png"), 2048);
    writeFile(attachments() + QStringLiteral("/ab/02/doc.pdf"), 10);
    // Exactly at the limit is still handed over; one byte more, as in the next file, is too large.
    writeFile(attachments() + QStringLiteral("/ab/03/exact.jpg"), AttachmentLocator::maxImageBytes);
    writeFile(attachments() + QStringLiteral("/ab/04/huge.heic"), AttachmentLocator::maxImageBytes + 1);
    // Over the limit too, but the limit concerns images: a video keeps its path and is marked
    // not_an_image.
    writeFile(attachments() + QStringLiteral("/ab/05/big.mov"), AttachmentLocator::maxImageBytes + 1);
    const QString secret = writeFile(home() + QStringLiteral("/.ssh/id_rsa"), 100);
    QDir().mkpath(attachments() + QStringLiteral("/ab/06"));
    // The link lies inside the folder while its target does not. The target decides, so it is
    // refused.
    QFile::link(secret, attachments() + QStringLiteral("/ab/06/link.png"));
    // A folder with a picture's name must count as file_not_found.
    QDir().mkpath(attachments() + QStringLiteral("/ab/07/folder.png"));

    struct Case {
        std::optional<std::string> filename;
        std::optional<std::string> mime;
        std::string expected; // JSON without "attachment_id" and "total_bytes"
    };
    const std::string realPng = png.toStdString();
    const std::string realJpg =
        QFileInfo(attachments() + QStringLiteral("/ab/03/exact.jpg")).canonicalFilePath().toStdString();
    const std::string realPdf =
        QFileInfo(attachments() + QStringLiteral("/ab/02/doc.pdf")).canonicalFilePath().toStdString();
    // The JSON writer puts a backslash before each slash, so expected paths need the same
    // treatment.
    auto escaped = [](std::string s) {
        std::string out;
        for (char c : s) {
            if (c == '/')
                out += '\\';
            out += c;
        }
        return out;
    };
    // The stored MIME type, in any letter case, decides is_image, not the suffix: photo.png is no
    // image when its type is image/tiff or NULL. Files that are not images still get their path. A
    // refused or missing file has neither path nor size, and a path that starts with neither "/"
    // nor "~" is refused as outside the folder.
    const Case cases[] = {
        {"~/Library/Messages/Attachments/ab/01/photo.png", "IMAGE/PNG",
         "\"file_path\":\"" + escaped(realPng) +
             "\",\"is_image\":true,\"mime_type\":\"IMAGE\\/PNG\",\"size_bytes\":2048"},
        {(home() + QStringLiteral("/Library/Messages/Attachments/ab/02/doc.pdf")).toStdString(), "application/pdf",
         "\"file_path\":\"" + escaped(realPdf) +
             "\",\"is_image\":false,\"mime_type\":\"application\\/"
             "pdf\",\"size_bytes\":10,\"skipped_reason\":\"not_an_image\""},
        {"~/Library/Messages/Attachments/ab/03/exact.jpg", "image/jpeg",
         "\"file_path\":\"" + escaped(realJpg) +
             "\",\"is_image\":true,\"mime_type\":\"image\\/jpeg\",\"size_bytes\":5242880"},
        {"~/Library/Messages/Attachments/ab/04/huge.heic", "image/heic",
         "\"is_image\":true,\"mime_type\":\"image\\/"
         "heic\",\"size_bytes\":5242881,\"skipped_reason\":\"file_too_large\""},
        {"~/Library/Messages/Attachments/ab/05/big.mov", "video/quicktime",
         "\"file_path\":\"" +
             escaped(QFileInfo(attachments() + QStringLiteral("/ab/05/big.mov")).canonicalFilePath().toStdString()) +
             "\",\"is_image\":false,\"mime_type\":\"video\\/"
             "quicktime\",\"size_bytes\":5242881,\"skipped_reason\":\"not_an_image\""},
        {"~/Library/Messages/Attachments/missing.png", "image/png",
         "\"is_image\":true,\"mime_type\":\"image\\/png\",\"skipped_reason\":\"file_not_found\""},
        {std::nullopt, "image/png",
         "\"is_image\":true,\"mime_type\":\"image\\/png\",\"skipped_reason\":\"file_not_found\""},
        {"~/Library/Messages/Attachments/ab/06/link.png", "image/png",
         "\"is_image\":true,\"mime_type\":\"image\\/png\",\"skipped_reason\":\"outside_attachments_folder\""},
        {"~/Library/Messages/Attachments/../../../.ssh/id_rsa", "image/png",
         "\"is_image\":true,\"mime_type\":\"image\\/png\",\"skipped_reason\":\"outside_attachments_folder\""},
        {secret.toStdString(), "image/png",
         "\"is_image\":true,\"mime_type\":\"image\\/png\",\"skipped_reason\":\"outside_attachments_folder\""},
        {"Library/Messages/Attachments/ab/01/photo.png", "image/png",
         "\"is_image\":true,\"mime_type\":\"image\\/png\",\"skipped_reason\":\"outside_attachments_folder\""},
        {"~/Library/Messages/Attachments/ab/07/folder.png", "image/png",
         "\"is_image\":true,\"mime_type\":\"image\\/png\",\"skipped_reason\":\"file_not_found\""},
        {"~/Library/Messages/Attachments/ab/01/photo.png", "image/tiff",
         "\"file_path\":\"" + escaped(realPng) +
             "\",\"is_image\":false,\"mime_type\":\"image\\/"
             "tiff\",\"size_bytes\":2048,\"skipped_reason\":\"not_an_image\""},
        {"~/Library/Messages/Attachments/ab/01/photo.png", std::nullopt,
         "\"file_path\":\"" + escaped(realPng) +
             "\",\"is_image\":false,\"size_bytes\":2048,\"skipped_reason\":\"not_an_image\""},
    };
    // The row ids are kept to build the expected JSON, because attachments must come back in the
    // order they were added. The stored total of 7 matches no file, which tells total_bytes, from
    // the database, apart from size_bytes, from the disk.
    std::vector<std::int64_t> rowIds;
    for (const auto &c : cases)
        rowIds.push_back(f.addAttachment(m, {.filename = c.filename, .mimeType = c.mime, .totalBytes = 7}));

    const auto got = get(str(m));
    // Has to stop the test on a mismatch, since the loop indexes cases and rowIds by position in
    // got.
    ASSERT_EQ(got.size(), std::size(cases));
    for (std::size_t i = 0; i < got.size(); ++i) {
        const std::string expected =
            "{\"attachment_id\":\"" + str(rowIds[i]) + "\"," + cases[i].expected + ",\"total_bytes\":7}";
        EXPECT_EQ(got[i].toJsonValue().toJson(), expected) << cases[i].filename.value_or("NULL");
    }
}

// The Messages folder copied or mounted elsewhere: the paths the Mac stored
// are looked up in the configured attachments folder, and only files inside
// it are handed over.
TEST_F(AttachmentsTest, TheConfiguredFolderConfinesFiles)
{
    const QString mounted = home() + QStringLiteral("/mnt/mac/Messages/Attachments");
    const QString photo = writeFile(mounted + QStringLiteral("/ab/01/photo.png"), 300);
    const QString direct = writeFile(mounted + QStringLiteral("/cd/02/direct.png"), 20);
    // Exists in the default folder but not in the configured one, so finding it would show that
    // the old folder is still searched.
    const QString atHome = writeFile(attachments() + QStringLiteral("/ab/01/home-only.png"), 10);
    const QString sibling = writeFile(home() + QStringLiteral("/mnt/mac/Messages/secret.png"), 10);
    // A link inside the configured folder to a file in the default one. Being in the default
    // folder does not help: the target is outside the configured folder.
    QFile::link(atHome, mounted + QStringLiteral("/ab/01/link.png"));

    struct Case {
        std::string stored;
        std::optional<QString> file; // handed over, else skipped for this reason
        const char *skipped;
    };
    // A path in the Mac's layout keeps the part after Attachments and is looked up under the
    // mount: /Users/ann/Library/Messages/Attachments/ab/01/photo.png becomes ab/01/photo.png
    // there, whoever the user is. A path already inside the mount is used as it is. The spelling
    // with "/../" is not mapped that way, so it is refused as outside instead of being reported as
    // not found.
    const Case cases[] = {
        {"~/Library/Messages/Attachments/ab/01/photo.png", photo, nullptr},
        {"/Users/ann/Library/Messages/Attachments/ab/01/photo.png", photo, nullptr},
        {direct.toStdString(), direct, nullptr},
        {"~/Library/Messages/Attachments/ab/01/home-only.png", std::nullopt, "file_not_found"},
        {atHome.toStdString(), std::nullopt, "file_not_found"}, // the Mac's layout points into the mount
        {(home() + QStringLiteral("/Library/Messages/../Messages/Attachments/ab/01/home-only.png")).toStdString(),
         std::nullopt, "outside_attachments_folder"},
        {"~/Library/Messages/Attachments/ab/01/link.png", std::nullopt, "outside_attachments_folder"},
        {"~/Library/Messages/Attachments/../secret.png", std::nullopt, "outside_attachments_folder"},
        {sibling.toStdString(), std::nullopt, "outside_attachments_folder"},
    };
    auto &f = fixture();
    const auto chat = f.addChat("c");
    const auto m = f.addMessage(chat, {.text = "x", .date = 1, .hasAttachments = true});
    for (const auto &c : cases)
        f.addAttachment(m, {.filename = c.stored, .mimeType = "image/png"});

    // Changes one field in a copy of the current locations, so the others stay as they were. It
    // has to be set before the lookup below.
    ReaderLocations moved = locations();
    moved.messagesAttachments = mounted;
    db().setLocations(moved);
    const auto got = get(str(m));
    ASSERT_EQ(got.size(), std::size(cases));
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(cases[i].stored);
        // A case expects either a file or a reason, never both, so each branch also checks that
        // the other value is absent.
        if (cases[i].file) {
            EXPECT_EQ(got[i].filePath, cases[i].file->toStdString());
            // These rows store no byte total, so the size is compared with the file on disk.
            EXPECT_EQ(got[i].sizeBytes, QFileInfo(*cases[i].file).size());
            EXPECT_EQ(got[i].skippedReason, std::nullopt);
        } else {
            EXPECT_EQ(got[i].filePath, std::nullopt);
            EXPECT_EQ(got[i].skippedReason, cases[i].skipped);
        }
    }
}

} // namespace

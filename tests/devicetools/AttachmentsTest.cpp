#include "DeviceToolFixture.h"

#include "devicetools/HeicConversion.h"
#include "devicetools/HeifLibrary.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include <algorithm>


using namespace zelm;
using namespace zelm::devicetools;
using namespace zelm::devicetools::testing;
using zelm::test::appleDate;
using zelm::test::MessagesFixture;

namespace {

// A 64 x 48 HEVC-coded HEIF picture made with libheif's encoder (`file`
// calls it "HEIF Image HEVC Main or Main Still Picture Profile").
QByteArray heicFixture()
{
    QFile f(QStringLiteral(ZELM_TEST_DATA_DIR "/gradient-64x48.heic"));
    // A missing data file gives an empty array, so callers assert on that first and don't mistake
    // it for a failed conversion.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class AttachmentsTest : public DeviceToolFixture {
protected:
    struct File {
        std::string name;
        std::optional<std::string> mime;
        QByteArray bytes;
        // False leaves a database row whose file does not exist.
        bool onDisk = true;
        // When not set, buildMessage uses name instead.
        std::optional<std::string> transferName{};
    };

    // One message carrying `files`; answers its id.
    std::string buildMessage(const std::vector<File> &files)
    {
        messages = std::make_unique<MessagesFixture>(home.path());
        auto &f = *messages;
        const auto ada = f.addHandle("+15551234567");
        const auto chat = f.addChat("+15551234567");
        f.addParticipant(chat, ada);
        const auto message = f.addMessage(chat, {.text = "pictures", .handle = ada,
                                                 .date = appleDate("2024-05-01T10:00:00Z"),
                                                 .hasAttachments = !files.empty(), .guid = "G1"});
        QDir().mkpath(home.path() + QStringLiteral("/Library/Messages/Attachments/a"));
        for (const File &file : files) {
            // The database holds the path with a tilde, while the bytes are written below
            // home.path(), so the reader finds them only if it expands the tilde to the test's
            // home folder.
            f.addAttachment(message, {.filename = "~/Library/Messages/Attachments/a/" + file.name,
                                      .transferName = file.transferName ? file.transferName : file.name,
                                      .mimeType = file.mime,
                                      .totalBytes = file.bytes.size()});
            if (file.onDisk) {
                QFile out(home.path() + QStringLiteral("/Library/Messages/Attachments/a/") +
                          QString::fromStdString(file.name));
                // An ASSERT can't be used here, since it returns without a value and this function
                // returns a string.
                EXPECT_TRUE(out.open(QIODevice::WriteOnly));
                out.write(file.bytes);
            }
        }
        return std::to_string(message);
    }

    // Runs the tool for `messageId` and answers the submitted entries.
    AnyCodable::Array run(const std::string &messageId)
    {
        // Made on the first run only, so a test can put its own service with other dependencies in
        // place and later runs will use it.
        if (!service) {
            makeService();
            startAndRegister();
        }
        AnyCodable::Object input;
        input.emplace("message_id", messageId);
        // The count gives each request its own id, such as req-0 and then req-1, and tells when
        // the new submission has arrived.
        const auto before = standIn.submissions.size();
        standIn.queue("req-" + std::to_string(before), "get_imessage_attachments", input, "device-1", "session-9");
        EXPECT_TRUE(waitFor([&] { return standIn.submissions.size() == before + 1; }));
        // EXPECT does not leave the function; without this return, back() would read an older
        // submission or an empty list.
        if (standIn.submissions.size() != before + 1)
            return {};
        const auto &s = standIn.submissions.back();
        EXPECT_TRUE(s.success);
        // Callers assert the number of entries, so this empty answer shows up there as a failure.
        if (!s.result || !s.result->find("data") || !s.result->find("data")->array())
            return {};
        EXPECT_EQ(s.result->object()->size(), 2u); // "success" and "data" only
        return *s.result->find("data")->array();
    }

    // A missing key and a value that is not a string both give "<absent>", so a comparison fails
    // with readable text instead of following a null pointer.
    static std::string str(const AnyCodable &entry, const char *key)
    {
        const AnyCodable *v = entry.find(key);
        return v && v->string() ? *v->string() : std::string("<absent>");
    }

    // Searches the messages and metadata values of the application log and the text of the system
    // log; metadata keys are not looked at.
    bool logsMention(const QString &text)
    {
        for (const auto &r : appLogs) {
            if (r.message.contains(text))
                return true;
            for (const auto &v : r.metadata)
                if (v.contains(text))
                    return true;
        }
        for (const auto &r : systemLogs)
            if (r.second.contains(text))
                return true;
        return false;
    }

    // Kept as a member because buildMessage hands back only the message id, while the database is
    // read later, during run.
    std::unique_ptr<MessagesFixture> messages;
};

QByteArray pngBytes()
{
    // A small plain picture encoded in memory, so tests can compare an upload with it byte by
    // byte.
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}


TEST_F(AttachmentsTest, ImagesAreUploadedAndRewrittenToTheirFileStoreAddress)
{
    const QByteArray png = pngBytes();
    // One attachment for each outcome: an image to upload, a file that is not an image, and an
    // image whose file is missing.
    const std::string id = buildMessage({{"pic.png", "image/png", png},
                                         {"notes.pdf", "application/pdf", "%PDF"},
                                         {"gone.jpg", "image/jpeg", "x", false}});
    const auto entries = run(id);
    ASSERT_EQ(entries.size(), 3u);

    EXPECT_EQ(str(entries[0], "vfs_uri"), "vfs:///file/vfs-1");
    EXPECT_EQ(str(entries[0], "file_name"), "pic.png");
    EXPECT_EQ(str(entries[0], "mime_type"), "image/png");
    EXPECT_FALSE(entries[0].find("file_path"));
    // The size and the path describe the local file, so both go once the entry points to the
    // uploaded one.
    EXPECT_FALSE(entries[0].find("size_bytes"));
    EXPECT_TRUE(entries[0].find("attachment_id"));

    // Not an image: only the path goes.
    EXPECT_FALSE(entries[1].find("file_path"));
    EXPECT_FALSE(entries[1].find("vfs_uri"));
    // Missing on disk: skipped by the reader, never uploaded.
    EXPECT_EQ(str(entries[2], "skipped_reason"), "file_not_found");
    EXPECT_FALSE(entries[2].find("vfs_uri"));

    ASSERT_EQ(standIn.uploads.size(), 1u);
    EXPECT_EQ(standIn.uploads[0].contentType, "image/png");
    // A PNG goes up byte for byte, with no re-encoding.
    EXPECT_EQ(standIn.uploads[0].body, png);
    ASSERT_EQ(standIn.registrations.size(), 1u);
    // The JSON is compared as text: its keys are in alphabetical order and the slash in the type
    // is escaped. The session id is the one run queued, and the size is that of the uploaded
    // bytes.
    EXPECT_EQ(standIn.registrations[0].toJson(),
              R"({"fileName":"pic.png","mimeType":"image\/png","sessionId":"session-9","sizeBytes":)" +
                  std::to_string(png.size()) + R"(,"storageId":"storage-1"})");
    // No local path left the device.
    EXPECT_EQ(standIn.submissions.back().result->toJson().find(home.path().toStdString()), std::string::npos);
}

// The file is opened again for the upload: swapped for a link between the
// listing and the upload (the file itself, or a folder on its way), it is
// not followed out of the attachments folder and nothing is sent.
TEST_F(AttachmentsTest, AFileSwappedForALinkAfterTheListingIsNotUploaded)
{
    const QByteArray png = pngBytes();
    const std::string id = buildMessage({{"pic.png", "image/png", png}});
    const QString attachments = home.path() + QStringLiteral("/Library/Messages/Attachments");
    const QString listed = attachments + QStringLiteral("/a/pic.png");
    // What the link leads to: another picture, outside the folder.
    const QString outside = home.path() + QStringLiteral("/private");
    ASSERT_TRUE(QDir().mkpath(outside));
    QImage secretImage(4, 4, QImage::Format_RGB32);
    secretImage.fill(Qt::red);
    // It has the same name as the listed file, so when the folder becomes a link, a/pic.png still
    // leads to a real picture. The refusal then can't come from a missing file.
    ASSERT_TRUE(secretImage.save(outside + QStringLiteral("/pic.png"), "PNG"));

    struct Case {
        const char *name;
        std::function<void()> swap;
        bool uploaded;
    };
    // The first case changes nothing and must upload, which shows that the other two are stopped
    // by the swap and not by the setup.
    const Case cases[] = {
        {"left alone", [] {}, true},
        {"the file becomes a link",
         [&] {
             QFile::remove(listed);
             QFile::link(outside + QStringLiteral("/pic.png"), listed);
         },
         false},
        {"its folder becomes a link",
         [&] {
             QDir(attachments + QStringLiteral("/a")).removeRecursively();
             QFile::link(outside, attachments + QStringLiteral("/a"));
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the file in its place.
        QFile::remove(attachments + QStringLiteral("/a"));
        QDir(attachments + QStringLiteral("/a")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(attachments + QStringLiteral("/a")));
        QFile out(listed);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(png);
        // Closing flushes the bytes, so the reader finds the complete file.
        out.close();
        readers->afterMessagesTool = c.swap;
        // The log check below must find a record of this case, not of an earlier one.
        appLogs.clear();
        const auto uploads = standIn.uploads.size();
        const auto entries = run(id);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_FALSE(entries[0].find("file_path"));
        EXPECT_EQ(entries[0].find("vfs_uri") != nullptr, c.uploaded);
        ASSERT_EQ(standIn.uploads.size(), uploads + (c.uploaded ? 1 : 0));
        if (c.uploaded) {
            EXPECT_EQ(standIn.uploads.back().body, png);
            continue;
        }
        const bool logged = std::any_of(appLogs.begin(), appLogs.end(), [](const AppLogRecord &r) {
            return r.message == QStringLiteral("Failed to upload attachment to VFS: "
                                               "The file is no longer in the attachments folder.");
        });
        EXPECT_TRUE(logged);
        // The log may report the failure but not where the link led.
        EXPECT_FALSE(logsMention(outside));
    }
}

TEST_F(AttachmentsTest, HeicIsConvertedToJpegBeforeTheUpload)
{
    const QByteArray heic = heicFixture();
    ASSERT_FALSE(heic.isEmpty());
    // The first type is in capitals and the second file has no extension, so recognition has to
    // ignore case and go by the type. Only a HEIC extension is replaced: IMG_1.HEIC becomes
    // IMG_1.jpg, while "other" keeps its name.
    const std::string id = buildMessage({{"IMG_1.HEIC", "IMAGE/HEIC", heic}, {"other", "image/heif", heic}});
    const auto entries = run(id);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(str(entries[0], "file_name"), "IMG_1.jpg");
    EXPECT_EQ(str(entries[0], "mime_type"), "image/jpeg");
    EXPECT_FALSE(entries[0].find("size_bytes"));
    EXPECT_EQ(str(entries[1], "file_name"), "other");
    EXPECT_EQ(str(entries[1], "mime_type"), "image/jpeg");

    ASSERT_EQ(standIn.uploads.size(), 2u);
    EXPECT_EQ(standIn.uploads[0].contentType, "image/jpeg");
    // Decoding the upload shows that it really is a JPEG and that the picture kept its 64 x 48
    // size.
    const QImage decoded = QImage::fromData(standIn.uploads[0].body, "JPEG");
    EXPECT_EQ(decoded.size(), QSize(64, 48));
    // The registered size must be that of the converted JPEG, not of the HEIC file on disk.
    EXPECT_EQ(standIn.registrations[0].find("sizeBytes")->number(), double(standIn.uploads[0].body.size()));
}

TEST_F(AttachmentsTest, AnUndecodableHeicGoesUpUnconvertedWithItsOwnType)
{
    // Shows first that the converter itself gives up on these bytes, so the unchanged upload below
    // is the fallback at work.
    EXPECT_FALSE(heicToJpeg("not a picture"));
    const std::string id = buildMessage({{"broken.heic", "image/heic", "not a picture"}});
    const auto entries = run(id);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(str(entries[0], "file_name"), "broken.heic");
    EXPECT_EQ(str(entries[0], "mime_type"), "image/heic");
    ASSERT_EQ(standIn.uploads.size(), 1u);
    EXPECT_EQ(standIn.uploads[0].body, "not a picture");
}

// libheif is opened on the first conversion. When it can't be, a picture it
// would decode fails to convert, as an undecodable one does, and nothing
// crashes; the process's own libheif still converts it.
TEST(HeicConversionTest, WithoutLibheifAPictureIsNotConverted)
{
    const QByteArray heic = heicFixture();
    ASSERT_FALSE(heic.isEmpty());
    // Two ways to fail: the first name can't be opened at all, while the second is the C maths
    // library, which can load but has none of libheif's functions.
    for (const char *soname : {"libheif.so.0-missing", "libm.so.6"}) {
        HeifLibrary missing{QByteArray(soname)};
        EXPECT_FALSE(heicToJpeg(heic, missing)) << soname;
    }
    HeifLibrary ofHeaders;
    EXPECT_TRUE(heicToJpeg(heic, ofHeaders));
    // Uses the default library, which the failed objects above must not have affected.
    EXPECT_TRUE(heicToJpeg(heic));
}

TEST_F(AttachmentsTest, RefusedUploadsKeepTheEntryWithoutItsPathAndNeverLogThePath)
{
    const QByteArray png = pngBytes();
    const std::string id = buildMessage({{"pic.png", "image/png", png}});
    struct Case {
        const char *name;
        std::function<void()> arrange;
        QString error;
    };
    const std::vector<Case> cases = {
        {"plain http elsewhere", [&] { standIn.uploadUrl = QStringLiteral("http://192.0.2.10/upload"); },
         QStringLiteral("Invalid upload URL")},
        {"not an address", [&] { standIn.uploadUrl = QStringLiteral("::nonsense"); },
         QStringLiteral("Invalid upload URL")},
        {"status 201", [&] {
             // Drops the bad address of the previous case, so this one and those after it fail for
             // their own reasons.
             standIn.uploadUrl.clear();
             // 201 is a success code in HTTP and the body even has a storage id, yet the upload
             // counts as failed.
             standIn.uploadReply = standin::StandInHttpReply::json(201, R"({"storageId":"s"})");
         },
         QStringLiteral("Upload failed")},
        {"redirect elsewhere", [&] {
             standIn.uploadReply = {307, {{"Location", "http://192.0.2.10/steal"}}, {}, false};
         },
         QStringLiteral("Upload failed")},
        {"numeric storageId", [&] {
             // The id is present but is a number, and only a string is accepted.
             standIn.uploadReply = standin::StandInHttpReply::json(200, R"({"storageId":7})");
         },
         QStringLiteral("Missing storageId in upload response")},
        {"over the size cap", [&] {
             // A good reply is put back, so the size cap is the only reason left to fail.
             standIn.uploadReply = standin::StandInHttpReply::json(200, R"({"storageId":"s"})");
             service->stop();
             service.reset();
             auto deps = dependencies();
             // One byte below the size of the picture, so it is just over the limit.
             deps.maxAttachmentBytes = png.size() - 1;
             // run finds a service already in place and uses this one with the lower cap.
             service = std::make_unique<DeviceToolService>(deps);
             startAndRegister();
         },
         QStringLiteral("Attachment too large to upload")},
    };
    makeService();
    startAndRegister();
    for (const Case &c : cases) {
        c.arrange();
        const auto uploads = standIn.uploads.size();
        const auto entries = run(id);
        ASSERT_EQ(entries.size(), 1u) << c.name;
        EXPECT_FALSE(entries[0].find("file_path")) << c.name;
        EXPECT_FALSE(entries[0].find("vfs_uri")) << c.name;
        EXPECT_EQ(str(entries[0], "file_name"), "pic.png") << c.name;
        // Unlike after a successful upload, the size stays in the entry.
        EXPECT_TRUE(entries[0].find("size_bytes")) << c.name;
        const AppLogRecord *failure = nullptr;
        // The log is not cleared between cases, so the loop goes on to the last match, which
        // belongs to the current case.
        for (const auto &r : appLogs)
            if (r.message.startsWith(QStringLiteral("Failed to upload attachment")))
                failure = &r;
        ASSERT_TRUE(failure) << c.name;
        const auto &log = *failure;
        EXPECT_EQ(log.message, QStringLiteral("Failed to upload attachment to VFS: ") + c.error) << c.name;
        EXPECT_EQ(log.metadata.value(QStringLiteral("attachmentId")), QStringLiteral("1")) << c.name;
        if (c.error == QStringLiteral("Invalid upload URL") || c.error.startsWith(QStringLiteral("Attachment too"))) {
            EXPECT_EQ(standIn.uploads.size(), uploads) << c.name;
        }
    }
    // No case yields a usable storage id, so the registration step must never be reached.
    EXPECT_TRUE(standIn.registrations.empty());
    EXPECT_FALSE(logsMention(QStringLiteral("/Library/Messages/Attachments")));
    EXPECT_FALSE(logsMention(QStringLiteral("secret-upload-token")));
}

TEST_F(AttachmentsTest, AReaderFailureGoesTheGenericWayWithItsCode)
{
    buildMessage({});
    const auto before = standIn.submissions.size();
    makeService();
    startAndRegister();
    AnyCodable::Object input;
    // The id can't be read as a number, so the request fails as a whole instead of giving an entry
    // with a reason.
    input.emplace("message_id", "not-a-number");
    standIn.queue("req-bad", "get_imessage_attachments", input);
    ASSERT_TRUE(waitFor([&] { return standIn.submissions.size() == before + 1; }));
    const auto &s = standIn.submissions.back();
    EXPECT_FALSE(s.success);
    // The failed submission still carries a result, which is where the error code is found.
    ASSERT_TRUE(s.result);
    EXPECT_TRUE(s.result->find("errorCode"));
    EXPECT_EQ(readers->messagesRuns, 2);
}

} // namespace

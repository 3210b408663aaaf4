// The stored form of the recording queue: what is written, what is read
// back, and that one bad element never costs the others.
#include "recording/store/LocalRecording.h"
#include "recording/store/RecordingQueueCodec.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace zelm;
using namespace zelm::recording;
using Status = LocalRecording::UploadStatus;

namespace {

// A record with its required fields and a sample rate filled in. The optional texts stay absent,
// and retryCount and isPartial keep their defaults of 0 and false.
LocalRecording sample(const QString &id, Status status)
{
    LocalRecording r;
    r.id = id;
    r.fileURL = QStringLiteral("file:///home/u/.local/share/zelm-assistant/Recordings/%1.wav").arg(id);
    r.sampleRate = 48000;
    r.durationMs = 1234.5;
    r.createdAt = fromReferenceDateSeconds(800'000'000.123456);
    r.uploadStatus = status;
    return r;
}

TEST(RecordingQueueCodec, WritesDeclaredKeysAndLeavesOutAbsentOptionals)
{
    LocalRecording r = sample(QStringLiteral("A-1"), Status::Pending);
    // Times are stored as seconds since the start of 2001, which is 978307200 seconds after the
    // Unix epoch; ten seconds later is therefore written as 10.
    r.createdAt = WallTime(std::chrono::seconds(978'307'200 + 10)); // 2001-01-01 00:00:10 UTC
    r.durationMs = 1000;
    // Comparing the full text pins down the key order, the escaped slashes and whole numbers
    // without a decimal point. It also shows that an absent optional is left out and not written
    // as null.
    EXPECT_EQ(RecordingQueueCodec::encodeRecord(r).toStdString(),
              R"({"id":"A-1","fileURL":"file:\/\/\/home\/u\/.local\/share\/zelm-assistant\/Recordings\/A-1.wav",)"
              R"("sampleRate":48000,"durationMs":1000,"createdAt":10,"uploadStatus":"pending","retryCount":0,)"
              R"("isPartial":false})");

    r.errorMessage = QStringLiteral("Upload was interrupted");
    r.isPartial = true;
    r.partialReason = QStringLiteral("Recovered after unexpected shutdown");
    r.transcription = QStringLiteral("hello \"world\"");
    r.uploadedRecordingId = QStringLiteral("rec_9");
    const std::string full = RecordingQueueCodec::encodeRecord(r).toStdString();
    // The text searched for runs up to the closing brace, so no key may follow. The member
    // uploadedRecordingId is stored under another name; changing that key would lose the id in
    // queues already on disk, since unknown keys are skipped.
    EXPECT_NE(full.find(R"("errorMessage":"Upload was interrupted","retryCount":0,"isPartial":true,)"
                        R"("partialReason":"Recovered after unexpected shutdown",)"
                        R"("transcription":"hello \"world\"","zuzerovRecordingId":"rec_9"})"),
              std::string::npos)
        << full;
}

TEST(RecordingQueueCodec, RoundTripsSeveralRecordsInOrder)
{
    QList<LocalRecording> queue;
    const Status statuses[] = {Status::Recording, Status::Pending, Status::Uploading, Status::Failed};
    for (int i = 0; i < 4; ++i) {
        LocalRecording r = sample(QStringLiteral("ID-%1").arg(i), statuses[i]);
        // Each record is an hour and a quarter second older than the one before. Quarters of a
        // second are exact in a double, so the times can be compared for equality.
        r.createdAt = fromReferenceDateSeconds(800'000'000.5 - i * 3600.25);
        r.retryCount = i;
        // For i = 3 the product is 0.30000000000000004, a value that a writer with shortened
        // numbers would change.
        r.durationMs = 0.1 * i;
        // Only the odd records get a transcription, so present and absent optionals are mixed in
        // one queue. The umlaut takes the text beyond ASCII.
        if (i % 2)
            r.transcription = QStringLiteral("säge %1").arg(i);
        if (i == 3) {
            r.errorMessage = QStringLiteral("Please sign in to upload your recording.");
            r.uploadedRecordingId = QStringLiteral("svc-3");
            r.isPartial = true;
        }
        queue.push_back(r);
    }
    const RecordingQueueContents back = RecordingQueueCodec::decode(RecordingQueueCodec::encode(queue));
    EXPECT_FALSE(back.wholeValueUnreadable);
    EXPECT_TRUE(back.unreadable.isEmpty());
    EXPECT_EQ(back.recordings, queue);
}

TEST(RecordingQueueCodec, ReadsDefaultsNullsAndUnknownKeys)
{
    // sampleRate and isPartial are missing and must get defaults, while null reads like an absent
    // key. The retry count 2.0 is accepted because it is a whole number; 1.5 is refused in the
    // test below.
    const QByteArray stored = R"([{"id":"B","fileURL":"/tmp/x.wav","durationMs":5,"createdAt":-1.5,
        "uploadStatus":"failed","errorMessage":null,"transcription":null,"extra":{"k":[1,2]},"retryCount":2.0}])";
    const auto back = RecordingQueueCodec::decode(stored);
    ASSERT_EQ(back.recordings.size(), 1);
    const LocalRecording &r = back.recordings[0];
    EXPECT_EQ(r.sampleRate, 44100);
    EXPECT_EQ(r.retryCount, 2);
    EXPECT_FALSE(r.isPartial);
    EXPECT_FALSE(r.errorMessage);
    EXPECT_FALSE(r.transcription);
    EXPECT_EQ(r.fileURL, "/tmp/x.wav");
    // A negative time lies before 2001: -1.5 s is 1500 ms before the reference date.
    EXPECT_EQ(r.createdAt, WallTime(std::chrono::milliseconds(978'307'200'000 - 1500)));
}

TEST(RecordingQueueCodec, KeepsUnreadableElementsAndTheOthers)
{
    const QByteArray good = RecordingQueueCodec::encodeRecord(sample(QStringLiteral("GOOD-1"), Status::Pending));
    const QByteArray good2 = RecordingQueueCodec::encodeRecord(sample(QStringLiteral("GOOD-2"), Status::Failed));
    struct Case {
        const char *name;
        QByteArray element;
        const char *problem;
    };
    // Each element is wrong in one respect only, and its problem text has to name that cause, so
    // that a log line tells what to look for.
    const Case cases[] = {
        {"unknown status", R"({"id":"C","fileURL":"f","durationMs":1,"createdAt":1,"uploadStatus":"done"})",
         "unknown value \"done\""},
        {"missing required key", R"({"fileURL":"f","durationMs":1,"createdAt":1,"uploadStatus":"pending"})",
         "missing key \"id\""},
        {"wrong type", R"({"id":"C","fileURL":"f","durationMs":"1","createdAt":1,"uploadStatus":"pending"})",
         "\"durationMs\" is string"},
        {"path in the id", R"({"id":"../../x","fileURL":"f","durationMs":1,"createdAt":1,"uploadStatus":"pending"})",
         "not a plain recording identifier"},
        {"retry count with a fraction",
         R"({"id":"C","fileURL":"f","durationMs":1,"createdAt":1,"uploadStatus":"pending","retryCount":1.5})",
         "\"retryCount\""},
        {"not an object", "17", "expected an object"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The bad element stands between two good ones: a reader that gave up there would lose
        // GOOD-2. It is also why the problem has to speak of element 1, counted from 0.
        const QByteArray stored = "[" + good + "," + c.element + "," + good2 + "]";
        const auto back = RecordingQueueCodec::decode(stored);
        EXPECT_FALSE(back.wholeValueUnreadable);
        ASSERT_EQ(back.recordings.size(), 2);
        EXPECT_EQ(back.recordings[0].id, "GOOD-1");
        EXPECT_EQ(back.recordings[1].id, "GOOD-2");
        ASSERT_EQ(back.unreadable.size(), 1);
        ASSERT_EQ(back.problems.size(), 1);
        EXPECT_TRUE(back.problems[0].startsWith("element 1: ")) << back.problems[0].toStdString();
        EXPECT_TRUE(back.problems[0].contains(QString::fromUtf8(c.problem))) << back.problems[0].toStdString();

        // Written back, the bad element is still there and still the same.
        const auto again = RecordingQueueCodec::decode(RecordingQueueCodec::encode(back.recordings, back.unreadable));
        EXPECT_EQ(again.recordings, back.recordings);
        EXPECT_EQ(again.unreadable, back.unreadable);
    }
}

TEST(RecordingQueueCodec, AValueThatIsNoArrayIsUnreadableAsAWhole)
{
    // Valid JSON that is an object, an array that breaks off, and bytes that are not UTF-8. None
    // yields single elements to keep, so the flag is set and there is one problem for the whole
    // value.
    for (const QByteArray &stored : {QByteArray("{\"id\":1}"), QByteArray("[{\"id\":"), QByteArray("\xff\xfe")}) {
        SCOPED_TRACE(stored.toStdString());
        const auto back = RecordingQueueCodec::decode(stored);
        EXPECT_TRUE(back.wholeValueUnreadable);
        EXPECT_TRUE(back.recordings.isEmpty());
        EXPECT_EQ(back.problems.size(), 1);
    }
}

TEST(RecordingQueueCodec, PlainIdentifiersOnly)
{
    EXPECT_TRUE(isPlainRecordingId(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF")));
    EXPECT_TRUE(isPlainRecordingId(QStringLiteral("abc_123")));
    // The id names a file, so separators, dots, spaces and letters outside ASCII are refused. With
    // no dot allowed, neither ".." nor an extension can get in.
    for (const char *bad : {"", "..", "a/b", "a\\b", "x.wav", "a b", "é", "/etc/passwd"})
        EXPECT_FALSE(isPlainRecordingId(QString::fromUtf8(bad))) << bad;
    // Length is limited as well: 129 otherwise valid characters are too many.
    EXPECT_FALSE(isPlainRecordingId(QString(129, QLatin1Char('a'))));
}

} // namespace

// The store over its own files: the persisted queue across launches, launch
// recovery of recordings cut short, orphan adoption, file locations and
// the queries the app reads.
#include "StoreFixture.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace zelm;
using namespace zelm::recording;
using namespace zelm::recording::test;

namespace {

class StoreTest : public StoreFixture {};

TEST_F(StoreTest, QueueSurvivesARestartNewestFirst)
{
    auto &s = start();
    for (const char *id : {"A", "B", "C"}) {
        writeWav(QString::fromLatin1(id));
        ASSERT_TRUE(s.beginRecording(QString::fromLatin1(id), s.newRecordingURL(QString::fromLatin1(id)), 48000));
        // The clock moves on a second between recordings, which gives newest first a clear
        // meaning: with C discarded, B comes before A.
        scheduler.advance(std::chrono::seconds(1));
    }
    s.finalizeRecording(QStringLiteral("B"), 2500, QStringLiteral("hello"));
    s.finalizeRecording(QStringLiteral("A"), 100, std::nullopt);
    // This one failure is what raises A's retry count from 0 to the 1 that is checked after the
    // restart.
    s.markFailed(QStringLiteral("A"), QStringLiteral("Please sign in to upload your recording."));
    s.discardRecording(QStringLiteral("C"));
    const QList<LocalRecording> before = s.recordings();
    ASSERT_EQ(before.size(), 2);
    EXPECT_EQ(before[0].id, "B");
    EXPECT_EQ(before[1].id, "A");
    EXPECT_FALSE(QFileInfo::exists(wav(QStringLiteral("C"))));

    auto &again = restart();
    // Compares whole records and their order, so a field lost on the way to disk fails here even
    // if no line below names it.
    EXPECT_EQ(again.recordings(), before);
    EXPECT_EQ(again.recordings()[0].transcription, "hello");
    EXPECT_EQ(again.recordings()[1].retryCount, 1);
    EXPECT_EQ(again.recordings()[0].fileURL, QUrl::fromLocalFile(wav(QStringLiteral("B"))).toString());
}

TEST_F(StoreTest, AnUnreadableRecordCostsNothingElse)
{
    writeWav(QStringLiteral("GOOD"));
    writeWav(QStringLiteral("OTHER"));
    const QByteArray bad = R"({"id":"LOST","fileURL":"x","durationMs":1,"createdAt":1,"uploadStatus":"done"})";
    // "done" is no status the codec knows, so this element cannot be read. It is stored behind the
    // two records, which makes it element 2 in the logged message, counted from 0.
    storeQueue({record(QStringLiteral("GOOD"), Status::Pending), record(QStringLiteral("OTHER"), Status::Failed)},
               {bad});

    ::testing::internal::CaptureStdout();
    auto &s = start();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[LocalRecordingStore] failed to decode persisted recordings: element 2: "),
              std::string::npos)
        << out;
    ASSERT_EQ(s.recordings().size(), 2);
    EXPECT_EQ(s.unreadableRecords().size(), 1);

    // A write keeps the unreadable element as it was stored.
    s.discardRecording(QStringLiteral("OTHER"));
    // Reads the stored bytes rather than asking the store, because the point is what the write
    // left on disk: GOOD, the raw element, and no OTHER.
    const auto stored = RecordingQueueCodec::decode(*storedQueue());
    ASSERT_EQ(stored.recordings.size(), 1);
    EXPECT_EQ(stored.recordings[0].id, "GOOD");
    ASSERT_EQ(stored.unreadable.size(), 1);
    EXPECT_TRUE(stored.unreadable[0].contains("\"uploadStatus\":\"done\""));
}

TEST_F(StoreTest, AnUnreadableQueueIsSetAsideNotOverwritten)
{
    {
        // The inner scope ends this object before the store starts on the same file.
        UserDefaults d(defaultsPath());
        ASSERT_TRUE(d.set(QString::fromLatin1(LocalRecordingStore::defaultsKey), DefaultsValue(QByteArray("{oops"))));
    }
    auto &s = start();
    EXPECT_TRUE(s.recordings().isEmpty());
    EXPECT_EQ(storedQueue(), QByteArray("{oops")) << "left as it is until the next write";

    writeWav(QStringLiteral("NEW"));
    // The first write is the moment of danger: the new queue takes the place of the old bytes, so
    // these must have been copied to their own key, or nobody could look at them again.
    s.beginRecording(QStringLiteral("NEW"), {}, 16000);
    // A separate object on the same path, so that the check does not lean on what the store holds
    // in memory.
    UserDefaults d(defaultsPath());
    EXPECT_EQ(d.dataValue(QString::fromLatin1(LocalRecordingStore::unreadableDefaultsKey)), QByteArray("{oops"));
    EXPECT_EQ(RecordingQueueCodec::decode(*storedQueue()).recordings.size(), 1);
}

TEST_F(StoreTest, AQueueThatCannotBeStoredIsReportedAndKeptInMemory)
{
    // The defaults file's folder is a plain file: every write fails, even as root.
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("blocker")), "x"));
    defaultsOverride = dir.filePath(QStringLiteral("blocker/defaults.json"));
    auto &s = start();
    writeWav(QStringLiteral("A"));
    // The call still succeeds although nothing reaches the disk: the user can go on recording, and
    // the failed write shows up as exactly one reported error.
    EXPECT_TRUE(s.beginRecording(QStringLiteral("A"), {}, 16000));
    EXPECT_EQ(s.recordings().size(), 1);
    const auto errors = reporter.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].tags.value("subsystem"), "recording");
    EXPECT_EQ(errors[0].extras.value("phase").toString(), "persist");
}

// A recording cut short by a crash: a real WAV truncated mid-data with the
// sizes an open writer leaves. The next launch repairs the header (ffprobe
// then reads what is on disk) and keeps the recording as partial.
TEST_F(StoreTest, LaunchRecoveryRepairsARecordingCutShort)
{
    QDir().mkpath(root());
    QByteArray bytes = crashedWav(16000, tone(16000, 2.0));
    // Leaves 32000 + 1001 = 33001 bytes of sound behind the 44-byte header. The odd count means
    // that the last sample has lost one of its two bytes.
    bytes.truncate(44 + 16000 * 2 + 1001); // 1 s and a half sample more
    ASSERT_TRUE(writeFile(wav(QStringLiteral("CUT")), bytes));
    writeWav(QStringLiteral("TINY"));
    // Only the header is left, with no sound to rescue. Recovery drops this entry and deletes its
    // file, which is the one counted as dropped.
    QFile::resize(wav(QStringLiteral("TINY")), 44);
    writeWav(QStringLiteral("UP"));
    LocalRecording up = record(QStringLiteral("UP"), Status::Uploading);
    // Stored with one retry already used, to show below that an interruption does not add another.
    up.retryCount = 1;
    // GONE's file was deleted while the app was closed: pruned, not counted.
    storeQueue({record(QStringLiteral("CUT"), Status::Recording), record(QStringLiteral("TINY"), Status::Recording), up,
                record(QStringLiteral("GONE"), Status::Recording)});

    ::testing::internal::CaptureStdout();
    auto &s = start();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // One of each: CUT is recovered, UP is the interrupted upload and TINY is dropped.
    EXPECT_NE(out.find("[LocalRecordingStore] recovered=1 interruptedUploads=1 dropped=1\n"), std::string::npos)
        << out;

    ASSERT_EQ(s.recordings().size(), 2);
    const LocalRecording cut = *s.recording(QStringLiteral("CUT"));
    EXPECT_EQ(cut.uploadStatus, Status::Pending);
    EXPECT_TRUE(cut.isPartial);
    EXPECT_EQ(cut.partialReason, "Recovered after unexpected shutdown");
    // A second of 16-bit mono at 16000 Hz takes 32000 bytes, so 33001 bytes last 1031.28125 ms.
    // The duration is worked out from the bytes on disk and includes the stray one.
    EXPECT_DOUBLE_EQ(cut.durationMs, (16000.0 * 2 + 1001) / 32000 * 1000);
    EXPECT_FALSE(cut.transcription);
    const QByteArray repaired = readFile(wav(QStringLiteral("CUT")));
    // The size at offset 4 counts what follows the first 8 bytes, and the one at offset 40 counts
    // the sound behind the header. For a file of 33045 bytes they are 33037 and 33001.
    EXPECT_EQ(le32(repaired, 4), std::uint32_t(bytes.size() - 8));
    EXPECT_EQ(le32(repaired, 40), std::uint32_t(bytes.size() - 44));
    // ffprobe may not be installed; the header checks above do not depend on it.
    if (haveTool("ffprobe")) {
        auto probed = probe(wav(QStringLiteral("CUT")));
        ASSERT_TRUE(probed);
        // A reader sees whole samples only: 33001 / 2 gives 16500, and the odd byte is left over.
        EXPECT_EQ(probed->samples, 16000 + 500);
    }

    const LocalRecording interrupted = *s.recording(QStringLiteral("UP"));
    EXPECT_EQ(interrupted.uploadStatus, Status::Failed);
    EXPECT_EQ(interrupted.errorMessage, "Upload was interrupted");
    // Still the stored 1. If an interruption counted as a retry, closing the app during uploads
    // would use up the automatic attempts.
    EXPECT_EQ(interrupted.retryCount, 1);

    EXPECT_FALSE(s.recording(QStringLiteral("TINY")));
    EXPECT_FALSE(QFileInfo::exists(wav(QStringLiteral("TINY"))));
    EXPECT_FALSE(s.recording(QStringLiteral("GONE")));

    std::vector<telemetry::Breadcrumb> recoveries;
    // Other breadcrumbs may have been left too, so they are filtered by message. Recovery has to
    // leave a single one, with the same counts as the log line.
    for (const auto &c : reporter.breadcrumbs()) {
        if (c.message == "Recovered interrupted mac recordings")
            recoveries.push_back(c);
    }
    ASSERT_EQ(recoveries.size(), 1u);
    EXPECT_EQ(recoveries[0].data.value("recovered").toInt(), 1);
    EXPECT_EQ(recoveries[0].data.value("interruptedUploads").toInt(), 1);
    EXPECT_EQ(recoveries[0].data.value("dropped").toInt(), 1);

    // Persisted: the next launch finds nothing more to do.
    const QList<LocalRecording> after = s.recordings();
    ::testing::internal::CaptureStdout();
    auto &again = restart();
    EXPECT_EQ(::testing::internal::GetCapturedStdout().find("recovered="), std::string::npos);
    EXPECT_EQ(again.recordings(), after);
    EXPECT_TRUE(uploader.attempts.empty()) << "start-up uploads nothing";
}

TEST_F(StoreTest, DurationFollowsTheSampleRate)
{
    struct Case {
        double sampleRate;
        double durationMs;
    };
    // The WAV header says 48000 Hz in each case, yet the rate in the record decides. 96000 bytes
    // are 48000 samples, so 1000 ms at 48000 Hz; a rate of 0 or below gives 0 instead of a
    // division by zero or a negative duration.
    const Case cases[] = {{48000, 1000}, {0, 0}, {-1, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sampleRate);
        QDir().mkpath(root());
        // File and entry are written anew for each case, because recovery in the round before has
        // changed them.
        ASSERT_TRUE(writeFile(wav(QStringLiteral("R")), crashedWav(48000, QByteArray(96000, '\1'))));
        storeQueue({record(QStringLiteral("R"), Status::Recording, c.sampleRate)});
        auto &s = start();
        EXPECT_DOUBLE_EQ(s.recording(QStringLiteral("R"))->durationMs, c.durationMs);
    }
}

TEST_F(StoreTest, AdoptsWavFilesThatHaveNoRecord)
{
    QDir().mkpath(root());
    // Lost from the queue while recording at 22050 Hz: sizes still 0.
    ASSERT_TRUE(writeFile(wav(QStringLiteral("ORPHAN")), crashedWav(22050, QByteArray(22050, '\2'))));
    writeWav(QStringLiteral("KNOWN"));
    writeWav(QStringLiteral("RAW"));
    // Three files that must be left alone: one too short to hold a WAV header, one with sound but
    // with spaces in its name, which makes it no plain identifier, and one that is no WAV at all.
    ASSERT_TRUE(writeFile(wav(QStringLiteral("EMPTY")), QByteArray(20, '\0')));
    ASSERT_TRUE(writeFile(root() + QStringLiteral("/not an id.wav"), crashedWav(16000, QByteArray(100, '\3'))));
    ASSERT_TRUE(writeFile(root() + QStringLiteral("/NOTES.txt"), QByteArray("x")));
    // RAW has an unreadable record: it is not adopted a second time.
    storeQueue({record(QStringLiteral("KNOWN"), Status::Pending)},
               {R"({"id":"RAW","uploadStatus":"finished"})"});

    ::testing::internal::CaptureStdout();
    auto &s = start();
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("[LocalRecordingStore] adopted=1"), std::string::npos);

    ASSERT_EQ(s.recordings().size(), 2);
    EXPECT_EQ(s.recordings()[0].id, "KNOWN");
    const LocalRecording orphan = s.recordings()[1];
    EXPECT_EQ(orphan.id, "ORPHAN");
    EXPECT_EQ(orphan.uploadStatus, Status::Pending);
    EXPECT_TRUE(orphan.isPartial);
    // With no record to ask, the rate has to come from the file's header. The 22050 bytes of sound
    // are 11025 samples, which is half a second at that rate.
    EXPECT_EQ(orphan.sampleRate, 22050);
    EXPECT_DOUBLE_EQ(orphan.durationMs, 500);
    // Adoption repairs the header as well: the data size was 0 and now covers the 22050 bytes
    // present.
    EXPECT_EQ(le32(readFile(wav(QStringLiteral("ORPHAN"))), 40), 22050u);
    EXPECT_TRUE(QFileInfo::exists(wav(QStringLiteral("EMPTY")))) << "nothing to rescue, but nothing deleted";
    EXPECT_TRUE(QFileInfo::exists(root() + QStringLiteral("/not an id.wav")));
    EXPECT_FALSE(LocalRecordingStore::isAutoRetriable(orphan)) << "only the user uploads an adopted file";

    // Adopted once: persisted like any record.
    auto &again = restart();
    // Still two: ORPHAN now has a record and is not adopted again, and the unreadable RAW has
    // survived the write that adoption caused.
    EXPECT_EQ(again.recordings().size(), 2);
    EXPECT_EQ(again.unreadableRecords().size(), 1);
}

TEST_F(StoreTest, FileLocationsComeFromTheFolderAndTheId)
{
    // The stored fileURL points elsewhere: the store never follows it.
    QDir().mkpath(dir.filePath(QStringLiteral("elsewhere")));
    const QString outside = dir.filePath(QStringLiteral("elsewhere/VICTIM.wav"));
    ASSERT_TRUE(writeFile(outside, QByteArray("keep me")));
    writeWav(QStringLiteral("REC"));
    LocalRecording r = record(QStringLiteral("REC"), Status::Pending);
    r.fileURL = QUrl::fromLocalFile(outside).toString();
    storeQueue({r});

    auto &s = start();
    ASSERT_TRUE(s.recording(QStringLiteral("REC")));
    EXPECT_EQ(s.resolveFileURL(*s.recording(QStringLiteral("REC"))).toLocalFile(), wav(QStringLiteral("REC")));
    // Deleting is where a followed fileURL would do harm: the file outside would be gone and the
    // recording's own WAV would stay behind.
    s.discardRecording(QStringLiteral("REC"));
    EXPECT_EQ(readFile(outside), "keep me");
    EXPECT_FALSE(QFileInfo::exists(wav(QStringLiteral("REC"))));

    // An id becomes part of a file name, so one that climbs out of the folder, contains a
    // separator or is empty is refused both when a recording begins and when its location is asked
    // for.
    for (const char *bad : {"../x", "a/b", "..", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(s.beginRecording(QString::fromLatin1(bad), {}, 16000));
        EXPECT_TRUE(s.newRecordingURL(QString::fromLatin1(bad)).isEmpty());
    }
    EXPECT_TRUE(s.recordings().isEmpty());

    // A different location handed in is not stored either.
    writeWav(QStringLiteral("NEW"));
    // The call succeeds, but the URL passed in has no effect on the entry: its location is again
    // built from the id.
    ASSERT_TRUE(s.beginRecording(QStringLiteral("NEW"), QUrl::fromLocalFile(outside), 16000));
    EXPECT_EQ(s.recording(QStringLiteral("NEW"))->fileURL, s.newRecordingURL(QStringLiteral("NEW")).toString());
    EXPECT_FALSE(s.beginRecording(QStringLiteral("NEW"), {}, 16000)) << "an id is queued once";
}

TEST_F(StoreTest, RemovingAnEntryDeletesItsWavAndM4a)
{
    auto &s = start();
    for (const char *id : {"X", "Y", "Z"}) {
        writeWav(QString::fromLatin1(id));
        // The store has not made this file. It is placed by hand next to the WAV, so that removal
        // has both to clear away.
        ASSERT_TRUE(writeFile(root() + QStringLiteral("/%1.m4a").arg(QLatin1String(id)), "aac"));
        s.beginRecording(QString::fromLatin1(id), {}, 16000);
    }
    s.cancelRecording(QStringLiteral("X"));
    s.markUploaded(QStringLiteral("Y"));
    // An id that is not in the queue is ignored; Z and its files have to come through untouched.
    s.discardRecording(QStringLiteral("UNKNOWN"));
    for (const char *id : {"X", "Y"}) {
        EXPECT_FALSE(QFileInfo::exists(wav(QString::fromLatin1(id))));
        EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/%1.m4a").arg(QLatin1String(id))));
    }
    EXPECT_TRUE(QFileInfo::exists(root() + QStringLiteral("/Z.m4a")));
    EXPECT_EQ(s.recordings().size(), 1);
}

TEST_F(StoreTest, QueriesForTheAppAndQuitting)
{
    auto &s = start();
    writeWav(QStringLiteral("ONLY"));
    s.beginRecording(QStringLiteral("ONLY"), {}, 16000);
    EXPECT_FALSE(s.hasRecoverableRecordings()) << "a recording in progress is not recoverable";
    s.finalizeRecording(QStringLiteral("ONLY"), 10, std::nullopt);
    EXPECT_TRUE(s.hasRecoverableRecordings());
    s.discardRecording(QStringLiteral("ONLY"));

    struct Entry {
        const char *id;
        Status status;
        bool partial;
        std::int64_t retries;
    };
    // Only PEND counts as in flight. PEND3 is kept out by its retry count, PART by being partial
    // and FAIL by its status.
    const Entry entries[] = {
        {"PEND", Status::Pending, false, 2},
        {"PEND3", Status::Pending, false, 3},
        {"PART", Status::Pending, true, 0},
        {"FAIL", Status::Failed, false, 0},
    };
    QList<LocalRecording> queue;
    for (const auto &e : entries) {
        writeWav(QString::fromLatin1(e.id));
        LocalRecording r = record(QString::fromLatin1(e.id), e.status);
        r.isPartial = e.partial;
        r.retryCount = e.retries;
        queue.push_back(r);
    }
    storeQueue(queue);
    auto &again = restart();
    EXPECT_TRUE(again.hasRecoverableRecordings());
    EXPECT_EQ(again.inFlightUploadCount(), 1) << "PEND only";

    for (const char *id : {"REC", "UP"}) {
        writeWav(QString::fromLatin1(id));
        again.beginRecording(QString::fromLatin1(id), {}, 16000);
    }
    // UP is now uploading while REC is still being recorded. Both join PEND as in-flight work,
    // which makes 3, and UP, begun last, is listed first.
    again.markUploading(QStringLiteral("UP"));
    QStringList inFlight;
    for (const auto &r : again.inFlightUploads())
        inFlight.push_back(r.id);
    EXPECT_EQ(inFlight, (QStringList{"UP", "REC", "PEND"}));
    EXPECT_EQ(again.inFlightUploadCount(), 3);
    EXPECT_TRUE(again.hasInFlightUploadWork());
}

// The periodic retry (every five minutes) runs only while a recording waits
// for it: with nothing to retry it would wake an idle app for nothing.
TEST_F(StoreTest, ThePeriodicRetryRunsOnlyWhileARecordingWaitsForIt)
{
    // Runs what is already due, so that the baseline holds only work that exists without a store.
    // The counts below are compared with it and not with 0.
    scheduler.runDue();
    const std::size_t quiet = scheduler.pendingCount();
    auto &s = start();
    settle();
    EXPECT_EQ(scheduler.pendingCount(), quiet) << "an empty queue keeps no timer";

    writeWav(QStringLiteral("NOW"));
    s.beginRecording(QStringLiteral("NOW"), {}, 16000);
    EXPECT_EQ(scheduler.pendingCount(), quiet) << "a recording in progress needs no retry";
    s.markUploading(QStringLiteral("NOW"));
    // Exactly one more: the store keeps a single timer for the queue.
    EXPECT_EQ(scheduler.pendingCount(), quiet + 1) << "an upload may get stuck";
    s.discardRecording(QStringLiteral("NOW"));
    EXPECT_EQ(scheduler.pendingCount(), quiet) << "the last one gone, the timer goes";

    struct Case {
        const char *id;
        Status status;
        bool partial;
        std::int64_t retries;
        bool wanted;
    };
    // The limit is inclusive: a failed upload with exactly maxAutoRetryCount retries still gets
    // another, and one above it does not. A partial recording is left to the user, whatever its
    // count.
    const Case cases[] = {
        {"PEND", Status::Pending, false, 0, true},
        {"FAIL", Status::Failed, false, LocalRecordingStore::maxAutoRetryCount, true},
        {"SPENT", Status::Failed, false, LocalRecordingStore::maxAutoRetryCount + 1, false},
        {"PART", Status::Pending, true, 0, false},
        {"REC", Status::Recording, false, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        writeWav(QString::fromLatin1(c.id));
        LocalRecording r = record(QString::fromLatin1(c.id), c.status);
        r.isPartial = c.partial;
        r.retryCount = c.retries;
        storeQueue({r});
        auto &again = restart();
        scheduler.runDue();
        // Launch recovery may settle what an earlier launch left (a
        // recording cut short becomes partial): only what is left counts.
        const bool wanted = again.recording(QString::fromLatin1(c.id))
            && LocalRecordingStore::isAutoRetriable(*again.recording(QString::fromLatin1(c.id)));
        // Holds the table against the store's own rule first, so that a wrong timer count below
        // points at the timer and not at the rule.
        EXPECT_EQ(wanted, c.wanted);
        EXPECT_EQ(scheduler.pendingCount(), quiet + (c.wanted ? 1 : 0));
        // Destroying the store has to take its timer along. The return to the baseline also lets
        // the next case start from the same count.
        store.reset();
        scheduler.runDue();
        EXPECT_EQ(scheduler.pendingCount(), quiet);
    }
}

} // namespace

// The store's upload tasks over a fake attempt in virtual time: one attempt
// per recording, cancellation, stall and outage resets, the retry triggers
// and the rules that limit them.
#include "StoreFixture.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace zelm;
using namespace zelm::recording;
using namespace zelm::recording::test;
using namespace std::chrono_literals;

namespace {

// Adds the steps the upload tests repeat. The helpers use the store directly, so start() must have
// run before them.
class UploadTasksTest : public StoreFixture {
protected:
    // A finished recording waiting for its upload.
    void finished(const QString &id)
    {
        // The file has to exist before an upload starts, or the store drops the entry. Its 0.25 s
        // match the 250 ms passed to finalizeRecording(), after which the record is Pending.
        writeWav(id);
        ASSERT_TRUE(store->beginRecording(id, {}, 16000));
        store->finalizeRecording(id, 250, QStringLiteral("words"));
    }
    void retryAll()
    {
        // The returned object is kept in a local so that it lives until the due work has run,
        // instead of ending with the statement.
        auto retry = store->retryAllPending();
        scheduler.runDue();
    }
    // Picks out the breadcrumbs the store leaves when it resets an upload, so the size of the
    // result is the number of resets so far.
    std::vector<telemetry::Breadcrumb> resets() const
    {
        std::vector<telemetry::Breadcrumb> out;
        for (const auto &c : reporter.breadcrumbs()) {
            if (c.message == "Recovering stuck mac upload")
                out.push_back(c);
        }
        return out;
    }
    // Needs at least one attempt. The shared pointer stays good when later attempts are added, so
    // a test can hold on to an older one.
    std::shared_ptr<FakeUploader::Attempt> last() const { return uploader.attempts.back(); }
};

TEST_F(UploadTasksTest, OneAttemptPerRecordingUntilItsTaskEnds)
{
    start();
    finished(QStringLiteral("A"));
    // Gives the record an error to clear and a first failure: the count is 1 here, and "boom"
    // below makes it the 2 that is checked.
    store->markFailed(QStringLiteral("A"), QStringLiteral("old error"));
    store->startUpload(QStringLiteral("A"));
    // The second call comes before the first task's body has run, so the slot must be taken at the
    // call and not when the attempt begins.
    store->startUpload(QStringLiteral("A"));
    EXPECT_TRUE(uploader.attempts.empty()) << "the body runs on a later turn";
    scheduler.runDue();
    ASSERT_EQ(uploader.attempts.size(), 1u);
    EXPECT_EQ(statusOf(QStringLiteral("A")), Status::Uploading);
    EXPECT_FALSE(store->recording(QStringLiteral("A"))->errorMessage);
    // Reads the saved queue, to show that the Uploading status reaches the disk and not just
    // memory.
    EXPECT_EQ(RecordingQueueCodec::decode(*storedQueue()).recordings[0].uploadStatus, Status::Uploading);

    // A failed attempt leaves the record failed and frees the slot.
    FakeUploader::finish(last(), [this] { store->markFailed(QStringLiteral("A"), QStringLiteral("boom")); });
    scheduler.runDue();
    EXPECT_FALSE(store->hasUploadTask(QStringLiteral("A")));
    EXPECT_EQ(statusOf(QStringLiteral("A")), Status::Failed);
    EXPECT_EQ(store->recording(QStringLiteral("A"))->retryCount, 2);

    store->startUpload(QStringLiteral("A"));
    scheduler.runDue();
    ASSERT_EQ(uploader.attempts.size(), 2u);
    FakeUploader::finish(last(), [this] { store->markUploaded(QStringLiteral("A")); });
    scheduler.runDue();
    // Success removes the record and its audio file, while the failure above kept both for another
    // try.
    EXPECT_FALSE(store->recording(QStringLiteral("A")));
    EXPECT_FALSE(QFileInfo::exists(wav(QStringLiteral("A"))));
    EXPECT_FALSE(store->hasUploadTask(QStringLiteral("A")));
    EXPECT_FALSE(uploader.overlapped);
}

TEST_F(UploadTasksTest, DiscardDuringAnUploadCancelsItAndItsEndChangesNothing)
{
    start();
    finished(QStringLiteral("A"));
    store->startUpload(QStringLiteral("A"));
    scheduler.runDue();
    // Held here because last() will return the second attempt once the id is uploaded again.
    auto first = last();

    store->discardRecording(QStringLiteral("A"));
    // Cancellation is only requested at this point. The record, the file and the slot are gone at
    // once, without waiting for the attempt to end.
    EXPECT_TRUE(first->cancel.isCancelled());
    EXPECT_FALSE(store->recording(QStringLiteral("A")));
    EXPECT_FALSE(QFileInfo::exists(wav(QStringLiteral("A"))));
    EXPECT_FALSE(store->hasUploadTask(QStringLiteral("A")));

    // The same id queued again before the old attempt has ended: the old
    // task's end must leave the new one registered.
    finished(QStringLiteral("A"));
    store->startUpload(QStringLiteral("A"));
    scheduler.runDue();
    // The old attempt ended in the same run that started the new one. If a task freed its slot by
    // id alone, this end would remove the new task's entry.
    EXPECT_TRUE(first->ended);
    EXPECT_TRUE(first->cancelled);
    ASSERT_EQ(uploader.attempts.size(), 2u);
    EXPECT_TRUE(store->hasUploadTask(QStringLiteral("A")));
    EXPECT_FALSE(last()->cancel.isCancelled());
    EXPECT_EQ(statusOf(QStringLiteral("A")), Status::Uploading);
}

TEST_F(UploadTasksTest, AMissingFileDropsTheEntryAtUploadStart)
{
    start();
    finished(QStringLiteral("A"));
    // Removed after finalizing, so the record is a normal Pending one and only the check at upload
    // start can notice the loss.
    QFile::remove(wav(QStringLiteral("A")));
    store->startUpload(QStringLiteral("A"));
    scheduler.runDue();
    EXPECT_TRUE(uploader.attempts.empty());
    EXPECT_FALSE(store->recording(QStringLiteral("A")));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].message, "startUpload: recording file missing, dropping entry");
    EXPECT_EQ(logged[0].level, auth::AnalyticsSink::Level::Error);
    EXPECT_EQ(logged[0].subsystem, "recording");
}

TEST_F(UploadTasksTest, UserRetryResetsTheCountersOnlyForWaitingRecords)
{
    writeWav(QStringLiteral("P"));
    // Partial and with three failures, this record is barred twice from automatic retries. A
    // user's retry lifts both bars.
    LocalRecording partial = record(QStringLiteral("P"), Status::Failed);
    partial.isPartial = true;
    partial.partialReason = QString::fromLatin1(LocalRecording::recoveredReason);
    partial.retryCount = 3;
    partial.errorMessage = QStringLiteral("boom");
    partial.uploadedRecordingId = QStringLiteral("svc-1");
    storeQueue({partial});
    start();

    store->retryUpload(QStringLiteral("P"));
    scheduler.runDue();
    ASSERT_EQ(uploader.attempts.size(), 1u);
    const LocalRecording r = *store->recording(QStringLiteral("P"));
    EXPECT_EQ(r.uploadStatus, Status::Uploading);
    EXPECT_EQ(r.retryCount, 0);
    EXPECT_FALSE(r.isPartial);
    // Only the flag is cleared. The reason and the id from the earlier upload stay with the
    // record.
    EXPECT_EQ(r.partialReason, partial.partialReason);
    EXPECT_EQ(r.uploadedRecordingId, "svc-1");
    EXPECT_FALSE(r.errorMessage);

    // Uploading (its task running) or still recording: nothing happens.
    store->retryUpload(QStringLiteral("P"));
    writeWav(QStringLiteral("R"));
    store->beginRecording(QStringLiteral("R"), {}, 16000);
    store->retryUpload(QStringLiteral("R"));
    scheduler.runDue();
    EXPECT_EQ(uploader.attempts.size(), 1u);
    EXPECT_EQ(statusOf(QStringLiteral("R")), Status::Recording);
}

TEST_F(UploadTasksTest, AutomaticRetriesNeedTheSessionAndTheNetworkAndStayWithinLimits)
{
    struct Entry {
        const char *id;
        Status status;
        bool partial;
        std::int64_t retries;
        bool retried;
    };
    // One record per rule: a Pending one and one with two failures are retried, while a third
    // failure or the partial flag keeps a record out.
    const Entry entries[] = {
        {"PEND", Status::Pending, false, 0, true},  {"FAIL2", Status::Failed, false, 2, true},
        {"FAIL3", Status::Failed, false, 3, false}, {"PART", Status::Pending, true, 0, false},
    };
    QList<LocalRecording> queue;
    for (const auto &e : entries) {
        writeWav(QString::fromLatin1(e.id));
        LocalRecording r = record(QString::fromLatin1(e.id), e.status);
        r.isPartial = e.partial;
        r.retryCount = e.retries;
        // Every record gets an error, so at the end a cleared message marks the ones that started
        // and a kept one those left alone.
        r.errorMessage = QStringLiteral("earlier failure");
        queue.push_back(r);
    }
    storeQueue(queue);
    start();
    scheduler.runDue();
    EXPECT_TRUE(uploader.attempts.empty()) << "start-up uploads nothing";

    // Not synced, then synced but offline: nothing starts.
    retryAll();
    authState->setIsSynced(true);
    setOnline(false);
    retryAll();
    EXPECT_TRUE(uploader.attempts.empty());

    setOnline(true);
    advance(3s); // the network's return retries on its own, 3 s later
    std::vector<QString> ids = uploader.ids();
    // Sorted because the test asks which recordings start, not in what order.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<QString>{"FAIL2", "PEND"}));
    for (const auto &e : entries) {
        SCOPED_TRACE(e.id);
        const LocalRecording r = *store->recording(QString::fromLatin1(e.id));
        EXPECT_EQ(r.uploadStatus == Status::Uploading, e.retried);
        EXPECT_EQ(!r.errorMessage, e.retried);
    }
}

TEST_F(UploadTasksTest, ThePeriodicTimerRetriesEveryFiveMinutes)
{
    start();
    goLive();
    finished(QStringLiteral("A"));
    // Going online for the first time is not a return from an outage, so no retry comes after 3 s
    // and the first attempt waits for the timer at 300 s.
    advance(299s);
    EXPECT_TRUE(uploader.attempts.empty());
    advance(1s);
    ASSERT_EQ(uploader.attempts.size(), 1u);
    FakeUploader::finish(last(), [this] { store->markFailed(QStringLiteral("A"), QStringLiteral("boom")); });
    scheduler.runDue();
    // Failed counts: the third failure ends automatic retries.
    advance(300s);
    FakeUploader::finish(last(), [this] { store->markFailed(QStringLiteral("A"), QStringLiteral("boom")); });
    advance(300s);
    FakeUploader::finish(last(), [this] { store->markFailed(QStringLiteral("A"), QStringLiteral("boom")); });
    advance(900s);
    EXPECT_EQ(uploader.attempts.size(), 3u);
    EXPECT_EQ(store->recording(QStringLiteral("A"))->retryCount, 3);
}

TEST_F(UploadTasksTest, AStalledUploadIsResetAndStartsAgainWhenItsTaskHasEnded)
{
    start();
    goLive();
    finished(QStringLiteral("A"));
    store->startUpload(QStringLiteral("A"));
    scheduler.runDue();
    // The attempt ends as soon as it is cancelled, so the reset and the restart both fit into one
    // retryAll().
    uploader.slowToCancel = false;

    // The ceiling is 8100 s and must be exceeded: at 8100 nothing happens, and one second later
    // the reset reports 8101.
    scheduler.advance(8100s);
    retryAll();
    EXPECT_TRUE(resets().empty()) << "exactly at the ceiling is not stuck";
    scheduler.advance(1s);
    retryAll();
    ASSERT_EQ(resets().size(), 1u);
    const auto crumb = resets()[0];
    EXPECT_EQ(crumb.category, "upload");
    EXPECT_EQ(crumb.data.value("reason").toString(), "ceiling");
    EXPECT_EQ(crumb.data.value("hadLiveTask").toBool(), true);
    EXPECT_EQ(crumb.data.value("stuckDurationSeconds").toLongLong(), 8101);
    // A reset at the ceiling counts as a failed attempt, unlike the first resets after an outage.
    EXPECT_EQ(crumb.data.value("retryCount").toLongLong(), 1);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back().message, "Recovering mac upload");
    EXPECT_EQ(logged.back().level, auth::AnalyticsSink::Level::Warn);
    EXPECT_EQ(logged.back().metadata.value("hadLiveTask"), "true");
    EXPECT_EQ(logged.back().metadata.value("recordingId"), "A");

    // The old attempt was cancelled and its end restarted the upload.
    EXPECT_TRUE(uploader.attempts[0]->cancelled);
    ASSERT_EQ(uploader.attempts.size(), 2u);
    EXPECT_EQ(statusOf(QStringLiteral("A")), Status::Uploading);
    EXPECT_FALSE(uploader.overlapped);
}

TEST_F(UploadTasksTest, AnUploadingRecordWithoutATaskIsResetAndRestartedAtOnce)
{
    start();
    goLive();
    finished(QStringLiteral("A"));
    store->markUploading(QStringLiteral("A")); // as if its task had vanished
    // Far below the 8100 s ceiling, so the missing task alone must cause the reset. With no old
    // task to wait for, the same pass can start the upload again.
    scheduler.advance(42s);
    retryAll();
    ASSERT_EQ(resets().size(), 1u);
    EXPECT_EQ(resets()[0].data.value("hadLiveTask").toBool(), false);
    EXPECT_EQ(resets()[0].data.value("stuckDurationSeconds").toLongLong(), 42);
    EXPECT_EQ(store->recording(QStringLiteral("A"))->retryCount, 1);
    ASSERT_EQ(uploader.attempts.size(), 1u) << "the same retryAllPending starts it again";
    EXPECT_EQ(statusOf(QStringLiteral("A")), Status::Uploading);
}

TEST_F(UploadTasksTest, AnOutageDuringTheTransferResetsTheUploadAndRestartsItLater)
{
    start();
    goLive();
    finished(QStringLiteral("A"));
    // Keeps the cancelled attempt running until the test finishes it, which separates the reset
    // from the end of the old task.
    uploader.slowToCancel = true;
    store->startUpload(QStringLiteral("A"));
    scheduler.runDue();
    store->markObjectUploadStarted(QStringLiteral("A")); // 10:00:00
    advance(30s);
    setOnline(false); // 10:00:30
    advance(15s);
    setOnline(true); // 10:00:45

    ASSERT_EQ(resets().size(), 1u);
    const auto crumb = resets()[0];
    EXPECT_EQ(crumb.data.value("reason").toString(), "network_outage");
    // The outage runs from 10:00:30 to 10:00:45, which is 15 s, while the stuck time counts from
    // 10:00:00 and is 45 s.
    EXPECT_EQ(crumb.data.value("outageSeconds").toLongLong(), 15);
    EXPECT_EQ(crumb.data.value("outageResets").toLongLong(), 1);
    EXPECT_EQ(crumb.data.value("stuckDurationSeconds").toLongLong(), 45);
    EXPECT_EQ(store->recording(QStringLiteral("A"))->retryCount, 0) << "the first outage resets are free";
    // The record is Pending again although the old task still holds the slot, so the status alone
    // does not tell whether an upload may start.
    EXPECT_EQ(statusOf(QStringLiteral("A")), Status::Pending);
    EXPECT_EQ(store->outageResetCount(QStringLiteral("A")), 1);

    // The handler's own retry 3 s later skips it: the old task still runs.
    advance(5s);
    EXPECT_EQ(uploader.attempts.size(), 1u);
    EXPECT_TRUE(store->hasUploadTask(QStringLiteral("A")));
    FakeUploader::finish(uploader.attempts[0]);
    // 2.9 s is short of the 3 s wait and the next 0.2 s pass it. The wait counts from the end of
    // the old task, not from the network's return more than 5 s earlier.
    advance(2900ms);
    EXPECT_EQ(uploader.attempts.size(), 1u) << "restarts 3 s after the old task ended";
    advance(200ms);
    ASSERT_EQ(uploader.attempts.size(), 2u);
    EXPECT_FALSE(uploader.overlapped);

    // A successful transfer starts the outage count afresh.
    store->markObjectUploaded(QStringLiteral("A"), QStringLiteral("svc-9"));
    EXPECT_EQ(store->outageResetCount(QStringLiteral("A")), 0);
}

TEST_F(UploadTasksTest, OutagesThatDoNotResetAnUpload)
{
    // Each case misses one condition for a reset: an outage that is long enough, a transfer begun
    // before the loss, or a transfer begun at all.
    struct Case {
        const char *name;
        bool transferStarted;
        std::chrono::milliseconds startAfterLoss; // negative: before the loss
        std::chrono::milliseconds outage;
    };
    const Case cases[] = {
        {"outage of 9.9 s", true, -5000ms, 9900ms},
        {"transfer started after the loss", true, 2000ms, 15000ms},
        {"still encoding", false, -5000ms, 15000ms},
    };
    start();
    goLive();
    uploader.slowToCancel = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The name becomes both id and file name, so spaces and dots go: "outage of 9.9 s" turns
        // into "outage_of_99_s".
        const QString id = QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')).remove(QLatin1Char('.'));
        finished(id);
        store->startUpload(id);
        scheduler.runDue();
        if (c.startAfterLoss < 0ms) {
            if (c.transferStarted)
                store->markObjectUploadStarted(id);
            // The value is negative here, so -5000 ms gives 5 s of uploading before the loss.
            advance(-c.startAfterLoss);
            setOnline(false);
        } else {
            setOnline(false);
            advance(c.startAfterLoss);
            if (c.transferStarted)
                store->markObjectUploadStarted(id);
        }
        // Takes off the time already spent offline. In the second case 2 s have passed, so 13 s
        // remain of the 15 s; a negative start takes off nothing.
        advance(c.outage - (c.startAfterLoss > 0ms ? c.startAfterLoss : 0ms));
        setOnline(true);
        EXPECT_EQ(statusOf(id), Status::Uploading);
        // Outlasts the 3 s wait that follows the network's return, so a late reset would still
        // show up in the final check.
        advance(4s);
        // Out of the way of the next case's outage.
        store->discardRecording(id);
        FakeUploader::finish(last());
        scheduler.runDue();
    }
    EXPECT_TRUE(resets().empty());

    // Marking a transfer for a record that is not uploading changes nothing.
    finished(QStringLiteral("IDLE"));
    store->markObjectUploadStarted(QStringLiteral("IDLE"));
    setOnline(false);
    // Long enough to reset a running transfer. The status is checked before the 3 s wait is over,
    // so the automatic retry has not yet made it Uploading.
    advance(20s);
    setOnline(true);
    EXPECT_TRUE(resets().empty());
    EXPECT_EQ(statusOf(QStringLiteral("IDLE")), Status::Pending);
}

TEST_F(UploadTasksTest, TheFourthOutageResetCountsAsAnAttempt)
{
    start();
    goLive();
    finished(QStringLiteral("A"));
    store->startUpload(QStringLiteral("A"));
    scheduler.runDue();
    for (int outage = 1; outage <= 4; ++outage) {
        SCOPED_TRACE(outage);
        // Each round needs the restart from the round before: attempt 1 comes from startUpload()
        // and each later one from the previous outage.
        ASSERT_EQ(uploader.attempts.size(), std::size_t(outage));
        store->markObjectUploadStarted(QStringLiteral("A"));
        advance(1s);
        setOnline(false);
        advance(12s);
        setOnline(true);
        EXPECT_EQ(store->outageResetCount(QStringLiteral("A")), outage);
        // Three resets leave the count at 0 and the fourth makes it 1. That is still below the
        // limit of 3, so a fifth attempt follows. No transfer completes in between, which would
        // set the outage count back to 0.
        EXPECT_EQ(store->recording(QStringLiteral("A"))->retryCount, outage <= 3 ? 0 : 1);
        advance(4s); // the cancelled attempt ends at once; 3 s later it starts again
    }
    EXPECT_EQ(uploader.attempts.size(), 5u);
    EXPECT_FALSE(uploader.overlapped);
}

TEST_F(UploadTasksTest, AStoreGoingAwayCancelsWhatRuns)
{
    start();
    goLive();
    finished(QStringLiteral("A"));
    store->startUpload(QStringLiteral("A"));
    scheduler.runDue();
    setOnline(false);
    // The store is destroyed with an upload running and a handler asleep, so both have to end
    // without touching it.
    setOnline(true); // a handler now sleeps 3 s
    store.reset();
    scheduler.runDue();
    // Passes the handler's 3 s and the timer's 300 s, so either would show up as a second attempt
    // if it had outlived the store.
    advance(400s);
    EXPECT_TRUE(uploader.attempts[0]->cancelled);
    EXPECT_EQ(uploader.attempts.size(), 1u);
}

} // namespace

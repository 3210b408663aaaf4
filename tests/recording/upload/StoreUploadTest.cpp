// The upload attempt run by the real local recording store: its tasks,
// its outage recovery and its 300 s retry, against the stand-in.

#include "AttemptFixture.h"
#include "FakeNetworkPath.h"

#include "auth/recovery/ConvexAuthState.h"
#include "auth/recovery/NetworkMonitor.h"
#include "core/UserDefaults.h"
#include "recording/store/LocalRecordingStore.h"
#include "recording/upload/LocalStoreAttemptAccess.h"

#include <QDir>

namespace zelm::test {
namespace {

using Behaviour = AudioStandIn::Behaviour;
using Endpoint = AudioStandIn::Endpoint;
using recording::LocalRecordingStore;

const QString localId = QStringLiteral("5E0C7A3B-1D2F-4A6B-9C8D-7E6F5A4B3C2D");
// Equal to the default of AudioStandIn::nextRecordingId, and different from localId so that mixing
// up the two identifiers shows.
const QString serviceId = QStringLiteral("0B5D1E59-3C2A-4F7E-9A61-8C3D2E1F0A4B");

// Replaces the base fixture's attempt with one that works on a real LocalRecordingStore. The
// inherited JournalStore still exists, but this attempt never marks anything in it, so tests look
// at entry(), realStore and the files instead of the journal. Store and tests share one clock,
// which is how passTime can reach the store's delays.
class StoreUploadTest : public AttemptFixture {
protected:
    void SetUp() override
    {
        AttemptFixture::SetUp();
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.json")));
        auto source = std::make_unique<FakeNetworkPath>(auth::NetworkPathSource::Status::Satisfied);
        // Taken before the source is moved into the monitor, so setNetwork can still steer it;
        // valid only as long as the monitor keeps the source.
        path = source.get();
        network = std::make_unique<auth::NetworkMonitor>(std::move(source), notifications, auth::AnalyticsSink());
        authState = std::make_unique<auth::ConvexAuthState>(auth::ConvexAuthState::Dependencies{&clock, {}});
        authState->setIsSynced(true);

        LocalRecordingStore::Dependencies deps;
        deps.scheduler = &clock;
        deps.defaults = defaults.get();
        deps.storageRoot = dir.filePath(QStringLiteral("Recordings"));
        deps.crashReporter = &crashes;
        deps.authState = authState.get();
        deps.network = network.get();
        realStore = std::make_unique<LocalRecordingStore>(deps);
        access = std::make_unique<recording::LocalStoreAttemptAccess>(*realStore);
        auto attemptDeps = attemptDependencies();
        attemptDeps.store = access.get();
        attempt = std::make_unique<recording::RecordingUploadAttempt>(attemptDeps);
        // Store and attempt need each other: the attempt is built over access, which wraps the
        // store, so the store can only be given its uploader afterwards.
        realStore->setUploader(attempt.get());
    }

    void TearDown() override
    {
        // The store points at the attempt, so it goes first; the base TearDown then resets the
        // attempt.
        realStore.reset();
        AttemptFixture::TearDown();
    }

    // Records, stops and hands the recording to the store, as a session does.
    void recordAndStop()
    {
        // A failed ASSERT in this helper only leaves the helper; the calling test runs on.
        ASSERT_TRUE(realStore->beginRecording(localId, realStore->newRecordingURL(localId), 16000));
        QFile wav(realStore->filePath(localId));
        ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
        // 16000 frames at 16 kHz are one second, matching the 1000 ms passed to finalizeRecording.
        wav.write(toneWav(16000, 16000));
        wav.close();
        realStore->finalizeRecording(localId, 1000, QStringLiteral("hello"));
        // Marks this recording as the one stopped last; without it a finished upload would not
        // open a channel.
        navigation->begin(localId);
        realStore->startUpload(localId);
    }

    std::optional<recording::LocalRecording> entry() const { return realStore->recording(localId); }
    // Both conditions matter: the entry can be gone while its upload task is still winding down.
    bool gone() const { return !entry() && !realStore->hasUploadTask(localId); }
    QString wavPath() const { return realStore->filePath(localId); }
    QString m4aPath() const { return realStore->storageRoot() + QLatin1Char('/') + localId + QStringLiteral(".m4a"); }

    // Waits for the monitor to take over the change, so that time passed afterwards counts as
    // outage or as recovery.
    void setNetwork(bool up)
    {
        path->set(up);
        settle([&] { return network->isConnected() == up; });
    }

    std::unique_ptr<UserDefaults> defaults;
    FakeNetworkPath *path = nullptr;
    std::unique_ptr<auth::NetworkMonitor> network;
    std::unique_ptr<auth::ConvexAuthState> authState;
    std::unique_ptr<LocalRecordingStore> realStore;
    std::unique_ptr<recording::LocalStoreAttemptAccess> access;
};

TEST_F(StoreUploadTest, ASuccessfulUploadLeavesNothingInTheQueueAndOpensTheChannel)
{
    // The slot hands out the identifier in upper case, but the look-up asks for it in lower case,
    // so the route has to be registered that way. The posted channel identifier is lower-cased
    // too.
    audio->addLookup(serviceId.toLower());
    audio->lookupAnswers[serviceId.toLower()] = R"({"channelId":"9F1C2B3A-4D5E-4F60-8A7B-1C2D3E4F5A6B"})";
    std::vector<QVariantMap> posted;
    notifications.addObserver(QStringLiteral("recordingChannelReady"), nullptr,
                              [&](const Notification &n) { posted.push_back(n.userInfo); });
    recordAndStop();
    ASSERT_TRUE(runUntil([&] { return gone(); }, 20s));
    EXPECT_FALSE(QFileInfo::exists(wavPath()));
    EXPECT_FALSE(QFileInfo::exists(m4aPath()));
    EXPECT_EQ(audio->objects().size(), 1u);
    EXPECT_TRUE(realStore->recordings().isEmpty());
    // The stored queue is empty too.
    EXPECT_EQ(defaults->dataValue(QString::fromLatin1(LocalRecordingStore::defaultsKey)), QByteArray("[]"));
    ASSERT_TRUE(runUntil([&] { return !posted.empty(); }, 3s));
    EXPECT_EQ(posted[0], (QVariantMap{{QStringLiteral("channelId"), QStringLiteral("9f1c2b3a-4d5e-4f60-8a7b-1c2d3e4f5a6b")}}));
}

TEST_F(StoreUploadTest, AnOutageOfTenSecondsDuringThePutStartsTheUploadAfresh)
{
    // Only one stall is queued: the first PUT hangs and the second, after the restart, gets the
    // normal answer.
    audio->then(Endpoint::Object, Behaviour::stall());
    recordAndStop();
    ASSERT_TRUE(runUntil([&] { return audio->objects().size() == 1; }, 10s));
    passTime(2s);
    setNetwork(false);
    // Ten seconds is enough to trigger the recovery; AShorterOutageLeavesThePutRunning stays just
    // below it with nine.
    passTime(10s);
    setNetwork(true);

    // The stalled PUT is aborted, nothing is marked failed, and 3 s after the
    // old task ended the upload starts again and goes through.
    ASSERT_TRUE(runUntil([&] { return gone(); }, 30s));
    EXPECT_EQ(audio->objects().size(), 2u);
    // A second prepare shows that the restart asks for a new slot and does not reuse the first
    // address.
    EXPECT_EQ(audio->prepares().size(), 2u);
    EXPECT_TRUE(crashes.errors().empty());
    EXPECT_EQ(findLog(QStringLiteral("Recording upload failed")), nullptr);
    // Other breadcrumbs may surround it, so one match anywhere in the list is enough.
    bool reset = false;
    for (const auto &crumb : crashes.breadcrumbs())
        reset |= crumb.message == "Recovering stuck mac upload" && crumb.data.value("reason") == "network_outage";
    EXPECT_TRUE(reset);
    ASSERT_FALSE(tracked.empty());
    // An outage restart has its own counter and does not count as a retry.
    EXPECT_EQ(tracked.back().metadata.value("outageResets"), "1");
    EXPECT_EQ(tracked.back().metadata.value("retryCount"), "0");
}

TEST_F(StoreUploadTest, AShorterOutageLeavesThePutRunning)
{
    audio->then(Endpoint::Object, Behaviour::stall());
    recordAndStop();
    ASSERT_TRUE(runUntil([&] { return audio->objects().size() == 1; }, 10s));
    setNetwork(false);
    passTime(9s);
    setNetwork(true);
    // Well beyond the 3 s after which a recovered upload would start again, so a single PUT here
    // means that no recovery took place.
    passTime(10s);
    EXPECT_EQ(audio->objects().size(), 1u);
    ASSERT_TRUE(entry());
    EXPECT_EQ(entry()->uploadStatus, recording::LocalRecording::UploadStatus::Uploading);
    EXPECT_TRUE(realStore->hasUploadTask(localId));
    // The PUT would otherwise hang on, since its stall is never released.
    realStore->discardRecording(localId);
    // Discarding cancels the attempt, which aborts its transfer.
    EXPECT_TRUE(runUntil([&] { return gone(); }, 2s));
}

TEST_F(StoreUploadTest, ASaveFailingThreeTimesIsConfirmedByTheRetryFiveMinutesLater)
{
    // Three failures use up the save tries of one attempt. The queue is then empty, so the fourth
    // save, sent by the retry, gets the normal answer.
    audio->then(Endpoint::Save, Behaviour::fail(500));
    audio->then(Endpoint::Save, Behaviour::fail(500));
    audio->then(Endpoint::Save, Behaviour::fail(500));
    // Taken before the recording starts, so the 299 s and 300 s checks below measure from here and
    // not from the failure.
    const MonotonicTime start = clock.now();
    recordAndStop();
    ASSERT_TRUE(runUntil([&] { return entry() && entry()->uploadStatus == recording::LocalRecording::UploadStatus::Failed; }, 20s));
    EXPECT_EQ(audio->saves().size(), 3u);
    EXPECT_EQ(entry()->errorMessage, QStringLiteral("Recording upload failed (500). Please retry."));
    EXPECT_EQ(entry()->retryCount, 1);
    // The kept identifier is what lets the retry go straight to the confirmation: the object count
    // is still 1 at the end.
    EXPECT_EQ(entry()->uploadedRecordingId, serviceId);
    // The M4A is dropped once the object is uploaded, while the WAV stays until the upload is
    // confirmed.
    EXPECT_FALSE(QFileInfo::exists(m4aPath()));
    EXPECT_TRUE(QFileInfo::exists(wavPath()));
    const auto errors = crashes.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].extras.value("phase").toString(), "upload");

    // Nothing more until the periodic retry, which only confirms.
    ASSERT_TRUE(runUntil([&] { return clock.now() - start >= 299s; }, 300s, 1s));
    // One second before the retry is due, the count is still that of the first attempt.
    EXPECT_EQ(audio->saves().size(), 3u);
    ASSERT_TRUE(runUntil([&] { return gone(); }, 10s));
    EXPECT_GE(clock.now() - start, 300s);
    EXPECT_EQ(audio->saves().size(), 4u);
    EXPECT_EQ(audio->objects().size(), 1u);
    EXPECT_EQ(tracked.back().metadata.value("resumed"), "true");
    EXPECT_EQ(tracked.back().metadata.value("retryCount"), "1");
}

TEST_F(StoreUploadTest, ARecordingTheEncoderCannotReadStillLeavesTheQueue)
{
    ASSERT_TRUE(realStore->beginRecording(localId, realStore->newRecordingURL(localId), 16000));
    // The length 16 is given because the literal contains zero bytes, at which a plain C string
    // would end. RIFF and WAVE are in place but no fmt chunk follows, so there is no audio format
    // to read; the file has 4016 bytes in all.
    const QByteArray corrupt = QByteArray("RIFF\x24\x00\x00\x00WAVEjunk", 16) + QByteArray(4000, '\x22');
    QFile wav(realStore->filePath(localId));
    ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
    wav.write(corrupt);
    wav.close();
    realStore->finalizeRecording(localId, 250, std::nullopt);
    realStore->startUpload(localId);
    ASSERT_TRUE(runUntil([&] { return gone(); }, 20s));
    ASSERT_EQ(audio->objects().size(), 1u);
    // When encoding fails, the WAV itself is uploaded byte for byte, and the slot is requested as
    // audio/wav to match.
    EXPECT_EQ(audio->objects()[0].body, corrupt);
    EXPECT_EQ(jsonOf(audio->prepares().at(0)).value("contentType").toString(), "audio/wav");
    EXPECT_FALSE(QFileInfo::exists(wavPath()));
}

} // namespace
} // namespace zelm::test

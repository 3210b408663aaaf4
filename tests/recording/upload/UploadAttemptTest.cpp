// One upload attempt of a queued recording: encode, prepare, PUT, confirm,
// and what it records in the store on each way out.

#include "AttemptFixture.h"

#include "core/HttpTransportError.h"
#include "recording/store/RecordingError.h"

#include <QProcess>

namespace zelm::test {
namespace {

using Behaviour = AudioStandIn::Behaviour;
using Endpoint = AudioStandIn::Endpoint;
using recording::UploadError;

const QString attemptLocalId = QStringLiteral("5E0C7A3B-1D2F-4A6B-9C8D-7E6F5A4B3C2D");
const QString attemptServiceId = QStringLiteral("0B5D1E59-3C2A-4F7E-9A61-8C3D2E1F0A4B");
// The id is in upper case so that the lower-case id expected in the notification shows it was
// normalised on the way.
const QByteArray attemptChannelAnswer = R"({"channelId":"9F1C2B3A-4D5E-4F60-8A7B-1C2D3E4F5A6B"})";

class UploadAttemptTest : public AttemptFixture {
protected:
    // Several tests check that this file is gone, which would also pass if the name here were
    // wrong. The cancellation test guards against that by finding the file at this path while the
    // PUT is under way.
    QString m4aPath() const { return dir.filePath(attemptLocalId + QStringLiteral(".m4a")); }
    QString wavPath() const { return dir.filePath(attemptLocalId + QStringLiteral(".wav")); }

    // What ffprobe makes of bytes that reached the object store.
    QString probeCodec(const QByteArray &bytes)
    {
        const QString path = writeFile(QStringLiteral("received.bin"), bytes);
        QProcess probe;
        // The output options drop the section wrapper and the key, so the output is the bare codec
        // name, such as "aac", once the line end is trimmed.
        probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                                QStringLiteral("stream=codec_name"), QStringLiteral("-of"),
                                                QStringLiteral("default=nw=1:nk=1"), path});
        // The result isn't checked: if ffprobe can't be started the output stays empty, and the
        // comparison with "aac" fails rather than being skipped.
        probe.waitForFinished(30000);
        return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
    }
};

TEST_F(UploadAttemptTest, ASuccessfulUploadSendsAacRemovesTheRecordingAndOpensItsChannel)
{
    // The look-up is registered under the lower-case id, the form the client puts in the path, and
    // before the attempt so that the answer is ready when navigation asks.
    audio->addLookup(attemptServiceId.toLower());
    audio->lookupAnswers[attemptServiceId.toLower()] = attemptChannelAnswer;
    std::vector<QVariantMap> posted;
    notifications.addObserver(QStringLiteral("recordingChannelReady"), nullptr,
                              [&](const Notification &n) { posted.push_back(n.userInfo); });
    // 16000 samples at 16000 Hz last one second, which gives the durationMs of 1000 expected in
    // the prepare body.
    addRecording(attemptLocalId, toneWav(16000, 16000));
    // The order of the last steps: the entry goes, then navigation, event, breadcrumb.
    QStringList order;
    // Called when the store is told of the success. No analytics event may exist yet at that
    // moment, so an event sent before the entry is removed would fail here.
    store->onUploaded = [&] {
        order << QStringLiteral("uploaded");
        EXPECT_TRUE(tracked.empty());
    };
    navigation->begin(attemptLocalId);

    auto out = runAttempt(attemptLocalId);
    ASSERT_TRUE(out->done);
    ASSERT_FALSE(out->error);

    // The start is journalled under the local id and the finished object under the service's id.
    // The second entry has to come before "uploaded", since it is what lets a later attempt skip
    // the PUT.
    EXPECT_EQ(store->journal, (QStringList{QStringLiteral("objectUploadStarted ") + attemptLocalId,
                                           QStringLiteral("objectUploaded ") + attemptServiceId, QStringLiteral("uploaded")}));
    // The encoded copy must outlive the objectUploaded call and go only afterwards, so its
    // presence then and its absence at the end are both checked.
    EXPECT_TRUE(store->m4aSeenAtObjectUploaded);
    EXPECT_TRUE(store->records.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(wavPath()));
    EXPECT_FALSE(QFileInfo::exists(m4aPath()));

    const QJsonObject prepare = jsonOf(audio->prepares().at(0));
    EXPECT_EQ(prepare.value("contentType").toString(), "audio/mp4");
    EXPECT_EQ(prepare.value("durationMs").toInteger(), 1000);
    EXPECT_EQ(prepare.value("clientTranscription").toString(), "hello world");
    ASSERT_EQ(audio->objects().size(), 1u);
    // A peer reads what arrived as AAC.
    EXPECT_EQ(probeCodec(audio->objects()[0].body), "aac");
    EXPECT_EQ(jsonOf(audio->saves().at(0)).value("recordingId").toString(), attemptServiceId);
    EXPECT_TRUE(consoleLines.filter(QStringLiteral("[RecordingUpload] Upload file size: ")).size() == 1);
    EXPECT_TRUE(consoleLines.first().endsWith(QStringLiteral(" bytes (type: audio/mp4)")));

    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0].name, "mac_recording_uploaded");
    // The whole map is compared, so an added or missing key fails too. The values are strings,
    // numbers and flags included.
    const telemetry::Analytics::Metadata expected{{"hasTranscript", "true"}, {"retryCount", "0"}, {"outageResets", "0"},
                                                  {"resumed", "false"}, {"contentType", "audio/mp4"}};
    EXPECT_EQ(tracked[0].metadata, expected);
    const auto crumbs = crashes.breadcrumbs();
    // Stops the test here when there are no breadcrumbs, because back() on an empty container is
    // undefined.
    ASSERT_FALSE(crumbs.empty());
    EXPECT_EQ(crumbs.back().message, "Recording uploaded successfully");
    EXPECT_EQ(crumbs.back().category, "recording");
    EXPECT_EQ(crumbs.back().level, telemetry::Breadcrumb::Level::Info);
    EXPECT_EQ(crumbs.back().data.value("contentType").toString(), "audio/mp4");
    EXPECT_TRUE(crashes.errors().empty());

    // The attempt can be done while the channel look-up is still on the wire, so the notification
    // is waited for separately.
    ASSERT_TRUE(runUntil([&] { return !posted.empty(); }, 3s));
    EXPECT_EQ(posted[0].value("channelId").toString(), "9f1c2b3a-4d5e-4f60-8a7b-1c2d3e4f5a6b");
}

TEST_F(UploadAttemptTest, AWavTheEncoderCannotReadIsUploadedAsItIs)
{
    // A RIFF header with no format chunk: the real encoder refuses it.
    const QByteArray corrupt = QByteArray("RIFF\x24\x00\x00\x00WAVEjunk", 16) + QByteArray(2000, '\x11');
    // The explicit length of 16 keeps the zero bytes inside the header, where a plain C string
    // would end at the first one.
    addRecording(attemptLocalId, corrupt);
    auto out = runAttempt(attemptLocalId);
    ASSERT_TRUE(out->done);
    ASSERT_FALSE(out->error);
    // One encode only: a refused file isn't tried again, and the attempt goes on with the WAV
    // instead of failing.
    EXPECT_EQ(encodes, 1);

    EXPECT_EQ(jsonOf(audio->prepares().at(0)).value("contentType").toString(), "audio/wav");
    ASSERT_EQ(audio->objects().size(), 1u);
    EXPECT_EQ(audio->objects()[0].body, corrupt);
    ASSERT_FALSE(consoleLines.isEmpty());
    // Only the prefix is compared, because the rest of the message comes from the encoder.
    EXPECT_TRUE(consoleLines[0].startsWith(
        QStringLiteral("[RecordingUpload] AAC encoding failed, falling back to WAV upload: Audio encoding failed: ")))
        << consoleLines[0].toStdString();
    // The breadcrumb is searched for by message, as others may surround it. The flag is needed
    // because the checks inside the loop wouldn't run at all if it were missing.
    bool fallbackCrumb = false;
    for (const auto &crumb : crashes.breadcrumbs()) {
        if (crumb.message == "AAC encode failed, falling back to WAV") {
            fallbackCrumb = true;
            EXPECT_EQ(crumb.level, telemetry::Breadcrumb::Level::Warning);
            EXPECT_EQ(crumb.category, "recording");
            EXPECT_TRUE(crumb.data.value("error").toString().startsWith("Audio encoding failed: "));
        }
    }
    EXPECT_TRUE(fallbackCrumb);
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0].metadata.value("contentType"), "audio/wav");
    EXPECT_EQ(store->journal.last(), "uploaded");
}

TEST_F(UploadAttemptTest, AnUnknownIdIsLoggedAndThrowsWithoutTouchingTheQueue)
{
    auto out = runAttempt(QStringLiteral("NO-SUCH-ID"));
    const auto e = errorAs<recording::RecordingError>(out->error);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->description(), "Failed to upload recording");
    // Asserted rather than expected, since the lines below dereference the entry.
    ASSERT_NE(findLog(QStringLiteral("uploadRecording: no entry or file for id")), nullptr);
    EXPECT_EQ(findLog(QStringLiteral("uploadRecording"))->level, telemetry::Analytics::LogLevel::Error);
    EXPECT_EQ(findLog(QStringLiteral("uploadRecording"))->subsystem, "recording");
    EXPECT_TRUE(store->journal.isEmpty());
    EXPECT_TRUE(crashes.errors().empty());
    EXPECT_EQ(audio->requestCount(), 0u);
}

TEST_F(UploadAttemptTest, AnObjectAlreadySentIsOnlyConfirmed)
{
    LocalRecording &r = addRecording(attemptLocalId, toneWav(16000, 1600));
    // A stored service id marks the object as already sent, so the attempt goes straight to the
    // confirmation without encode, prepare or PUT.
    r.uploadedRecordingId = attemptServiceId;
    r.retryCount = 2;
    // An empty transcript counts as none in hasTranscript, although a prepare would still send it.
    r.transcription = QString();
    store->outageResets = 3;
    auto out = runAttempt(attemptLocalId);
    ASSERT_FALSE(out->error);
    EXPECT_EQ(encodes, 0);
    EXPECT_TRUE(audio->prepares().empty());
    EXPECT_TRUE(audio->objects().empty());
    EXPECT_EQ(audio->saves().size(), 1u);
    EXPECT_EQ(store->journal, QStringList{QStringLiteral("uploaded")});
    ASSERT_EQ(tracked.size(), 1u);
    // There is no contentType here, unlike after a full upload, because this attempt never chose a
    // file to send.
    const telemetry::Analytics::Metadata expected{
        {"hasTranscript", "false"}, {"retryCount", "2"}, {"outageResets", "3"}, {"resumed", "true"}};
    EXPECT_EQ(tracked[0].metadata, expected);
}

TEST_F(UploadAttemptTest, AFailedPrepareIsRecordedAndTheEncodedCopyDeleted)
{
    LocalRecording &r = addRecording(attemptLocalId, toneWav(16000, 8000));
    r.transcription = QString();
    audio->then(Endpoint::Prepare, Behaviour::fail(500));
    auto out = runAttempt(attemptLocalId);
    const auto e = errorAs<UploadError>(out->error);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status(), 500);
    // An empty transcript is still sent.
    EXPECT_EQ(jsonOf(audio->prepares().at(0)).value("clientTranscription"), QJsonValue(QString()));

    const QString text = QStringLiteral("Recording upload failed (500). Please retry.");
    EXPECT_EQ(store->journal, QStringList{QStringLiteral("failed ") + text});
    // Prepare failed before any id was stored, so the next attempt has to start again from the
    // encode.
    EXPECT_FALSE(store->records.front().uploadedRecordingId);
    EXPECT_EQ(store->records.front().retryCount, 1);
    EXPECT_FALSE(QFileInfo::exists(m4aPath()));
    EXPECT_TRUE(QFileInfo::exists(wavPath()));
    ASSERT_NE(findLog(QStringLiteral("Recording upload failed: ")), nullptr);
    EXPECT_EQ(findLog(QStringLiteral("Recording upload failed: "))->message, QStringLiteral("Recording upload failed: ") + text);
    const auto errors = crashes.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, text);
    EXPECT_EQ(errors[0].tags.value("subsystem"), "recording");
    EXPECT_EQ(errors[0].extras.value("phase").toString(), "upload");
    EXPECT_TRUE(tracked.empty());

    // The next attempt encodes and sends again.
    auto again = runAttempt(attemptLocalId);
    ASSERT_FALSE(again->error);
    // The encoded copy was deleted with the first failure, hence a second encode. Only one object
    // arrived because the first attempt never got as far as the PUT.
    EXPECT_EQ(encodes, 2);
    EXPECT_EQ(audio->objects().size(), 1u);
}

TEST_F(UploadAttemptTest, ASaveThatFailsThreeTimesKeepsTheServiceIdForTheNextAttempt)
{
    addRecording(attemptLocalId, toneWav(16000, 8000));
    // Three failures use up all the tries of one confirmation; with fewer, a later try would
    // succeed and the attempt with it.
    audio->then(Endpoint::Save, Behaviour::fail(500));
    audio->then(Endpoint::Save, Behaviour::fail(500));
    audio->then(Endpoint::Save, Behaviour::fail(500));
    const MonotonicTime start = clock.now();
    auto out = runAttempt(attemptLocalId);
    ASSERT_TRUE(errorAs<UploadError>(out->error));
    // The pauses between the three tries are 1 s and 2 s of virtual time, 3 s in all.
    EXPECT_GE(clock.now() - start, 3s);
    EXPECT_EQ(audio->saves().size(), 3u);
    EXPECT_EQ(store->journal.last(), QStringLiteral("failed Recording upload failed (500). Please retry."));
    // The id was stored when the PUT ended, before the confirmation, and a failed save doesn't
    // remove it.
    EXPECT_EQ(store->records.front().uploadedRecordingId, attemptServiceId);
    EXPECT_FALSE(QFileInfo::exists(m4aPath()));

    auto again = runAttempt(attemptLocalId);
    ASSERT_FALSE(again->error);
    // The second attempt only confirms: encodes, prepares and objects stay at one, and the saves
    // go from 3 to 4.
    EXPECT_EQ(encodes, 1);
    EXPECT_EQ(audio->prepares().size(), 1u);
    EXPECT_EQ(audio->objects().size(), 1u);
    EXPECT_EQ(audio->saves().size(), 4u);
    EXPECT_EQ(tracked.back().metadata.value("resumed"), "true");
}

TEST_F(UploadAttemptTest, ASaveAnswered404ForgetsTheServiceIdBeforeFailing)
{
    LocalRecording &r = addRecording(attemptLocalId, toneWav(16000, 1600));
    r.uploadedRecordingId = attemptServiceId;
    // Set for every try, because a single 404 would be followed by a successful one within the
    // same confirmation.
    audio->always(Endpoint::Save, Behaviour::fail(404));
    auto out = runAttempt(attemptLocalId);
    ASSERT_TRUE(errorAs<UploadError>(out->error));
    // The id is cleared before the failure is recorded. With no id left, the next attempt sends
    // the object afresh instead of confirming one the service answers with 404.
    EXPECT_EQ(store->journal, (QStringList{QStringLiteral("clearUploadedRecordingId"),
                                           QStringLiteral("failed Recording upload failed (404). Please retry.")}));
    EXPECT_FALSE(store->records.front().uploadedRecordingId);
}

TEST_F(UploadAttemptTest, CancellingDuringThePutRecordsNothingAndAbortsIt)
{
    addRecording(attemptLocalId, toneWav(16000, 8000));
    audio->then(Endpoint::Object, Behaviour::stall());
    const CancellationToken cancel = CancellationToken::create();
    auto out = realtime::testing::launch(attempt->uploadRecording(attemptLocalId, cancel));
    // Waits for the PUT to arrive, as an earlier cancel would hit the encode or prepare and the
    // journal would lack its start entry.
    ASSERT_TRUE(runUntil([&] { return audio->objects().size() == 1; }, 10s));
    EXPECT_TRUE(QFileInfo::exists(m4aPath()));
    cancel.cancel();
    // settle leaves the clock alone, so the cancel itself has to end the attempt, not a timer.
    ASSERT_TRUE(settle([&] { return out->done; }));
    EXPECT_TRUE(errorAs<Cancelled>(out->error));
    // No "failed" entry follows the start, so a cancel doesn't use up a retry.
    EXPECT_EQ(store->journal, QStringList{QStringLiteral("objectUploadStarted ") + attemptLocalId});
    EXPECT_TRUE(logged.empty());
    EXPECT_TRUE(crashes.errors().empty());
    EXPECT_FALSE(QFileInfo::exists(m4aPath()));
    EXPECT_TRUE(QFileInfo::exists(wavPath()));
}

TEST_F(UploadAttemptTest, AStalledPutFailsTheAttemptAtItsTimeOut)
{
    auto deps = uploadDependencies();
    deps.transferTimeout = 30s;
    upload = std::make_unique<recording::RecordingUploadClient>(deps);
    // Rebuilt after the client, because replacing the client destroyed the one the fixture's
    // attempt was set up with.
    attempt = std::make_unique<recording::RecordingUploadAttempt>(attemptDependencies());
    addRecording(attemptLocalId, toneWav(16000, 8000));
    audio->then(Endpoint::Object, Behaviour::stall());
    auto out = realtime::testing::launch(attempt->uploadRecording(attemptLocalId, {}));
    ASSERT_TRUE(runUntil([&] { return audio->objects().size() == 1; }, 10s));
    ASSERT_TRUE(runUntil([&] { return out->done; }, 40s, 1s));
    const auto e = errorAs<HttpTransportError>(out->error);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->isTimeout());
    // A time-out is recorded like other failures, unlike a cancel, which leaves no entry.
    EXPECT_EQ(store->journal.last(), QStringLiteral("failed The request timed out."));
    EXPECT_FALSE(QFileInfo::exists(m4aPath()));
}

TEST_F(UploadAttemptTest, AnEncodeThatIsCancelledRecordsNothing)
{
    addRecording(attemptLocalId, toneWav(16000, 1600));
    auto deps = attemptDependencies();
    // Without co_await or co_return this lambda is an ordinary function, so the exception leaves
    // the call itself and not an awaited task.
    deps.encode = [](QString, CancellationToken) -> QCoro::Task<QString> { throw Cancelled(); };
    attempt = std::make_unique<recording::RecordingUploadAttempt>(deps);
    auto out = runAttempt(attemptLocalId);
    EXPECT_TRUE(errorAs<Cancelled>(out->error));
    EXPECT_TRUE(store->journal.isEmpty());
    EXPECT_EQ(audio->requestCount(), 0u);

    // Another failure of the encoding task (not an encoding error) fails the attempt.
    deps.encode = [](QString, CancellationToken) -> QCoro::Task<QString> {
        throw std::runtime_error("worker pool gone");
    };
    attempt = std::make_unique<recording::RecordingUploadAttempt>(deps);
    auto failed = runAttempt(attemptLocalId);
    ASSERT_TRUE(failed->error);
    // This single entry also shows that the cancelled run above wrote nothing. Only an encoding
    // error falls back to the WAV; here the exception's own text becomes the failure.
    EXPECT_EQ(store->journal, QStringList{QStringLiteral("failed worker pool gone")});
    EXPECT_EQ(audio->requestCount(), 0u);
}

} // namespace
} // namespace zelm::test

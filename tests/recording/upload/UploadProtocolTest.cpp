// The three-step upload protocol and the channel look-up against the
// stand-in's audio endpoints.

#include "UploadFixture.h"

#include "core/HttpTransportError.h"

#include <QTcpSocket>

namespace zelm::test {
namespace {

using recording::Saved;
using recording::Upload;
using recording::UploadDecodingError;
using recording::UploadError;
using recording::RecordingUploadClient;
using Behaviour = AudioStandIn::Behaviour;
using Endpoint = AudioStandIn::Endpoint;

const QString protocolRecordingUuid = QStringLiteral("0B5D1E59-3C2A-4F7E-9A61-8C3D2E1F0A4B");

class UploadProtocolTest : public UploadFixture {
protected:
    // Gets a real slot through prepare and replaces its headers with the given ones, even when
    // that list is empty. n is the number of slots the test has asked for so far, counted from 1;
    // the URL check catches a wrong count. If prepare fails, an empty Upload is used and the same
    // check fails.
    Upload slotFor(int n, QList<QPair<QString, QString>> headers = {})
    {
        // The stand-in registers an object route per slot it hands out.
        auto slot = drive(upload->prepare(QStringLiteral("audio/mp4"), 1000.0, std::nullopt));
        EXPECT_FALSE(slot->error);
        Upload out = slot->value.value_or(Upload{});
        EXPECT_EQ(out.uploadUrl, audio->objectUrl(n));
        out.headers = std::move(headers);
        return out;
    }

    // Counts by state and not by the number of socket objects, since a closed socket can remain a
    // child of the backend until it is deleted.
    int connectedSockets()
    {
        int n = 0;
        for (QTcpSocket *socket : backend.findChildren<QTcpSocket *>())
            n += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
        return n;
    }
};

TEST_F(UploadProtocolTest, PrepareAsksForASlotWithTheBearerTokenAndReadsTheAnswer)
{
    audio->slotHeaders = {{QStringLiteral("Content-Type"), QStringLiteral("audio/mp4")},
                          {QStringLiteral("x-amz-meta-recording"), QStringLiteral("abc")}};
    // The fraction is cut off, not rounded: 1234.9 ms is sent as 1234.
    auto out = drive(upload->prepare(QStringLiteral("audio/mp4"), 1234.9, QStringLiteral("hello there")));
    ASSERT_FALSE(out->error);
    EXPECT_EQ(out->value->recordingId, protocolRecordingUuid);
    EXPECT_EQ(out->value->uploadUrl, audio->objectUrl(1));
    // The headers are a list of pairs, so the comparison covers their order as well as their
    // content.
    const QList<QPair<QString, QString>> expected{{QStringLiteral("Content-Type"), QStringLiteral("audio/mp4")},
                                                  {QStringLiteral("x-amz-meta-recording"), QStringLiteral("abc")}};
    EXPECT_EQ(out->value->headers, expected);

    const auto requests = audio->prepares();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("authorization"), QByteArray("Bearer ") + AudioStandIn::token);
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    const QJsonObject body = jsonOf(requests[0]);
    EXPECT_EQ(body.value("contentType").toString(), "audio/mp4");
    EXPECT_EQ(body.value("durationMs").toInteger(), 1234);
    EXPECT_EQ(body.value("clientTranscription").toString(), "hello there");
    EXPECT_EQ(body.value("platform").toString(), "macos");
    EXPECT_EQ(body.value("appVersion").toString(), "1.2.3");
}

TEST_F(UploadProtocolTest, PrepareBodyWritesDurationAndTranscriptAsGiven)
{
    struct Case {
        std::optional<double> duration;
        std::optional<QString> transcript;
        const char *json;
    };
    // The bodies are compared byte for byte, so the key order and the escaped slash count too. A
    // missing duration or transcript leaves its key out, while an empty transcript is written as
    // "". Durations are cut to whole milliseconds and never go below zero: -5.0 and 0.4 both give
    // 0.
    const Case cases[] = {
        {1234.9, std::nullopt, R"({"contentType":"audio\/wav","durationMs":1234,"platform":"macos","appVersion":"9"})"},
        {-5.0, std::nullopt, R"({"contentType":"audio\/wav","durationMs":0,"platform":"macos","appVersion":"9"})"},
        {std::nullopt, std::nullopt, R"({"contentType":"audio\/wav","platform":"macos","appVersion":"9"})"},
        {std::nullopt, QString(), R"({"contentType":"audio\/wav","clientTranscription":"","platform":"macos","appVersion":"9"})"},
        {0.4, QStringLiteral("a \"quote\""),
         R"({"contentType":"audio\/wav","durationMs":0,"clientTranscription":"a \"quote\"","platform":"macos","appVersion":"9"})"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RecordingUploadClient::prepareBody(QStringLiteral("audio/wav"), c.duration, c.transcript,
                                                      QStringLiteral("9")),
                  QByteArray(c.json));
}

TEST_F(UploadProtocolTest, AnAnswerThatIsNotAnUploadSlotIsADecodingFailure)
{
    const QByteArray answers[] = {
        R"({"recordingId":"r","uploadUrl":"https://x.test/o"})",               // no headers
        R"({"recordingId":"r","uploadUrl":"https://x.test/o","headers":{"a":1}})", // a header that is no string
        R"({"uploadUrl":"https://x.test/o","headers":{}})",                      // no recordingId
        R"({"recordingId":7,"uploadUrl":"https://x.test/o","headers":{}})",
        R"(["not","an","object"])",
    };
    for (const QByteArray &answer : answers) {
        // Each answer comes with status 200, so only its body can cause the failure. It is queued
        // for one request, which keeps the cases apart.
        audio->then(Endpoint::Prepare, Behaviour::raw(200, answer));
        auto out = drive(upload->prepare(QStringLiteral("audio/mp4"), 1.0, std::nullopt));
        EXPECT_TRUE(errorAs<UploadDecodingError>(out->error)) << answer.constData();
    }
    // An empty headers object and unknown keys are fine.
    audio->then(Endpoint::Prepare, Behaviour::raw(200, R"({"recordingId":"r","uploadUrl":"https://x.test/o","headers":{},"more":[1]})"));
    auto out = drive(upload->prepare(QStringLiteral("audio/mp4"), 1.0, std::nullopt));
    ASSERT_FALSE(out->error);
    // The id "r" is accepted here: prepare asks for a string, and the UUID form is checked only
    // when the id is used for a look-up.
    EXPECT_TRUE(out->value->headers.isEmpty());
}

TEST_F(UploadProtocolTest, WithoutASignedInUserNothingIsSent)
{
    // With no token to give, each call must fail before it reaches the wire, which the request
    // count at the end confirms.
    tokens.token.reset();
    auto prepared = drive(upload->prepare(QStringLiteral("audio/mp4"), 1.0, std::nullopt));
    auto looked = drive(upload->channelDestination(protocolRecordingUuid));
    const MonotonicTime start = clock.now();
    // Being signed out doesn't cut the retries short. The token is asked for again on each try, so
    // the count is one for prepare, one for the look-up and three here, five in all.
    auto confirmed = drive(upload->confirm(protocolRecordingUuid));
    const auto waited = clock.now() - start;

    for (const auto *error : {&prepared->error, &looked->error, &confirmed->error}) {
        const auto e = errorAs<UploadError>(*error);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), UploadError::Kind::unauthenticated);
        EXPECT_EQ(e->description(), "Please sign in to upload your recording.");
    }
    // Three attempts of "save", 1 s and 2 s apart, none of them sent.
    EXPECT_EQ(tokens.asked, 5);
    EXPECT_GE(waited, 3s);
    // The upper bound shows that no further pause follows the last try. It leaves room for the 100
    // ms steps in which drive moves the clock.
    EXPECT_LT(waited, 3500ms);
    EXPECT_EQ(audio->requestCount(), 0u);
}

TEST_F(UploadProtocolTest, TheObjectIsSentWithTheSlotsOwnHeadersOnly)
{
    // The first two headers belong to the object and must arrive. The others concern the
    // connection or the transport's own framing, and passing them on could contradict what the
    // HTTP client itself sends.
    const QList<QPair<QString, QString>> given{
        {QStringLiteral("Content-Type"), QStringLiteral("audio/mp4")},
        {QStringLiteral("x-amz-meta-recording"), QStringLiteral("abc")},
        {QStringLiteral("Host"), QStringLiteral("evil.test")},
        {QStringLiteral("Connection"), QStringLiteral("close")},
        {QStringLiteral("Keep-Alive"), QStringLiteral("timeout=5")},
        {QStringLiteral("Proxy-Authorization"), QStringLiteral("Basic eA==")},
        {QStringLiteral("TE"), QStringLiteral("trailers")},
        {QStringLiteral("Trailer"), QStringLiteral("x-checksum")},
        {QStringLiteral("Transfer-Encoding"), QStringLiteral("chunked")},
        {QStringLiteral("Upgrade"), QStringLiteral("websocket")},
    };
    // The pattern repeats every 251 bytes, which doesn't line up with power-of-two block sizes, so
    // a block lost, doubled or swapped in a 300 KiB body would show in the comparison.
    QByteArray audioBytes(300 * 1024, '\0');
    for (qsizetype i = 0; i < audioBytes.size(); ++i)
        audioBytes[i] = char(i * 31 % 251);
    const QString file = writeFile(QStringLiteral("take.m4a"), audioBytes);

    auto out = drive(upload->uploadObject(slotFor(1, given), file));
    ASSERT_FALSE(out->error);
    const auto objects = audio->objects();
    ASSERT_EQ(objects.size(), 1u);
    const standin::HttpRequest &put = objects[0];
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.body, audioBytes);
    // The length is announced in full, which goes with the absence of the slot's chunked
    // Transfer-Encoding below.
    EXPECT_EQ(put.header("content-length"), QByteArray::number(audioBytes.size()));
    EXPECT_EQ(put.header("content-type"), "audio/mp4");
    EXPECT_EQ(put.header("x-amz-meta-recording"), "abc");
    EXPECT_FALSE(put.hasHeader("authorization"));
    EXPECT_FALSE(put.hasHeader("proxy-authorization"));
    EXPECT_FALSE(put.hasHeader("keep-alive"));
    EXPECT_FALSE(put.hasHeader("te"));
    EXPECT_FALSE(put.hasHeader("trailer"));
    EXPECT_FALSE(put.hasHeader("transfer-encoding"));
    EXPECT_FALSE(put.hasHeader("upgrade"));
    // Host and Connection may be present with the transport's own values, so the checks are that
    // the slot's values didn't get through, not that the headers are missing.
    EXPECT_NE(put.header("host"), "evil.test");
    EXPECT_NE(put.header("connection"), "close");

    // No headers in the slot: none of the app's either (the transport's
    // own framing and defaults aside).
    auto bare = drive(upload->uploadObject(slotFor(2), file));
    ASSERT_FALSE(bare->error);
    const standin::HttpRequest second = audio->objects().at(1);
    EXPECT_FALSE(second.hasHeader("authorization"));
    EXPECT_FALSE(second.hasHeader("content-type"));
    EXPECT_EQ(second.body, audioBytes);
}

TEST_F(UploadProtocolTest, AnUnusableObjectAddressOrHeaderSendsNothing)
{
    // The file exists and can be read, so the failures in the loop can come only from the address
    // or the headers.
    const QString file = writeFile(QStringLiteral("take.wav"), "RIFF");
    struct Case {
        QString url;
        QList<QPair<QString, QString>> headers;
    };
    // Used in the header cases so that the header alone is at fault. A CR LF in a value would
    // start a new header line, and a space isn't allowed in a header name.
    const QString good = audio->objectUrl(1);
    const Case cases[] = {
        {QStringLiteral("not a url at all"), {}},
        {QStringLiteral("/objects/1"), {}},
        {QStringLiteral("ftp://127.0.0.1/objects/1"), {}},
        // Plain http leaves the machine: refused.
        {QStringLiteral("http://storage.example.com/objects/1"), {}},
        {QStringLiteral("file:///etc/passwd"), {}},
        {good, {{QStringLiteral("x-meta"), QStringLiteral("a\r\nAuthorization: Bearer stolen")}}},
        {good, {{QStringLiteral("bad name"), QStringLiteral("v")}}},
    };
    for (const Case &c : cases) {
        auto out = drive(upload->uploadObject(Upload{protocolRecordingUuid, c.url, c.headers}, file));
        const auto e = errorAs<UploadError>(out->error);
        ASSERT_TRUE(e) << c.url.toStdString();
        // The address and headers come from the service's answer, so an unusable one is reported
        // as an invalid response and not as a transport error.
        EXPECT_EQ(e->kind(), UploadError::Kind::invalidResponse);
        EXPECT_EQ(e->description(), "The recording upload returned an invalid response.");
    }
    // A missing file has an error type of its own, and it too is noticed before a request goes
    // out.
    auto missing = drive(upload->uploadObject(Upload{protocolRecordingUuid, good, {}}, dir.filePath("gone.wav")));
    EXPECT_TRUE(errorAs<recording::UploadFileError>(missing->error));
    // Checked once at the end, so it covers the loop and the missing file together.
    EXPECT_EQ(audio->requestCount(), 0u);
}

TEST_F(UploadProtocolTest, AnyStatusOutside2xxIsAnHttpStatusError)
{
    const QString file = writeFile(QStringLiteral("take.wav"), "RIFF....WAVE");
    // 204 and 300 lie close to either side of the limit, so a check for 200 alone or for anything
    // below 400 would fail here.
    const std::pair<int, bool> cases[] = {{200, true}, {201, true}, {204, true},
                                          {300, false}, {302, false}, {404, false}, {500, false}};
    int n = 0;
    for (const auto &[status, ok] : cases) {
        const Upload slot = slotFor(++n);
        // Here fail simply answers with the given status, the 2xx ones included. A 204 has no body
        // by the rules of HTTP, so it gets an empty one.
        audio->then(Endpoint::Object, Behaviour::fail(status, status == 204 ? QByteArray() : QByteArray("{}")));
        auto out = drive(upload->uploadObject(slot, file));
        if (ok) {
            EXPECT_FALSE(out->error) << status;
            continue;
        }
        const auto e = errorAs<UploadError>(out->error);
        ASSERT_TRUE(e) << status;
        EXPECT_EQ(e->kind(), UploadError::Kind::httpStatus);
        EXPECT_EQ(e->status(), status);
        EXPECT_EQ(e->description(), QStringLiteral("Recording upload failed (%1). Please retry.").arg(status));
    }
    // A redirect is an answer, never followed.
    EXPECT_EQ(audio->objects().size(), std::size(cases));
}

TEST_F(UploadProtocolTest, AStalledTransferEndsAtTheTransferTimeOut)
{
    auto deps = uploadDependencies();
    deps.transferTimeout = 30s;
    // Replaced before slotFor, which makes its prepare call through this client.
    upload = std::make_unique<RecordingUploadClient>(deps);
    const QString file = writeFile(QStringLiteral("take.wav"), QByteArray(64 * 1024, 'a'));
    const Upload slot = slotFor(1);
    audio->then(Endpoint::Object, Behaviour::stall());

    const MonotonicTime start = clock.now();
    auto out = realtime::testing::launch(upload->uploadObject(slot, file));
    // Waits without moving the clock, so the PUT is already stalled at the starting time and the
    // full 30 s are still to run.
    ASSERT_TRUE(settle([&] { return audio->objects().size() == 1; }));
    ASSERT_TRUE(runUntil([&] { return out->done; }, 60s, 1s));
    const auto e = errorAs<HttpTransportError>(out->error);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->isTimeout());
    EXPECT_GE(clock.now() - start, 30s);
    // The clock moves in steps of 1 s, so the end can be noticed up to one step late: between 30
    // and 31 s.
    EXPECT_LE(clock.now() - start, 31s);
}

TEST_F(UploadProtocolTest, TheTotalDeadlineHoldsWhateverTheTransferTimeOut)
{
    auto deps = uploadDependencies();
    // The deadline is far shorter than the transfer time-out, so an end at about 20 s can only
    // come from the deadline. Both are reported as a time-out.
    deps.transferTimeout = 100s;
    deps.transferDeadline = 20s;
    upload = std::make_unique<RecordingUploadClient>(deps);
    const QString file = writeFile(QStringLiteral("take.wav"), QByteArray(1024, 'a'));
    const Upload slot = slotFor(1);
    audio->then(Endpoint::Object, Behaviour::stall());

    const MonotonicTime start = clock.now();
    auto out = realtime::testing::launch(upload->uploadObject(slot, file));
    ASSERT_TRUE(runUntil([&] { return out->done; }, 60s, 1s));
    const auto e = errorAs<HttpTransportError>(out->error);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->isTimeout());
    EXPECT_GE(clock.now() - start, 20s);
    EXPECT_LE(clock.now() - start, 21s);
}

TEST_F(UploadProtocolTest, TheDefaultTimeOutsAreTwoHours)
{
    // The fixture's client is used as it stands, because its dependencies set neither limit and
    // the defaults therefore apply.
    const QString file = writeFile(QStringLiteral("take.wav"), QByteArray(1024, 'a'));
    const Upload slot = slotFor(1);
    audio->then(Endpoint::Object, Behaviour::stall());
    const MonotonicTime start = clock.now();
    auto out = realtime::testing::launch(upload->uploadObject(slot, file));
    ASSERT_TRUE(settle([&] { return audio->objects().size() == 1; }));
    // The stalled transfer sends nothing more: only its timers move it on.
    ASSERT_TRUE(runTimersUntil([&] { return out->done; }, 7300s));
    ASSERT_TRUE(errorAs<HttpTransportError>(out->error));
    EXPECT_GE(clock.now() - start, 7200s);
    // Two hours are 7200 s. The extra 10 s are tolerance, and the 7300 s limit above only ends a
    // run in which no time-out comes.
    EXPECT_LE(clock.now() - start, 7210s);
}

TEST_F(UploadProtocolTest, ADroppedConnectionIsATransportError)
{
    const QString file = writeFile(QStringLiteral("take.wav"), QByteArray(1024, 'a'));
    const Upload slot = slotFor(1);
    // Every connection is cut (Qt resends once on a fresh one by itself).
    audio->always(Endpoint::Object, Behaviour::drop());
    auto out = drive(upload->uploadObject(slot, file), 5s);
    // drive also returns when its limit runs out, so done is checked before the error is read.
    ASSERT_TRUE(out->done);
    const auto e = errorAs<HttpTransportError>(out->error);
    ASSERT_TRUE(e);
    // A cut connection carries neither flag, so callers can tell it from a time-out and from an
    // abort.
    EXPECT_FALSE(e->isTimeout());
    EXPECT_FALSE(e->isCancelled());
}

TEST_F(UploadProtocolTest, CancellingTheUploadAbortsItsReply)
{
    const QString file = writeFile(QStringLiteral("take.wav"), QByteArray(1024, 'a'));
    const Upload slot = slotFor(1);
    // Only the PUT's connection stays open from here on.
    for (QTcpSocket *socket : backend.findChildren<QTcpSocket *>())
        socket->abort();
    audio->then(Endpoint::Object, Behaviour::stall());
    const CancellationToken cancel = CancellationToken::create();
    auto out = realtime::testing::launch(upload->uploadObject(slot, file, cancel));
    ASSERT_TRUE(settle([&] { return audio->objects().size() == 1; }));
    // Confirms the starting point: without one open connection here, the wait for none at the end
    // would prove nothing.
    EXPECT_EQ(connectedSockets(), 1);

    cancel.cancel();
    // The clock stands still here, so the upload must end through the cancel and not through a
    // time-out.
    ASSERT_TRUE(settle([&] { return out->done; }));
    EXPECT_TRUE(errorAs<Cancelled>(out->error));
    // The client closed its end: the stand-in sees the connection go.
    EXPECT_TRUE(settle([&] { return connectedSockets() == 0; }));
}

TEST_F(UploadProtocolTest, ConfirmTriesThreeTimesOneAndTwoSecondsApart)
{
    audio->then(Endpoint::Save, Behaviour::fail(500));
    audio->then(Endpoint::Save, Behaviour::fail(502));
    const MonotonicTime start = clock.now();
    auto out = drive(upload->confirm(protocolRecordingUuid));
    ASSERT_FALSE(out->error);
    EXPECT_EQ(out->value->recordingId, protocolRecordingUuid);
    EXPECT_EQ(audio->saves().size(), 3u);
    // The pauses are 1 s after the first try and 2 s after the second. Staying under 3.5 s shows
    // there is none after the third.
    EXPECT_GE(clock.now() - start, 3s);
    EXPECT_LT(clock.now() - start, 3500ms);
    EXPECT_EQ(jsonOf(audio->saves()[0]).value("recordingId").toString(), protocolRecordingUuid);

    // Three failures (a 4xx too) give the last one.
    audio->then(Endpoint::Save, Behaviour::fail(500));
    audio->then(Endpoint::Save, Behaviour::fail(500));
    // The last failure differs from the two before it, so the 404 found below shows which of the
    // three is reported.
    audio->then(Endpoint::Save, Behaviour::fail(404));
    auto failed = drive(upload->confirm(protocolRecordingUuid));
    const auto e = errorAs<UploadError>(failed->error);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status(), 404);
    // The saves add up over the test: three from the confirmation that succeeded and three from
    // this one.
    EXPECT_EQ(audio->saves().size(), 6u);

    // An answer without the identifier is a decoding failure, retried too.
    audio->always(Endpoint::Save, Behaviour::raw(200, R"({"status":"saved"})"));
    auto undecodable = drive(upload->confirm(protocolRecordingUuid));
    EXPECT_TRUE(errorAs<UploadDecodingError>(undecodable->error));
    EXPECT_EQ(audio->saves().size(), 9u);

    // A connection that is always cut gives the transport error.
    audio->always(Endpoint::Save, Behaviour::drop());
    auto dropped = drive(upload->confirm(protocolRecordingUuid));
    EXPECT_TRUE(errorAs<HttpTransportError>(dropped->error));
    // At least 12 and not exactly, because Qt can resend a request by itself when its connection
    // is cut.
    EXPECT_GE(audio->saves().size(), 12u);
}

TEST_F(UploadProtocolTest, CancellingConfirmDuringAPauseSendsNoMore)
{
    audio->always(Endpoint::Save, Behaviour::fail(503));
    const CancellationToken cancel = CancellationToken::create();
    auto out = realtime::testing::launch(upload->confirm(protocolRecordingUuid, cancel));
    ASSERT_TRUE(settle([&] { return audio->saves().size() == 1; }));
    // Half-way into the 1 s pause after the first try, so the cancel meets a sleeping confirmation
    // and not a request on the wire.
    clock.advance(500ms);
    cancel.cancel();
    ASSERT_TRUE(runUntil([&] { return out->done; }, 10s));
    EXPECT_TRUE(errorAs<Cancelled>(out->error));
    // Longer than both pauses together (3 s), so a retry that had survived the cancel would be due
    // by now.
    clock.advance(5s);
    settle([] { return true; });
    EXPECT_EQ(audio->saves().size(), 1u);
}

TEST_F(UploadProtocolTest, TheChannelLookUpAsksForTheLowerCaseRecordingAndReadsItsChannel)
{
    // The recording id is in upper case, so requests are found under this path only if the client
    // lower-cases it.
    const QString path = protocolRecordingUuid.toLower();
    audio->addLookup(path);
    struct Case {
        QByteArray answer;
        std::optional<QString> channel;
    };
    // Only a bare UUID counts as a channel, and it is returned in lower case. Null, a missing key
    // and other text mean "no channel" and not an error. The braced form is listed because QUuid
    // parses it, so parsing alone wouldn't turn it away.
    const Case cases[] = {
        {R"({"channelId":"9F1C2B3A-4D5E-4F60-8A7B-1C2D3E4F5A6B"})", QStringLiteral("9f1c2b3a-4d5e-4f60-8a7b-1c2d3e4f5a6b")},
        {R"({"channelId":null})", std::nullopt},
        {R"({"other":1})", std::nullopt},
        {R"({"channelId":"general"})", std::nullopt},
        {R"({"channelId":"../../admin"})", std::nullopt},
        {R"({"channelId":"{9f1c2b3a-4d5e-4f60-8a7b-1c2d3e4f5a6b}"})", std::nullopt},
    };
    for (const Case &c : cases) {
        audio->lookupAnswers[path] = c.answer;
        auto out = drive(upload->channelDestination(protocolRecordingUuid));
        ASSERT_FALSE(out->error) << c.answer.constData();
        EXPECT_EQ(*out->value, c.channel) << c.answer.constData();
    }
    const auto requests = audio->lookups(path);
    // One look-up per case: an answer without a usable channel isn't asked for again at this
    // level.
    ASSERT_EQ(requests.size(), std::size(cases));
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("authorization"), QByteArray("Bearer ") + AudioStandIn::token);
    // A GET has no body, so it must not announce a content type.
    EXPECT_FALSE(requests[0].hasHeader("content-type"));

    // An error status is kept apart from a missing channel: the call fails with the status instead
    // of returning an empty result.
    audio->then(Endpoint::Lookup, Behaviour::fail(404));
    auto missing = drive(upload->channelDestination(protocolRecordingUuid));
    ASSERT_TRUE(errorAs<UploadError>(missing->error));
    EXPECT_EQ(errorAs<UploadError>(missing->error)->status(), 404);
}

TEST_F(UploadProtocolTest, ARecordingIdThatIsNoUuidNeverReachesThePath)
{
    // "save" is a path segment the client has its own use for. The fourth id starts with a valid
    // UUID, so the whole string has to match and not just its beginning. Braces and an empty id
    // are refused as well.
    const QString ids[] = {QStringLiteral("save"), QStringLiteral("../save"), QStringLiteral("a?b=c"),
                           QStringLiteral("0b5d1e59-3c2a-4f7e-9a61-8c3d2e1f0a4b/../save"),
                           QStringLiteral("{0b5d1e59-3c2a-4f7e-9a61-8c3d2e1f0a4b}"), QString()};
    for (const QString &id : ids) {
        auto out = drive(upload->channelDestination(id));
        const auto e = errorAs<UploadError>(out->error);
        ASSERT_TRUE(e) << id.toStdString();
        EXPECT_EQ(e->kind(), UploadError::Kind::invalidResponse);
    }
    EXPECT_EQ(audio->requestCount(), 0u);
}

TEST_F(UploadProtocolTest, AnIdWrittenIntoThePathStaysOneEncodedSegment)
{
    // The base path and trailing slash are there on purpose: the base has to stay in the result,
    // joined to the rest by a single slash.
    const QUrl host(QStringLiteral("https://harness.example.com/base/"));
    struct Case {
        QString segment;
        const char *url;
    };
    // Left as they are, "/" would add a segment, while "?" and "#" would begin the query and the
    // fragment. The percent sign is encoded too, so "100%" becomes "100%25" and decodes to the
    // same text again.
    const Case cases[] = {
        {QStringLiteral("0b5d1e59-3c2a-4f7e-9a61-8c3d2e1f0a4b"),
         "https://harness.example.com/base/client/audio/0b5d1e59-3c2a-4f7e-9a61-8c3d2e1f0a4b"},
        {QStringLiteral("../save"), "https://harness.example.com/base/client/audio/..%2Fsave"},
        {QStringLiteral("a?b=c#d"), "https://harness.example.com/base/client/audio/a%3Fb%3Dc%23d"},
        {QStringLiteral("100%"), "https://harness.example.com/base/client/audio/100%25"},
        {QStringLiteral("sp ace"), "https://harness.example.com/base/client/audio/sp%20ace"},
    };
    // Compared in the fully encoded form, because a more readable rendering of a QUrl may decode
    // some of the escapes under test.
    for (const Case &c : cases)
        EXPECT_EQ(RecordingUploadClient::endpoint(host, c.segment).toString(QUrl::FullyEncoded).toStdString(), c.url);
    // A host a token may not go to gives no address at all.
    EXPECT_TRUE(RecordingUploadClient::endpoint(QUrl(QStringLiteral("http://harness.example.com")), QStringLiteral("save")).isEmpty());
    // An empty host gives an empty address rather than a relative one.
    EXPECT_TRUE(RecordingUploadClient::endpoint(QUrl(), QStringLiteral("save")).isEmpty());
}

TEST_F(UploadProtocolTest, OnlyHttpsOrLoopbackHostsGetTheToken)
{
    auto deps = uploadDependencies();
    // Plain http is accepted from the fixture only because its host is the loopback address. This
    // one has the same scheme but a remote name, so prepare must refuse it.
    deps.harnessHost = QUrl(QStringLiteral("http://harness.example.com"));
    upload = std::make_unique<RecordingUploadClient>(deps);
    auto out = drive(upload->prepare(QStringLiteral("audio/mp4"), 1.0, std::nullopt));
    const auto e = errorAs<UploadError>(out->error);
    ASSERT_TRUE(e);
    // The same kind of error as for an unusable object address, although here the address comes
    // from the client's own settings.
    EXPECT_EQ(e->kind(), UploadError::Kind::invalidResponse);
}

} // namespace
} // namespace zelm::test

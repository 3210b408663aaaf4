// What the device-tool service relies on around the native-tool functions:
// reading claim and submission answers, classifying heartbeat failures, the
// retirement record, and the upload of attachments to the file store.
#include "RealtimeTestSupport.h"
#include "StandInBackend.h"
#include "UploadTestServer.h"

#include "backend/api/AttachmentUpload.h"
#include "backend/api/DeviceRetirement.h"
#include "backend/api/HeartbeatFailure.h"
#include "backend/api/NativeToolAnswer.h"
#include "backend/realtime/ClientError.h"
#include "backend/realtime/RealtimeClient.h"
#include "VirtualScheduler.h"

#include "platform/HttpClient.h"

#include <gtest/gtest.h>

using namespace zelm;
using namespace zelm::api;
using namespace zelm::api::testing;
using namespace zelm::realtime::testing;
using namespace std::chrono_literals;
using zelm::realtime::ClientError;
using zelm::standin::Call;
using zelm::standin::FunctionError;
using zelm::standin::StandInBackend;

// The same answer is read twice, once for each step, because the step only picks the fallback
// text. An answer that isn't an object gives "Invalid response format" at both steps, while an
// object without a usable error text gives the step's own message.
TEST(NativeToolAnswers, ReadAsTheServiceReadsThem)
{
    // Success needs the JSON boolean true: the string "true" and the number 1 both count as
    // failure. An error next to a true success is dropped, and an error that isn't a string, such
    // as {"text":"no"}, is passed over for the step's fallback. The array case holds a valid
    // success object and still fails, so the reader must not look inside it.
    const struct {
        const char *answer;
        bool success;
        const char *claimFailure;
        const char *submitFailure;
    } cases[] = {
        {R"({"success":true})", true, "", ""},
        {R"({"success":true,"error":"ignored"})", true, "", ""},
        {R"({"success":false,"error":"already claimed"})", false, "already claimed", "already claimed"},
        {R"({"success":"true"})", false, "Failed to mark executing", "Failed to submit result"},
        {R"({"success":1})", false, "Failed to mark executing", "Failed to submit result"},
        {R"({"error":{"text":"no"}})", false, "Failed to mark executing", "Failed to submit result"},
        {R"({})", false, "Failed to mark executing", "Failed to submit result"},
        {R"([{"success":true}])", false, "Invalid response format", "Invalid response format"},
        {R"("success")", false, "Invalid response format", "Invalid response format"},
        {"null", false, "Invalid response format", "Invalid response format"},
    };
    for (const auto &c : cases) {
        // Names the answer in the failure output, since all cases share the same expectations
        // below.
        SCOPED_TRACE(c.answer);
        const AnyCodable answer = AnyCodable::fromJson(c.answer);
        const NativeToolAnswer claim = readNativeToolAnswer(answer, NativeToolStep::MarkExecuting);
        const NativeToolAnswer submit = readNativeToolAnswer(answer, NativeToolStep::SubmitResult);
        EXPECT_EQ(claim.success, c.success);
        EXPECT_EQ(submit.success, c.success);
        EXPECT_EQ(claim.failure, c.claimFailure);
        EXPECT_EQ(submit.failure, c.submitFailure);
    }
}

// Only one shape asks for sign-in: an error made by ClientError::convex whose data is exactly the
// text "Not authenticated". The same words inside a data object, in a server error or in a plain
// runtime_error stay Retryable, so a classifier that merely searched the message would fail here.
TEST(HeartbeatFailures, OnlyTheBackendsNotAuthenticatedAsksForSignIn)
{
    const struct {
        const char *name;
        // Held as exception_ptr so that errors of unrelated types fit one table and reach the
        // classifier in the form a finished call's error has.
        std::exception_ptr error;
        HeartbeatFailure expected;
    } cases[] = {
        {"thrown text",
         std::make_exception_ptr(
             ClientError::convex("Uncaught ConvexError: Not authenticated", AnyCodable("Not authenticated"))),
         HeartbeatFailure::NeedsAuthentication},
        {"other thrown text", std::make_exception_ptr(ClientError::convex("x", AnyCodable("Device unknown"))),
         HeartbeatFailure::Retryable},
        {"thrown object",
         std::make_exception_ptr(
             ClientError::convex("x", AnyCodable(AnyCodable::Object{{"message", AnyCodable("Not authenticated")}}))),
         HeartbeatFailure::Retryable},
        {"server error saying so", std::make_exception_ptr(ClientError::server("Not authenticated")),
         HeartbeatFailure::Retryable},
        {"connection lost", std::make_exception_ptr(ClientError::internal("Connection lost")),
         HeartbeatFailure::Retryable},
        {"anything else", std::make_exception_ptr(std::runtime_error("Not authenticated")),
         HeartbeatFailure::Retryable},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classifyHeartbeatFailure(c.error), c.expected);
    }
}

namespace {

// Runs the real client and uploader against two local servers, one for backend functions and one
// for files, with time taken from a virtual clock.
class DeviceToolsOverTheWire : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on to ask a
        // server that isn't listening for its address.
        ASSERT_TRUE(backend.listen());
        ASSERT_TRUE(store.listen());
    }

    std::unique_ptr<realtime::RealtimeClient> makeClient()
    {
        realtime::RealtimeClient::Options o;
        // A fixed value instead of chance makes whatever the client derives from it the same on
        // every run.
        o.random = [] { return 0.5; };
        return std::make_unique<realtime::RealtimeClient>(backend.deploymentUrl(), clock, o);
    }

    // Tests assert the result before they read a call's value or error, because neither can be
    // relied on until the call is done.
    bool pump(const std::function<bool()> &done) { return pumpUntil(clock, done); }

    // Declared before the HTTP client, which is constructed from it. Members are destroyed in
    // reverse order, so the clock also outlives its user; keep this order.
    VirtualScheduler clock;
    StandInBackend backend;
    UploadTestServer store;
    platform::HttpClient network{clock};
};


TEST_F(DeviceToolsOverTheWire, HeartbeatAndRetirementAsTheServiceSendsThem)
{
    // The handlers capture these and the flag by reference. The client is created after them and
    // so destroyed first.
    std::vector<std::string> heartbeats, deregistrations;
    bool signedIn = true;
    backend.addMutation(QStringLiteral("nativeTools/devices:heartbeat"), [&](const Call &call) -> AnyCodable {
        heartbeats.push_back(call.args.toJson());
        // The data argument, not the longer message, carries the exact text that the classifier
        // looks for.
        if (!signedIn)
            throw FunctionError{"Uncaught ConvexError: Not authenticated", AnyCodable("Not authenticated")};
        return AnyCodable::null;
    });
    backend.addMutation(QStringLiteral("nativeTools/devices:deregister"), [&](const Call &call) {
        deregistrations.push_back(call.args.toJson());
        return AnyCodable::null;
    });
    auto client = makeClient();

    auto beat = [&] {
        // The same call is used for both beats, so the signedIn flag alone makes the second one
        // fail.
        return launch(client->nativetoolsDevicesHeartbeat("dev-1", NativeToolsDevicesHeartbeatPlatform::macos, "1.4.0",
                                                          std::vector<std::string>{}, 7.0));
    };
    auto first = beat();
    ASSERT_TRUE(pump([&] { return first->done; }));
    EXPECT_FALSE(first->error);
    // Flipped only after the first beat is done; the handler reads the flag when a request
    // arrives, not when it was registered.
    signedIn = false;
    auto second = beat();
    ASSERT_TRUE(pump([&] { return second->done; }));
    EXPECT_EQ(classifyHeartbeatFailure(second->error), HeartbeatFailure::NeedsAuthentication);
    // The refused beat is recorded too, because the handler stores the arguments before it throws.
    ASSERT_EQ(heartbeats.size(), 2u);
    // The comparison is on exact text: members come in name order, the double 7.0 is written as 7,
    // and the empty capability list is sent as [] rather than left out.
    EXPECT_EQ(heartbeats[0],
              R"({"appVersion":"1.4.0","beatSequence":7,"capabilities":[],"deviceId":"dev-1","platform":"macos"})");

    // The reason reaches the backend only as signedOut: Stopped gives true, GaveUp gives false.
    // The 8 passed in comes out as beatSequence, and deviceRetirement supplies the platform
    // itself.
    for (const auto reason : {DeviceRetirementReason::Stopped, DeviceRetirementReason::GaveUp}) {
        auto done = launch(client->nativetoolsDevicesDeregister("dev-1", deviceRetirement(8, reason)));
        // Waiting inside the loop fixes the order of the two recorded calls, which the comparison
        // below depends on.
        ASSERT_TRUE(pump([&] { return done->done; }));
    }
    EXPECT_EQ(deregistrations,
              (std::vector<std::string>{
                  R"({"deviceId":"dev-1","retirement":{"beatSequence":8,"platform":"macos","signedOut":true}})",
                  R"({"deviceId":"dev-1","retirement":{"beatSequence":8,"platform":"macos","signedOut":false}})"}));
}

TEST_F(DeviceToolsOverTheWire, UploadAnswers)
{
    // Contains a byte above 0x7F and line-break characters, so a body that was converted as text
    // on its way would no longer compare equal.
    const QByteArray bytes("\x89PNG\r\n\x1a\n-picture-bytes", 21);
    using Kind = AttachmentUploadError::Kind;
    // The two optionals encode three outcomes: a storageId means success, a failure means an
    // AttachmentUploadError of that kind, and neither means a DecodingError. Status 201 is refused
    // even with a good body. A numeric size beside a valid storageId spoils the whole answer, so
    // every member has to be a string. The large answer is well-formed with status 200 and is
    // maxAnswerSize + 16 bytes long (14 before the run of k, 2 after), so its size alone gets it
    // refused.
    const struct {
        const char *name;
        UploadTestServer::Response response;
        std::optional<std::string> storageId;
        std::optional<Kind> failure; // neither: the JSON reader's error
    } cases[] = {
        {"stored", {200, R"({"storageId":"kg2abc"})", {}}, "kg2abc", std::nullopt},
        {"refused", {500, R"({"storageId":"kg2abc"})", {}}, std::nullopt, Kind::UploadFailed},
        {"created is not ok", {201, R"({"storageId":"kg2abc"})", {}}, std::nullopt, Kind::UploadFailed},
        {"no storageId", {200, R"({"id":"kg2abc"})", {}}, std::nullopt, Kind::MissingStorageId},
        {"not only strings", {200, R"({"storageId":"kg2abc","size":21})", {}}, std::nullopt, Kind::MissingStorageId},
        {"storageId not a string", {200, R"({"storageId":5})", {}}, std::nullopt, Kind::MissingStorageId},
        {"not an object", {200, R"(["kg2abc"])", {}}, std::nullopt, Kind::MissingStorageId},
        {"not JSON", {200, "stored!", {}}, std::nullopt, std::nullopt},
        {"answer too large",
         {200, "{\"storageId\":\"" + QByteArray(AttachmentUploader::maxAnswerSize, 'k') + "\"}", {}},
         std::nullopt,
         Kind::UploadFailed},
    };
    AttachmentUploader uploader(network);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so that the count and index 0 below refer to this case's request
        // alone.
        store.requests.clear();
        store.handler = [&](const standin::HttpRequest &) { return c.response; };
        auto upload = launch(uploader.upload(store.url(QStringLiteral("/upload?token=abc")).toString(), bytes,
                                             QStringLiteral("image/png")));
        ASSERT_TRUE(pump([&] { return upload->done; }));
        // Exactly one request even for the refused cases: the uploader doesn't try again by
        // itself.
        ASSERT_EQ(store.requests.size(), 1u);
        EXPECT_EQ(store.requests[0].method, "POST");
        // The query has to arrive unchanged, as the upload token is part of the address.
        EXPECT_EQ(store.requests[0].target, "/upload?token=abc");
        EXPECT_EQ(store.requests[0].header("content-type"), "image/png");
        EXPECT_EQ(store.requests[0].body, bytes);
        if (c.storageId) {
            ASSERT_FALSE(upload->error);
            EXPECT_EQ(*upload->value, *c.storageId);
        } else if (c.failure) {
            EXPECT_EQ(errorOf<AttachmentUploadError>(upload->error).kind(), *c.failure);
        } else {
            // Text that isn't JSON at all surfaces as the parser's own error and isn't turned into
            // MissingStorageId.
            EXPECT_EQ(errorOf<coding::DecodingError>(upload->error).kind(), coding::DecodingError::Kind::DataCorrupted);
        }
    }
}

// The one rule of every upload (device tools, feedback, quick-launch chats).
TEST_F(DeviceToolsOverTheWire, FilesGoOnlyToHttpsOrTheLoopback)
{
    for (const char *url :
         {"https://files.example.com/upload?token=1", "http://127.0.0.1:9/upload", "http://[::1]:9/u"})
        EXPECT_TRUE(AttachmentUploader::acceptsAddress(QUrl(QString::fromLatin1(url)))) << url;
    // Only an address is known to be the loopback, not a name that resolves to it.
    for (const char *url : {"http://files.example.com/upload", "http://10.0.0.1/upload", "ftp://127.0.0.1/upload",
                            "http://localhost:9/upload", "file:///tmp/upload", "https:///upload", "/upload",
                            "not a url at all", ""})
        EXPECT_FALSE(AttachmentUploader::acceptsAddress(QUrl(QString::fromLatin1(url)))) << url;

    // The same rule seen through upload(): a refused address arrives as the error of the finished
    // call, whether the text is a proper URL with a forbidden target or can't be used as a URL.
    AttachmentUploader uploader(network);
    auto plain =
        launch(uploader.upload(QStringLiteral("http://files.example.com/upload"), "x", QStringLiteral("text/plain")));
    auto garbage = launch(uploader.upload(QStringLiteral("::not an address"), "x", QStringLiteral("text/plain")));
    ASSERT_TRUE(pump([&] { return plain->done && garbage->done; }));
    EXPECT_EQ(errorOf<AttachmentUploadError>(plain->error).kind(), AttachmentUploadError::Kind::InvalidUploadUrl);
    EXPECT_EQ(errorOf<AttachmentUploadError>(garbage->error).kind(), AttachmentUploadError::Kind::InvalidUploadUrl);
    EXPECT_STREQ(errorOf<AttachmentUploadError>(plain->error).what(), "Invalid upload URL");
}

// The address rule holds for each hop, not just for the address the caller passed in.
TEST_F(DeviceToolsOverTheWire, RedirectsAreFollowedOnlyToAcceptedAddresses)
{
    AttachmentUploader uploader(network);
    // One handler plays all the roles by path. A 307 obliges the client to repeat the method and
    // body at the new address, which the /final checks rely on.
    store.handler = [&](const standin::HttpRequest &r) -> std::optional<UploadTestServer::Response> {
        if (r.path() == "/moved")
            return UploadTestServer::Response{307, {}, store.url(QStringLiteral("/final")).toEncoded()};
        if (r.path() == "/away")
            return UploadTestServer::Response{307, {}, "http://10.255.255.1/steal"};
        if (r.path() == "/downgrade")
            return UploadTestServer::Response{302, {}, "ftp://127.0.0.1/final"};
        return UploadTestServer::Response{200, R"({"storageId":"kg2moved"})", {}};
    };
    auto moved =
        launch(uploader.upload(store.url(QStringLiteral("/moved")).toString(), "bytes", QStringLiteral("text/plain")));
    ASSERT_TRUE(pump([&] { return moved->done; }));
    ASSERT_FALSE(moved->error);
    EXPECT_EQ(*moved->value, "kg2moved");
    // Qt may send a request again on a connection that closed under it, so
    // the count is not exact: what matters is where they went and that the
    // redirect kept the method and the body.
    QStringList paths;
    for (const standin::HttpRequest &r : store.requests)
        paths << QString::fromLatin1(r.path());
    // Two is the least a followed redirect can produce, /moved and then /final. A resend such as
    // /moved, /moved, /final passes as well.
    ASSERT_GE(store.requests.size(), 2u) << paths.join(u' ').toStdString();
    EXPECT_EQ(paths.front(), QStringLiteral("/moved"));
    for (const QString &path : paths)
        EXPECT_TRUE(path == QStringLiteral("/moved") || path == QStringLiteral("/final")) << path.toStdString();
    // The last request is the one that was answered with the storageId, so method and body are
    // checked there.
    EXPECT_EQ(store.requests.back().path(), "/final");
    EXPECT_EQ(store.requests.back().method, "POST");
    EXPECT_EQ(store.requests.back().body, "bytes");

    for (const char *path : {"/away", "/downgrade"}) {
        SCOPED_TRACE(path);
        store.requests.clear();
        auto refused = launch(
            uploader.upload(store.url(QString::fromLatin1(path)).toString(), "bytes", QStringLiteral("text/plain")));
        ASSERT_TRUE(pump([&] { return refused->done; }));
        // The kind is UploadFailed and not InvalidUploadUrl, because the address given to upload()
        // was acceptable and only the redirect's target was not.
        EXPECT_EQ(errorOf<AttachmentUploadError>(refused->error).kind(), AttachmentUploadError::Kind::UploadFailed);
        // The store sees the first request alone; a refused target must not lead to another try
        // here.
        EXPECT_EQ(store.requests.size(), 1u);
    }
}

TEST_F(DeviceToolsOverTheWire, AnUnansweredUploadFailsAfterSixtySeconds)
{
    AttachmentUploader uploader(network);
    // An empty optional leaves the request without an answer, so only the time limit can end the
    // upload.
    store.handler = [](const standin::HttpRequest &) { return std::optional<UploadTestServer::Response>(); };
    auto upload =
        launch(uploader.upload(store.url(QStringLiteral("/slow")).toString(), "bytes", QStringLiteral("text/plain")));
    // The request must have reached the store before the clock moves, or the time would not be
    // counted against an upload under way.
    ASSERT_TRUE(pump([&] { return store.requests.size() == 1; }));
    clock.advance(59s);
    // Lets a failure that came too early show itself; without this the check at 59 seconds could
    // pass just because nothing had been delivered yet.
    QCoreApplication::processEvents();
    EXPECT_FALSE(upload->done);
    // 59 + 1 = 60 seconds, the moment the limit is reached.
    clock.advance(1s);
    ASSERT_TRUE(pump([&] { return upload->done; }));
    EXPECT_EQ(errorOf<AttachmentUploadError>(upload->error).kind(), AttachmentUploadError::Kind::UploadFailed);
}

// Follows the whole chain: the backend hands out an address, the bytes are posted there, and the
// storageId from the store's answer is registered with the backend, whose vfsFileId is the result.
TEST_F(DeviceToolsOverTheWire, UploadAndRegisterOneFile)
{
    // The mutation reads this by reference on each call, so assigning to it later changes where
    // the next upload is sent.
    QString uploadUrl;
    std::vector<std::string> registered;
    backend.addMutation(QStringLiteral("nativeTools/attachments:generateUploadUrl"),
                        [&](const Call &) { return AnyCodable(uploadUrl); });
    backend.addMutation(QStringLiteral("nativeTools/attachments:registerAttachment"), [&](const Call &call) {
        registered.push_back(call.args.toJson());
        return AnyCodable::fromJson(R"({"vfsFileId":"vfs-9","storageUrl":null})");
    });
    auto client = makeClient();
    AttachmentUploader uploader(network);
    // The length is what must turn up as sizeBytes in the registration, 1500.
    const QByteArray bytes(1500, 'j');

    uploadUrl = store.url(QStringLiteral("/store?token=t")).toString();
    store.handler = [](const standin::HttpRequest &) {
        return UploadTestServer::Response{200, R"({"storageId":"kg2j"})", {}};
    };
    auto stored = launch(uploader.uploadAndRegister(*client, "session-1", "photo.jpg", "image/jpeg", bytes));
    ASSERT_TRUE(pump([&] { return stored->done; }));
    ASSERT_FALSE(stored->error);
    EXPECT_EQ(*stored->value, "vfs-9");
    // Ties the steps together: kg2j can only have come from the store's answer. The slash in the
    // MIME type is escaped because toJson writes it so.
    EXPECT_EQ(
        registered,
        std::vector<std::string>{
            R"({"fileName":"photo.jpg","mimeType":"image\/jpeg","sessionId":"session-1","sizeBytes":1500,"storageId":"kg2j"})"});

    // Nothing is registered after a failed upload, nor for an address files may not go to.
    store.handler = [](const standin::HttpRequest &) { return UploadTestServer::Response{503, {}, {}}; };
    auto failed = launch(uploader.uploadAndRegister(*client, "session-1", "photo.jpg", "image/jpeg", bytes));
    ASSERT_TRUE(pump([&] { return failed->done; }));
    EXPECT_EQ(errorOf<AttachmentUploadError>(failed->error).kind(), AttachmentUploadError::Kind::UploadFailed);
    // Drops the requests of the two earlier uploads, so that the emptiness check speaks for the
    // refused address alone.
    store.requests.clear();
    uploadUrl = QStringLiteral("http://files.example.com/store");
    auto elsewhere = launch(uploader.uploadAndRegister(*client, "session-1", "photo.jpg", "image/jpeg", bytes));
    ASSERT_TRUE(pump([&] { return elsewhere->done; }));
    EXPECT_EQ(errorOf<AttachmentUploadError>(elsewhere->error).kind(), AttachmentUploadError::Kind::InvalidUploadUrl);
    EXPECT_TRUE(store.requests.empty());
    // Still the one entry from the first upload after three runs.
    EXPECT_EQ(registered.size(), 1u);
}

} // namespace

// A new chat from the launcher against the stand-in backend: the thread is
// created and opened, attachments go up all at once to the storage route
// and ride with the text in the order their uploads finished; a changed web session sends nothing; failures
// reach the user.
#include "RealtimeTestSupport.h"
#include "StandInBackend.h"
#include "VirtualScheduler.h"
#include "Wait.h"

#include "backend/realtime/RealtimeClient.h"
#include "engagement/NativeEngagementAnalytics.h"
#include "quicklaunch/actions/QuickLaunchNewChat.h"
#include "quicklaunch/actions/QuickLaunchSubmissionAnalytics.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelm::quicklaunch {

using namespace std::chrono_literals;
namespace {

class NewChatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The client is built from the backend's address, so listening comes first. A failed
        // ASSERT here ends SetUp, and gtest then skips the test body.
        ASSERT_TRUE(backend.listen());
        client = std::make_unique<realtime::RealtimeClient>(backend.deploymentUrl(), clock);
        // `created` goes up before failCreate is looked at, so it counts calls that arrived, not
        // threads that were made.
        backend.addMutation(QStringLiteral("assistant/mutations:createThread"), [this](const standin::Call &call) {
            ++created;
            if (failCreate)
                throw standin::FunctionError{"Server Error", std::nullopt};
            EXPECT_EQ(*call.args.find("platform")->string(), "macos");
            return AnyCodable(std::string("th1"));
        });
        // uploadAddress is read when the call comes in, so a test may still set it after SetUp.
        // Left empty, it gives the backend's own storage route.
        backend.addMutation(QStringLiteral("chat/imageUpload:generateImageUploadUrl"), [this](const standin::Call &) {
            const std::string route = backend.deploymentUrl().toString().toStdString() + "/storage/upload";
            return AnyCodable(uploadAddress.value_or(route));
        });
        // The storageId is handed back as it came, so an attachment keeps the id its upload was
        // given. The mimeType "x" is a filler: the real types that the tests find in the message
        // cannot come from this answer.
        backend.addMutation(QStringLiteral("chat/imageUpload:validateChatAttachment"), [this](const standin::Call &call) {
            ++validated;
            return AnyCodable(AnyCodable::Object{{"storageId", *call.args.find("storageId")},
                                                 {"type", AnyCodable(std::string("file"))},
                                                 {"mimeType", AnyCodable(std::string("x"))},
                                                 {"size", AnyCodable(1.0)}});
        });
        backend.addMutation(QStringLiteral("assistant/mutations:sendMessage"), [this](const standin::Call &call) {
            sent.push_back(call.args);
            steps << QStringLiteral("send");
            return AnyCodable();
        });
        // Event names share the `steps` list with "send", which is what lets a test check that the
        // report came after the message.
        backend.addMutation(QStringLiteral("analytics/client:trackEvent"), [this](const standin::Call &call) {
            events.push_back(*call.args.find("event"));
            steps << QString::fromStdString(*events.back().find("eventName")->string());
            return AnyCodable();
        });
        backend.addAction(QStringLiteral("test:ping"), [](const standin::Call &) { return AnyCodable(); });
        // Without attribution support the events leave out foreground_session_id, which the first
        // test expects to find.
        compatibility.setAttributionSupported(true);
        QuickLaunchSubmissionAnalytics::Dependencies a;
        // Asks for the pointer at each call instead of keeping a copy, so after client.reset() it
        // yields null and not a dangling pointer.
        a.client = [this]() -> realtime::ConvexClient * { return client.get(); };
        a.compatibility = &compatibility;
        a.logWarning = [this](const QString &m) { logs << m; };
        analytics = std::make_unique<QuickLaunchSubmissionAnalytics>(std::move(a));
        backend.addRoute("POST", "/storage/upload", [this](const standin::HttpRequest &request) {
            // The number is taken before the outcome is known, so ids follow arrival and a failed
            // upload uses one up: an accepted first request gets "st1", a broken second gets none,
            // and the third gets "st3".
            const int n = ++uploads;
            // In this mode the request is parked with its content type as the key. The reply is
            // shared between `held` and the backend, so a test can release it later; uploadedTypes
            // is not filled.
            if (holdUploads) {
                held.push_back({QString::fromLatin1(request.header("content-type")), std::make_shared<standin::HeldReply>()});
                return standin::StandInHttpReply::holdUntilReleased(held.back().second);
            }
            // A test picks the failing upload by its MIME type, since the type of a dropped file
            // arrives here as the content-type header.
            if (request.header("content-type") == "text/broken")
                return standin::StandInHttpReply::json(500, {});
            uploadedTypes << QString::fromLatin1(request.header("content-type"));
            return standin::StandInHttpReply::json(200, QByteArray(R"({"storageId":"st)") + QByteArray::number(n) + "\"}");
        });
    }

    void TearDown() override
    {
        // Users go before what they use: the chat holds a raw pointer to the analytics, and the
        // analytics reaches the client through its callback.
        chat.reset();
        analytics.reset();
        client.reset();
    }

    // Kept apart from SetUp so that a test can set its switches first. The callbacks capture
    // `this` and read the fixture's members when they run.
    void make()
    {
        QuickLaunchNewChat::Dependencies deps;
        deps.client = [this]() -> realtime::ConvexClient * { return client.get(); };
        deps.http = &http;
        deps.appVersion = QStringLiteral("1.2.3");
        // Read afresh at each call, so a test changes the web session just by assigning
        // `generation`.
        deps.generation = [this] { return generation; };
        deps.openThread = [this](const QString &id) { opened << id; };
        deps.logError = [this](const QString &m) { logs << m; };
        deps.tellUser = [this](const QString &m) { told << m; };
        deps.sent = [this](const QString &id) { done << id; };
        deps.analytics = analytics.get();
        deps.now = [] { return chosenAt; };
        deps.foregroundSessionId = [] { return std::optional<QString>(QStringLiteral("fg1")); };
        chat = std::make_unique<QuickLaunchNewChat>(std::move(deps));
    }

    // A round trip through the stand-in: every call sent before it has been
    // answered, and each answer handled.
    void roundTrip()
    {
        // Tests call this before asserting that something did not happen, because an empty list
        // proves little while a call may still be under way.
        realtime::testing::await(clock, client->action(QStringLiteral("test:ping"), {}));
        zelm::test::drainQueued(&clock);
    }
    // The launcher's accepted-chat events the stand-in received.
    std::vector<AnyCodable> chatEvents() const
    {
        std::vector<AnyCodable> out;
        for (const AnyCodable &event : events)
            if (*event.find("eventName")->string() == "client_chat_message_submitted")
                out.push_back(event);
        return out;
    }

    // Runs the clock until the condition holds, with a limit of 10 s, and returns false if it
    // never did; callers wrap it in ASSERT_TRUE so that later lines can rely on the state.
    bool settle(const std::function<bool()> &until)
    {
        return realtime::testing::pumpUntil(clock, until, 10s);
    }

    // When the user chose to send.
    static inline const WallTime chosenAt = WallTime(std::chrono::seconds(1'700'000'000) + std::chrono::milliseconds(250));

    // Declared first and so destroyed last: the client, `http` and `compatibility` are all
    // constructed with this clock.
    VirtualScheduler clock;
    standin::StandInBackend backend;
    platform::HttpClient http{clock};
    std::unique_ptr<realtime::RealtimeClient> client;
    telemetry::NativeAnalyticsSchemaCompatibility compatibility{clock, nullptr};
    std::unique_ptr<QuickLaunchSubmissionAnalytics> analytics;
    std::unique_ptr<QuickLaunchNewChat> chat;
    std::vector<AnyCodable> sent, events;
    // `logs` takes both the chat's errors and the analytics' warnings, so an empty list means that
    // neither complained.
    QStringList opened, logs, told, done, uploadedTypes, steps;
    int created = 0;
    int uploads = 0;
    int validated = 0;
    // Uploads wait for the test to answer them: their type and their answer.
    bool holdUploads = false;
    // Entries stand in order of arrival, which is not fixed when uploads run together; look them
    // up by type, not by index.
    std::vector<std::pair<QString, std::shared_ptr<standin::HeldReply>>> held;
    bool failCreate = false;
    std::uint64_t generation = 1;
    // The upload address the backend issues, instead of the storage route.
    std::optional<std::string> uploadAddress;
};

TEST_F(NewChatTest, CreatesOpensUploadsAndSends)
{
    make();
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    QuickLaunchDroppedFile notes{QUuid::createUuid(), {}, QStringLiteral("notes.txt"), QStringLiteral("text/plain"), "hello"};
    // One byte over the limit, the smallest size that counts as too large.
    QuickLaunchDroppedFile big{QUuid::createUuid(), {}, QStringLiteral("big.bin"), QStringLiteral("application/octet-stream"),
                               QByteArray(maxAttachmentBytes + 1, 'x')};
    chat->start(QStringLiteral("Summarise these"), {red}, {notes, big});
    // Stops on success or on a message to the user, so a failure ends the wait early and prints
    // the log.
    ASSERT_TRUE(settle([this] { return !done.isEmpty() || !told.isEmpty(); })) << logs.join('\n').toStdString();
    EXPECT_EQ(opened, QStringList{QStringLiteral("th1")});
    // The oversized file never leaves this computer.
    uploadedTypes.sort();
    // Sorted first, because uploads sent together may arrive in either order. The bitmap shows up
    // as image/jpeg, so it was encoded before it was sent.
    EXPECT_EQ(uploadedTypes, (QStringList{"image/jpeg", "text/plain"}));
    ASSERT_EQ(sent.size(), 1u);
    const AnyCodable &args = sent.front();
    EXPECT_EQ(*args.find("threadId")->string(), "th1");
    EXPECT_EQ(*args.find("content")->string(), "Summarise these");
    EXPECT_EQ(*args.find("origin")->string(), "macos");
    AnyCodable::Array images = *args.find("images")->array();
    // A fatal check, since the lines below index both elements.
    ASSERT_EQ(images.size(), 2u);
    // Finish order may vary here, so the copy is sorted by name. The comparison is by byte, and
    // capital 'P' (80) comes before 'n' (110), which puts the pasted image first.
    std::sort(images.begin(), images.end(),
              [](const AnyCodable &a, const AnyCodable &b) { return *a.find("fileName")->string() < *b.find("fileName")->string(); });
    EXPECT_EQ(*images[0].find("fileName")->string(), "Pasted image.jpeg");
    EXPECT_EQ(*images[0].find("mimeType")->string(), "image/jpeg");
    EXPECT_EQ(*images[1].find("fileName")->string(), "notes.txt");
    EXPECT_EQ(*images[1].find("mimeType")->string(), "text/plain");
    // Which upload gets "st1" and which "st2" depends on arrival, so only their difference can be
    // checked.
    EXPECT_NE(*images[0].find("storageId")->string(), *images[1].find("storageId")->string());
    // Leaving out the oversized file brings no message to the user.
    EXPECT_TRUE(told.isEmpty());

    // Once the first message went out, the chat is reported as accepted:
    // its thread, when the user sent it, and the foreground session.
    ASSERT_TRUE(settle([this] { return !chatEvents().empty(); })) << logs.join('\n').toStdString();
    // indexOf gives -1 for a step that is missing, so if neither had been recorded the check would
    // compare -1 with 0 and fail.
    EXPECT_EQ(steps.indexOf(QStringLiteral("client_chat_message_submitted")), steps.indexOf(QStringLiteral("send")) + 1)
        << steps.join('|').toStdString();
    // Gives a second report time to arrive, so that the count of one below means something.
    roundTrip();
    const std::vector<AnyCodable> reported = chatEvents();
    ASSERT_EQ(reported.size(), 1u);
    const AnyCodable &accepted = *reported.front().find("metadata");
    EXPECT_EQ(*accepted.find("session_id")->string(), "th1");
    // chosenAt is 1'700'000'000 s plus 250 ms; in milliseconds that is 1'700'000'000'000 + 250.
    EXPECT_DOUBLE_EQ(*accepted.find("message_sent_at")->number(), 1'700'000'000'250.0);
    EXPECT_EQ(*accepted.find("foreground_session_id")->string(), "fg1");
}

// Every attachment is on its way before any has an answer, and the message
// lists them in the order their uploads finished; a failed one is left out.
TEST_F(NewChatTest, AttachmentsUploadTogetherAndRideInTheOrderTheyFinish)
{
    // Set before start(), so that the very first upload is already held.
    holdUploads = true;
    make();
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    QuickLaunchDroppedFile notes{QUuid::createUuid(), {}, QStringLiteral("notes.txt"), QStringLiteral("text/plain"), "hello"};
    QuickLaunchDroppedFile table{QUuid::createUuid(), {}, QStringLiteral("table.csv"), QStringLiteral("text/csv"), "a,b"};
    QuickLaunchDroppedFile broken{QUuid::createUuid(), {}, QStringLiteral("x.bin"), QStringLiteral("application/x-broken"), "x"};
    chat->start(QStringLiteral("Look"), {red}, {notes, table, broken});
    // One image and three files make four. Uploads sent one after another would stop at a single
    // held request, as none is answered yet.
    ASSERT_TRUE(settle([this] { return held.size() == 4; })) << logs.join('\n').toStdString();
    EXPECT_TRUE(sent.empty());

    // Answered last file first, one after the other.
    const auto answer = [this](const QString &type, int status, const QByteArray &body) {
        // The four types differ, so each call releases exactly one reply.
        for (auto &[heldType, reply] : held)
            if (heldType == type)
                reply->release(standin::StandInHttpReply::json(status, body));
    };
    // Each answer is waited for before the next is given, which fixes the finish order. A csv
    // counted in `validated` has been uploaded and has reached the validation call.
    answer(QStringLiteral("text/csv"), 200, R"({"storageId":"csv"})");
    ASSERT_TRUE(settle([this] { return validated == 1; }));
    answer(QStringLiteral("application/x-broken"), 500, {});
    // A failed upload never gets to validation, so its end is seen in the log instead, and the
    // next success brings `validated` to 2, not 3.
    ASSERT_TRUE(settle([this] { return logs.contains(QStringLiteral("File upload HTTP error")); }));
    answer(QStringLiteral("image/jpeg"), 200, R"({"storageId":"jpg"})");
    ASSERT_TRUE(settle([this] { return validated == 2; }));
    // Three of the four uploads are settled by now, yet the message still waits for the last one.
    EXPECT_TRUE(sent.empty());
    answer(QStringLiteral("text/plain"), 200, R"({"storageId":"txt"})");
    ASSERT_TRUE(settle([this] { return !sent.empty(); })) << logs.join('\n').toStdString();

    std::vector<std::string> order;
    for (const AnyCodable &image : *sent.front().find("images")->array())
        order.push_back(*image.find("storageId")->string());
    // The attachments were handed over as image, notes, table, broken, so this order can only come
    // from when they finished.
    EXPECT_EQ(order, (std::vector<std::string>{"csv", "jpg", "txt"}));
    EXPECT_EQ(*sent.front().find("content")->string(), "Look");
}

TEST_F(NewChatTest, ChangedWebSessionSendsNothing)
{
    backend.addMutation(QStringLiteral("test:marker"), [](const standin::Call &) { return AnyCodable(); });
    make();
    QuickLaunchDroppedFile notes{QUuid::createUuid(), {}, QStringLiteral("notes.txt"), QStringLiteral("text/plain"), "hello"};
    chat->start(QStringLiteral("hi"), {}, {notes});
    // Changed before the test pumps the clock, so the answer to the creation is handled under
    // generation 2 although start() ran under 1.
    generation = 2; // signed out, or another account, before the answers
    // The creation itself still reaches the backend; what gets dropped is all that would follow
    // its answer.
    ASSERT_TRUE(settle([this] { return created == 1; }));
    // A later call on the same connection is answered after the thread's
    // creation was: by then the chat has had that answer and stopped.
    auto marker = realtime::testing::launch(client->mutationValue(QStringLiteral("test:marker"), {}));
    ASSERT_TRUE(settle([&] { return marker->done; }));
    zelm::test::drainQueued(&clock);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(opened.isEmpty());
    // A changed session ends the chat silently and is not shown to the user as a failure.
    EXPECT_TRUE(told.isEmpty());
    roundTrip();
    EXPECT_TRUE(chatEvents().empty()) << "a chat that sent nothing was reported";
}

TEST_F(NewChatTest, FailuresAreToldToTheUser)
{
    failCreate = true;
    make();
    // Without text files or images, the creation is the only thing that can fail in this run.
    chat->start(QStringLiteral("hi"), {}, {});
    ASSERT_TRUE(settle([this] { return !told.isEmpty(); }));
    EXPECT_TRUE(logs.front().startsWith(QStringLiteral("Failed to create thread: ")));
    EXPECT_TRUE(opened.isEmpty());
    roundTrip();
    EXPECT_TRUE(chatEvents().empty()) << "a chat that was never created was reported";

    // A lost attachment: the rest is sent, and the user hears of the loss.
    failCreate = false;
    // Only `told` needs clearing. The first run sent no message, so sent.front() below belongs to
    // the second, while `logs` still starts with the creation error and is therefore searched with
    // contains().
    told.clear();
    QuickLaunchDroppedFile broken{QUuid::createUuid(), {}, QStringLiteral("b"), QStringLiteral("text/broken"), "x"};
    chat->start(QStringLiteral("with one lost"), {}, {broken});
    ASSERT_TRUE(settle([this] { return !done.isEmpty(); }));
    // With no attachment left, the key is missing altogether; an empty array is not sent.
    EXPECT_FALSE(sent.front().find("images"));
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.front().contains(QStringLiteral("could not be uploaded")));
    EXPECT_TRUE(logs.contains(QStringLiteral("File upload HTTP error")));
}

// Attachments go where every upload of the app may go (https, or plain http
// to a loopback address): the storage route named by a host name instead is
// never contacted, and the message goes without that attachment.
TEST_F(NewChatTest, AnAttachmentGoesOnlyToAnAddressUploadsAccept)
{
    QString byName = backend.deploymentUrl().toString() + QStringLiteral("/storage/upload");
    // Only the spelling of the host changes, while port and path stay the same, so the route would
    // answer if it were contacted.
    uploadAddress = byName.replace(QLatin1String("127.0.0.1"), QLatin1String("localhost")).toStdString();
    make();
    QuickLaunchDroppedFile notes{QUuid::createUuid(), {}, QStringLiteral("notes.txt"), QStringLiteral("text/plain"),
                                 "hello"};
    chat->start(QStringLiteral("with a refused address"), {}, {notes});
    ASSERT_TRUE(settle([this] { return !done.isEmpty(); })) << logs.join('\n').toStdString();
    // The route counts a request before doing anything else, so zero means that none arrived, not
    // that one was turned down.
    EXPECT_EQ(uploads, 0) << "the refused address was contacted";
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent.front().find("images"));
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.front().contains(QStringLiteral("could not be uploaded")));
    EXPECT_TRUE(logs.isEmpty()) << "a refused address is no upload failure: " << logs.join('\n').toStdString();
}

} // namespace
} // namespace zelm::quicklaunch

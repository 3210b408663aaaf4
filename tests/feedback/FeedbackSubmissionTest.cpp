// Feedback against the stand-in service on 127.0.0.1: attachment uploads,
// the diagnostics upload, the submission and its failure and retry.
#include "FeedbackFixture.h"

#include "core/Logger.h"

#include <QProcess>
#include <QTcpServer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace zelm;
using namespace zelm::test;
using namespace std::chrono_literals;
using zelm::realtime::testing::launch;

namespace {

// Builds a view from the fixture, gives it a message and attachments, launches the submit()
// coroutine and compares what the service recorded in uploads() and submitted with what the view
// shows. The tests drive progress themselves: pumpUntil runs until a condition holds, and advance
// moves the fixture's clock past delays and limits. Storage ids are numbered in the order uploads
// succeed, storage-1 and then storage-2, so an id in a submission tells which upload it came from.
// Replies, failures and the diagnostics source are fixture members, set before the step they are
// meant to affect.
std::vector<std::string> stringsOf(const AnyCodable &object, const char *key)
{
    std::vector<std::string> out;
    // An absent key and a value that is not an array both end as an empty vector, so a test that
    // must tell them apart has to look at find() itself.
    const AnyCodable *value = object.find(key);
    if (value && value->array()) {
        // An item that is not a string keeps its place as a marker. Skipping it would let a list
        // with a stray number still compare equal to the expected ids.
        for (const auto &item : *value->array())
            out.push_back(item.string() ? *item.string() : std::string("<not a string>"));
    }
    return out;
}

} // namespace

TEST_F(FeedbackFixture, SubmitsTrimmedMessageWithAttachmentsDiagnosticsAndDeviceInfo)
{
    auto &v = makeView();
    v.show();
    // Showing the view has already started the diagnostics capture, long before Send needs it.
    EXPECT_TRUE(v.hasDiagnosticsTask());
    // The spaces and the line break around the text are there to be trimmed: the submission below
    // must carry "Send button broke".
    v.setMessage(QStringLiteral("  Send button broke \n"));
    v.enqueueAttachment("hello", QStringLiteral("a.txt"), QStringLiteral("text/plain"));
    EXPECT_FALSE(v.canSubmit()) << "an upload in flight holds Send";
    ASSERT_TRUE(pumpUntil(clock, [&] { return allSettled(); }));
    ASSERT_EQ(v.attachments().size(), 1u);
    EXPECT_EQ(v.attachments()[0].state, FeedbackAttachment::State::uploaded);
    // The attachment is the first upload to succeed, hence storage-1; the diagnostics bundle,
    // uploaded during submit, becomes storage-2.
    EXPECT_EQ(v.attachments()[0].storageId, QStringLiteral("storage-1"));
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(uploads()[0].header("content-type"), "text/plain");
    EXPECT_EQ(uploads()[0].body, "hello");
    EXPECT_TRUE(v.canSubmit());

    // The handle is kept because the coroutine outlives the success: didSubmit() turns true first,
    // and sent->done follows after the dismissal delay.
    auto sent = launch(v.submit());
    ASSERT_TRUE(pumpUntil(clock, [&] { return v.didSubmit(); }));
    ASSERT_EQ(submitted.size(), 1u);
    const AnyCodable &args = submitted[0];
    EXPECT_EQ(str(args, "message"), "Send button broke");
    EXPECT_EQ(stringsOf(args, "attachmentStorageIds"), std::vector<std::string>{"storage-1"});
    EXPECT_EQ(str(args, "appLogsStorageId"), "storage-2");
    // Index 0 is still the attachment, so the bundle must be the one new request, posted as a zip
    // with exactly the bytes the capture produced.
    ASSERT_EQ(uploads().size(), 2u);
    EXPECT_EQ(uploads()[1].header("content-type"), "application/zip");
    EXPECT_EQ(uploads()[1].body, diagnostics->zip.zipData);

    const AnyCodable *device = args.find("deviceInfo");
    ASSERT_TRUE(device && device->object());
    EXPECT_EQ(str(*device, "appName"), "ZelmAssistantMac");
    // Matches text such as "ZelmAssistantMac/1.2 (build 34) macOS/14.5". Version and build must be
    // non-empty and free of spaces, so a missing value that leaves a gap fails here.
    const QRegularExpression agent(QStringLiteral("^ZelmAssistantMac/\\S+ \\(build \\S+\\) macOS/.+$"));
    EXPECT_TRUE(agent.match(QString::fromStdString(str(*device, "userAgent"))).hasMatch()) << str(*device, "userAgent");
    // Width and height are whole numbers joined by a plain x, as in 1440x900; a sign, a fraction
    // or a space does not match.
    const QRegularExpression size(QStringLiteral("^\\d+x\\d+$"));
    EXPECT_TRUE(size.match(QString::fromStdString(str(*device, "screenResolution"))).hasMatch());
    EXPECT_TRUE(size.match(QString::fromStdString(str(*device, "windowSize"))).hasMatch());
    // These values depend on the machine that runs the test, so it checks their presence and not
    // their text.
    for (const char *key : {"platform", "language", "timezone", "appVersion", "appBuild"})
        EXPECT_NE(str(*device, key), "<absent>") << key;

    // The bundle names the signed-in user.
    ASSERT_TRUE(diagnostics->lastReporter);
    EXPECT_EQ(diagnostics->lastReporter->userId, QStringLiteral("user-7"));
    EXPECT_EQ(diagnostics->lastReporter->email, QStringLiteral("ada@example.com"));
    EXPECT_EQ(diagnostics->lastReporter->name, QStringLiteral("Ada Lovelace"));

    // Success shows for 1.4 s, then the window is dismissed.
    EXPECT_TRUE(v.isSubmitting());
    // The property mirrors isSubmitting() for code that sees the view as a plain widget; both must
    // stay true while the success message shows.
    EXPECT_TRUE(v.property("busy").toBool()) << "the hosting window keeps a sending form";
    // 1300 ms falls just short of the 1.4 s delay and the next 200 ms bring the total to 1500 ms,
    // so the dismissal is pinned between the two.
    advance(1300ms);
    EXPECT_EQ(dismissals, 0);
    advance(200ms);
    ASSERT_TRUE(pumpUntil(clock, [&] { return sent->done; }));
    EXPECT_EQ(dismissals, 1);
    EXPECT_FALSE(v.isSubmitting());
    EXPECT_FALSE(v.property("busy").toBool());
    EXPECT_TRUE(logged.empty());
}

TEST_F(FeedbackFixture, OnlyA200WithStorageIdUploads)
{
    // One row per answer or address. uploaded is the expected end state of the attachment, and
    // logged says whether a warning is expected with it.
    struct Case {
        const char *what;
        std::optional<standin::StandInHttpReply> reply;
        std::optional<QString> address; // instead of the stand-in's route
        bool uploaded;
        // Separate from uploaded because a warning is expected just for a 200 whose body has no
        // usable storageId. Another status or a refused address fails the attachment without a log
        // record.
        bool logged;
    };
    const Case cases[] = {
        {"200 with storageId", std::nullopt, std::nullopt, true, false},
        {"201 Created", standin::StandInHttpReply::json(201, "{\"storageId\":\"s\"}"), std::nullopt, false, false},
        {"204 No Content", standin::StandInHttpReply{204, {}, {}, false}, std::nullopt, false, false},
        {"200 without storageId", standin::StandInHttpReply::json(200, "{\"id\":\"s\"}"), std::nullopt, false, true},
        {"200 with a numeric storageId", standin::StandInHttpReply::json(200, "{\"storageId\":7}"), std::nullopt,
         false, true},
        {"200 that is not JSON", standin::StandInHttpReply::json(200, "<html>ok</html>"), std::nullopt, false, true},
        {"plain http to another host", std::nullopt, QStringLiteral("http://storage.example.com/upload"), false, false},
        {"not a URL", std::nullopt, QStringLiteral("::nonsense::"), false, false},
        // The stand-in's own route, named instead of addressed.
        {"plain http to the loopback by name", std::nullopt, QStringLiteral("localhost"), false, false},
    };
    auto &v = makeView();
    // Kept aside because the loop overwrites uploadAddress, and both the rows without an address
    // and the final submit need the working route.
    const QString route = uploadAddress;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uploadReply = c.reply;
        uploadAddress = c.address.value_or(route);
        if (c.address == QLatin1String("localhost"))
            uploadAddress = QString(route).replace(QLatin1String("127.0.0.1"), QLatin1String("localhost"));
        // Emptied for each row so that logged[0] below is this row's record and a warning from an
        // earlier row cannot satisfy the check.
        logged.clear();
        // The request list grows over the whole loop, so each row is judged by the difference: one
        // more for an answered upload, none for a refused address.
        const std::size_t requestsBefore = uploads().size();
        v.enqueueAttachment("bytes", QString::fromLatin1(c.what), QStringLiteral("image/png"));
        ASSERT_TRUE(pumpUntil(clock, [&] { return allSettled(); }));
        // Attachments from earlier rows stay in the view, which makes the newest one the last.
        const FeedbackAttachment &a = v.attachments().back();
        EXPECT_EQ(a.state, c.uploaded ? FeedbackAttachment::State::uploaded : FeedbackAttachment::State::failed);
        EXPECT_EQ(a.storageId.has_value(), c.uploaded);
        // Compares both ways: a missing warning fails the row, and so does one that was not
        // expected.
        EXPECT_EQ(findLog(QStringLiteral("macOS feedback attachment upload failed")) != nullptr, c.logged);
        if (c.logged) {
            EXPECT_EQ(logged[0].level, telemetry::Analytics::LogLevel::Warn);
            EXPECT_FALSE(logged[0].metadata.value(QStringLiteral("error")).isEmpty());
        }
        // A refused address is never contacted.
        EXPECT_EQ(uploads().size(), requestsBefore + (c.address ? 0 : 1));
    }
    // Failed chips do not hold Send and are not sent.
    v.setMessage(QStringLiteral("hi"));
    // Without logs the submit has no upload of its own, so the attachments alone decide what is
    // sent.
    v.setIncludeLogs(false);
    // The last row left the localhost form in place, which the view refuses.
    uploadAddress = route;
    auto sent = launch(v.submit());
    ASSERT_TRUE(pumpUntil(clock, [&] { return v.didSubmit(); }));
    ASSERT_EQ(submitted.size(), 1u);
    // Nine attachments are in the view and one of them, from the first row, was uploaded; its id
    // is the single entry.
    EXPECT_EQ(stringsOf(submitted[0], "attachmentStorageIds").size(), 1u);
}

TEST_F(FeedbackFixture, CheckboxOffSendsNoDiagnosticsThoughTheCaptureRan)
{
    auto &v = makeView();
    v.show();
    // Waits until the capture has really run. Otherwise a missing log id could just mean that
    // there was nothing to send yet. The counter is read under the mutex of the diagnostics
    // source.
    ASSERT_TRUE(pumpUntil(clock, [&] {
        std::lock_guard lock(diagnostics->mutex);
        return diagnostics->zipCalls == 1;
    }));
    v.setMessage(QStringLiteral("no logs please"));
    v.setIncludeLogs(false);
    auto sent = launch(v.submit());
    ASSERT_TRUE(pumpUntil(clock, [&] { return v.didSubmit(); }));
    EXPECT_EQ(str(submitted[0], "appLogsStorageId"), "<absent>");
    // With no attachments the key is left out altogether and not sent as an empty list; stringsOf
    // would give an empty vector for both, so find() is used directly.
    EXPECT_EQ(submitted[0].find("attachmentStorageIds"), nullptr);
    EXPECT_TRUE(uploads().empty());
}

TEST_F(FeedbackFixture, FailedSubmitKeepsTheFormAndARetryReusesTheUploadedDiagnostics)
{
    // One failure is armed: the first submission is recorded and then fails, and the second goes
    // through.
    failSubmits = 1;
    auto &v = makeView();
    v.show();
    v.setMessage(QStringLiteral("crash on launch"));
    v.enqueueAttachment("png bytes", QStringLiteral("shot.png"), QStringLiteral("image/png"));
    ASSERT_TRUE(pumpUntil(clock, [&] { return allSettled(); }));

    auto first = launch(v.submit());
    // Waits for the end of the coroutine and not for didSubmit(), which stays false on this path.
    ASSERT_TRUE(pumpUntil(clock, [&] { return first->done; }));
    EXPECT_EQ(v.errorMessage(), QStringLiteral("Couldn't submit feedback. Please try again."));
    EXPECT_FALSE(v.isSubmitting());
    EXPECT_FALSE(v.property("busy").toBool());
    EXPECT_FALSE(v.didSubmit());
    EXPECT_TRUE(v.canSubmit());
    EXPECT_EQ(v.message(), QStringLiteral("crash on launch"));
    const LoggedRecord *failure = findLog(QStringLiteral("macOS feedback submit failed"));
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->level, telemetry::Analytics::LogLevel::Error);
    // One attachment and one bundle. Both had reached storage before the submission failed, which
    // is what the retry can build on.
    EXPECT_EQ(uploads().size(), 2u);

    auto second = launch(v.submit());
    ASSERT_TRUE(pumpUntil(clock, [&] { return v.didSubmit(); }));
    // The message of the first attempt must be gone once the second succeeds.
    EXPECT_FALSE(v.errorMessage());
    ASSERT_EQ(submitted.size(), 2u);
    // The failed attempt is in submitted too, so index 0 is the first try and index 1 the retry.
    // Equal ids show that the retry refers to the same stored files.
    EXPECT_EQ(str(submitted[1], "appLogsStorageId"), str(submitted[0], "appLogsStorageId"));
    EXPECT_EQ(stringsOf(submitted[1], "attachmentStorageIds"), stringsOf(submitted[0], "attachmentStorageIds"));
    EXPECT_EQ(uploads().size(), 2u) << "nothing is uploaded again";
    std::lock_guard lock(diagnostics->mutex);
    EXPECT_EQ(diagnostics->zipCalls, 1) << "nothing is captured again";
}

TEST_F(FeedbackFixture, AResultThatIsNotAStringIsAFailure)
{
    // The call itself succeeds but returns the number 42. The view takes a string result as proof
    // of success, so this must end like a failed call, with the form kept open.
    submitResult = AnyCodable(std::int64_t(42));
    auto &v = makeView();
    v.setMessage(QStringLiteral("x"));
    v.setIncludeLogs(false);
    auto sent = launch(v.submit());
    ASSERT_TRUE(pumpUntil(clock, [&] { return sent->done; }));
    EXPECT_FALSE(v.didSubmit());
    EXPECT_EQ(v.errorMessage(), QStringLiteral("Couldn't submit feedback. Please try again."));
}

TEST_F(FeedbackFixture, TextLogStandsInForAFailedBundle)
{
    // A capture result with no zip data and an error text. The error is what the warning below
    // must repeat.
    diagnostics->zip = {std::nullopt, QStringLiteral("zelm-diagnostics.zip"), QStringLiteral("disk full"), {}};
    auto &v = makeView();
    v.show();
    v.setMessage(QStringLiteral("logs as text"));
    auto sent = launch(v.submit());
    ASSERT_TRUE(pumpUntil(clock, [&] { return v.didSubmit(); }));
    // A single upload: the text log replaces the bundle, so no request is spent on a zip that does
    // not exist, and the text takes storage-1.
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(uploads()[0].header("content-type"), "text/plain");
    EXPECT_EQ(uploads()[0].body, "app log text");
    EXPECT_EQ(str(submitted[0], "appLogsStorageId"), "storage-1");
    const LoggedRecord *warn =
        findLog(QStringLiteral("macOS feedback diagnostics bundle failed — falling back to text logs"));
    ASSERT_NE(warn, nullptr);
    EXPECT_EQ(warn->metadata.value(QStringLiteral("error")), QStringLiteral("disk full"));
}

TEST_F(FeedbackFixture, FailedDiagnosticsUploadStillSendsTheFeedback)
{
    // Every upload in this test is answered with a 500, so the diagnostics never get a storage id.
    uploadReply = standin::StandInHttpReply::json(500, "{}");
    auto &v = makeView();
    v.setMessage(QStringLiteral("storage down"));
    auto sent = launch(v.submit()); // no capture yet: Send starts one
    ASSERT_TRUE(pumpUntil(clock, [&] { return v.didSubmit(); }));
    // The upload was tried once and given up. The submission then leaves out the log id and does
    // not fail with it.
    EXPECT_EQ(uploads().size(), 1u);
    EXPECT_EQ(str(submitted[0], "appLogsStorageId"), "<absent>");
}

TEST_F(FeedbackFixture, SendWaitsForTheCaptureAndTakesAttachmentsFinishedMeanwhile)
{
    auto slow = std::make_shared<SlowDiagnostics>();
    // Replaced before makeView, so the view captures through the slow source. The typed pointer
    // stays in the test because release() is what lets the capture finish.
    diagnostics = slow;
    auto &v = makeView();
    v.show();
    v.setMessage(QStringLiteral("slow capture"));
    auto sent = launch(v.submit());
    // Six seconds on the test's clock pass with the capture still held back; the send must go on
    // waiting, neither giving up nor leaving without the logs.
    advance(6000ms);
    EXPECT_TRUE(v.isSubmitting());
    EXPECT_TRUE(submitted.empty());

    // Pasted while Send waits: uploaded before the capture ends, so it goes along.
    v.enqueueAttachment("late", QStringLiteral("late.txt"), QStringLiteral("text/plain"));
    ASSERT_TRUE(pumpUntil(clock, [&] { return allSettled(); }));
    slow->release();
    ASSERT_TRUE(pumpUntil(clock, [&] { return v.didSubmit(); }));
    // The attachment was added after Send was pressed and is still included, so the ids are
    // collected after the capture and not when submit() starts. The bundle is uploaded last and
    // gets storage-2.
    EXPECT_EQ(stringsOf(submitted[0], "attachmentStorageIds"), std::vector<std::string>{"storage-1"});
    EXPECT_EQ(str(submitted[0], "appLogsStorageId"), "storage-2");
}

TEST_F(FeedbackFixture, RemovingAnUploadingAttachmentDropsItsResult)
{
    auto &v = makeView();
    // With a message in place the upload in flight is the one thing that holds Send, so removing
    // the attachment must free it at once.
    v.setMessage(QStringLiteral("oops"));
    v.enqueueAttachment("bytes", QStringLiteral("wrong.png"), QStringLiteral("image/png"));
    EXPECT_FALSE(v.canSubmit());
    v.removeAttachment(v.attachments()[0].id);
    EXPECT_TRUE(v.attachments().empty());
    EXPECT_TRUE(v.canSubmit());
    // Removing the chip does not stop the request: the service still stores the file, and its
    // answer arrives for an attachment that is no longer listed.
    ASSERT_TRUE(pumpUntil(clock, [&] { return storageCount == 1; }));
    // The expected outcome is that nothing happens, which leaves no condition to wait for. Fifty
    // short rounds give the late answer time to be delivered before the list is checked again.
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    EXPECT_TRUE(v.attachments().empty());
}

TEST_F(FeedbackFixture, AnUploadThatAnswersAfterItsWindowAndTimersAreGoneTouchesNeither)
{
    // The window's timers die with it, as when a window with its own
    // scheduler closes while an attachment is still on its way.
    auto own = std::make_unique<VirtualScheduler>();
    SendFeedbackView::Dependencies deps = dependencies();
    // The view gets a plain pointer, so own must outlive it: the view is reset first and the
    // scheduler after it.
    deps.scheduler = own.get();
    auto &v = makeView(deps);
    v.setIncludeLogs(false);
    v.enqueueAttachment("bytes", QStringLiteral("late.png"), QStringLiteral("image/png"));
    ASSERT_EQ(v.attachments().size(), 1u);
    // Only a drop after this upload reached storage is this upload's: an
    // earlier test's late upload may be dropped meanwhile.
    bool lateAnswerDropped = false;
    // The sink refers to a local variable, so it has to be removed before this test returns.
    Logger::setSink([&](Logger::Level, const char *category, const QString &message) {
        if (QByteArray(category) == "feedback" && message.startsWith(QStringLiteral("A feedback upload ended after"))
            && storageCount == 1)
            lateAnswerDropped = true;
    });
    view.reset();
    own.reset();
    // The result is stored and checked after the sink is cleared. An ASSERT here could return
    // early and leave the logger with a reference to a dead variable.
    const bool dropped = pumpUntil(clock, [&] { return lateAnswerDropped; });
    Logger::setSink({});
    EXPECT_TRUE(dropped) << "the late answer is dropped";
    EXPECT_EQ(uploads().size(), 1u) << "the upload itself went on";
}

TEST_F(FeedbackFixture, ReporterComesFromTheCurrentUser)
{
    // present says whether a reporter is expected at all; name is compared when there is one, and
    // may itself be missing.
    struct Case {
        const char *what;
        AnyCodable user;
        bool present;
        std::optional<QString> name;
    };
    const Case cases[] = {
        {"both names", currentUser, true, QStringLiteral("Ada Lovelace")},
        {"last name only", AnyCodable(AnyCodable::Object{{"_id", "u2"}, {"lastName", "Hopper"}}), true,
         QStringLiteral("Hopper")},
        {"no names", AnyCodable(AnyCodable::Object{{"_id", "u3"}, {"email", "x@example.com"}}), true, std::nullopt},
        {"no signed-in user", AnyCodable::null, false, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        currentUser = c.user;
        // The query's data has changed under the backend, so it is invalidated before the fetch;
        // the answer must come from this row's user and not the previous one.
        backend.invalidate();
        auto out = launch(feedback::fetchReporter(*client, clock, 5s));
        ASSERT_TRUE(pumpUntil(clock, [&] { return out->done; }));
        ASSERT_FALSE(out->error);
        // Two layers: out->value holds what the coroutine returned, and that in turn may hold no
        // reporter. A signed-out user is a normal result without a reporter, not an error.
        ASSERT_EQ(out->value->has_value(), c.present);
        if (c.present) {
            // A last name alone gives "Hopper" with no leading space, and a user without names
            // gives no name rather than an empty one.
            EXPECT_EQ((*out->value)->name, c.name);
        }
    }
}

TEST_F(FeedbackFixture, ReporterIsAbsentWhenTheQueryFailsOrIsSlow)
{
    // Replaces the user query with one that throws. fetchReporter must turn that into a missing
    // reporter, so that feedback can still be sent.
    backend.addQuery(QStringLiteral("users/users:getCurrentUser"),
                     [](const standin::Call &) -> AnyCodable { throw standin::FunctionError{"Unauthenticated", {}}; });
    // Measured on the test's clock: less than the 5 s limit passing shows that the error itself
    // ended the fetch and not the timeout.
    const auto start = clock.now();
    auto failed = launch(feedback::fetchReporter(*client, clock, 5s));
    ASSERT_TRUE(pumpUntil(clock, [&] { return failed->done; }));
    EXPECT_FALSE(failed->value->has_value());
    EXPECT_LT(clock.now() - start, 5s) << "a failure answers at once";

    // Now the backend does not answer at all, which leaves the 5 s limit as the way out: 4900 ms
    // are too few, and 200 ms more make 5100.
    backend.setSilent(true);
    auto slow = launch(feedback::fetchReporter(*client, clock, 5s));
    advance(4900ms);
    EXPECT_FALSE(slow->done);
    advance(200ms);
    ASSERT_TRUE(pumpUntil(clock, [&] { return slow->done; }));
    EXPECT_FALSE(slow->value->has_value());
    backend.setSilent(false);
}

// The application's own collectors behind the seam: the bundle that reaches
// storage is a zip that unzip reads, naming the signed-in user.
TEST_F(FeedbackFixture, RealBundleReachesStorageAsAZipNamingTheUser)
{
    auto deps = dependencies();
    deps.diagnostics = feedback::FeedbackDiagnosticsSource::system();
    auto &v = makeView(deps);
    v.show();
    v.setMessage(QStringLiteral("with the real bundle"));
    auto sent = launch(v.submit());
    // Real collectors take real time, hence the 90 s. A send that ends without success also stops
    // the wait, so the next line can report its message at once.
    ASSERT_TRUE(pumpUntil(clock, [&] { return v.didSubmit() || sent->done; }, 90s));
    ASSERT_TRUE(v.didSubmit()) << v.errorMessage().value_or(QString()).toStdString();
    ASSERT_EQ(uploads().size(), 1u);
    // The local copy keeps the request alive for as long as upload refers into it.
    const auto posted = uploads();
    const auto &upload = posted[0];
    ASSERT_EQ(upload.header("content-type"), "application/zip");

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString zip = dir.filePath(QStringLiteral("bundle.zip"));
    QFile file(zip);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(upload.body);
    // Closed before unzip starts, since buffered bytes would otherwise be missing from the file it
    // reads.
    file.close();
    QProcess list;
    // -Z1 prints the entry names alone, one per line, and the exit code is 0 only if the archive
    // could be read.
    list.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zip});
    ASSERT_TRUE(list.waitForFinished(30000));
    const QString entries = QString::fromUtf8(list.readAllStandardOutput());
    EXPECT_EQ(list.exitCode(), 0) << entries.toStdString();
    EXPECT_TRUE(entries.contains(QStringLiteral("summary.txt"))) << entries.toStdString();
    EXPECT_TRUE(entries.contains(QStringLiteral("unified-6h.log"))) << entries.toStdString();
    QProcess summary;
    // The path is passed as $0 and not pasted into the script, so special characters in it do no
    // harm. The single quotes keep the shell from expanding the pattern; unzip matches it and
    // finds summary.txt inside a folder as well.
    summary.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("unzip -p \"$0\" '*summary.txt'"), zip});
    ASSERT_TRUE(summary.waitForFinished(30000));
    const QString text = QString::fromUtf8(summary.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QStringLiteral("userId=user-7"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("userName=Ada Lovelace"))) << text.toStdString();
    EXPECT_EQ(str(submitted[0], "appLogsStorageId"), "storage-1");
}

TEST_F(FeedbackFixture, ASendTheServiceNeverAnswersEndsAtItsLimitAndSaysWhatFailed)
{
    // Nothing listens there: the realtime connection the send waits for
    // never comes.
    QTcpServer probe;
    // Listening without a port lets the system choose a free one. Closing the probe then leaves an
    // address where connections are refused.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const QUrl nowhere(QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort()));
    probe.close();
    // Replaced before dependencies() is called, so the view is built around the client that cannot
    // connect.
    client = std::make_unique<realtime::RealtimeClient>(nowhere, clock);

    SendFeedbackView::Dependencies deps = dependencies();
    // 19900 ms stay inside this limit and the further 200 ms, 20100 in total, go past it.
    deps.sendLimit = 20s;
    auto &v = makeView(deps);
    v.setMessage(QStringLiteral("the window froze"));
    v.setIncludeLogs(false);
    auto sent = launch(v.submit());
    advance(19900ms);
    EXPECT_FALSE(sent->done) << "still within the limit";
    EXPECT_TRUE(v.isSubmitting());
    EXPECT_TRUE(v.property("busy").toBool());

    advance(200ms);
    ASSERT_TRUE(pumpUntil(clock, [&] { return sent->done; }));
    EXPECT_FALSE(v.isSubmitting()) << "the spinner stops";
    EXPECT_FALSE(v.property("busy").toBool());
    EXPECT_FALSE(v.didSubmit());
    EXPECT_TRUE(v.canSubmit()) << "the user can send again";
    // A send that runs out of time has its own text, which points at the connection; a submission
    // the service rejects gets the general "Couldn't submit feedback" message.
    EXPECT_EQ(v.errorMessage(),
              QStringLiteral("Couldn't reach Zelm to send your feedback. Check your internet connection and try again."));
    EXPECT_EQ(v.message(), QStringLiteral("the window froze"));
    const LoggedRecord *failure = findLog(QStringLiteral("macOS feedback submit failed"));
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->level, telemetry::Analytics::LogLevel::Error);
    EXPECT_TRUE(submitted.empty());
}

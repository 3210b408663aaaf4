// The one HTTP path against a scripted server on 127.0.0.1: time-outs in
// virtual time, cancellation, redirects, the body cap, and the request's
// life when its client or scheduler goes first.
#include "platform/HttpClient.h"

#include "ScriptedHttpServer.h"
#include "core/ExceptionText.h"
#include "VirtualScheduler.h"

#include <QCoreApplication>
#include <QTemporaryFile>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace zelm::platform {
namespace {

using namespace std::chrono_literals;
using Answer = test::ScriptedHttpServer::Answer;

// What a request came to, shared by the coroutine that fills it and the test that reads it. Once
// `done` is true, either `response` or `error` is set; before that, neither may be relied on.
struct Outcome {
    std::optional<HttpResponse> response;
    std::exception_ptr error;
    bool done = false;
};

// Awaits the request and stores its result or its exception, so that a failure reaches the test as
// a value and does not escape from a task nobody awaits. Both parameters are taken by value
// because the coroutine outlives the call that started it: references would dangle at the first
// suspension.
QCoro::Task<void> record(QCoro::Task<HttpResponse> task, std::shared_ptr<Outcome> out)
{
    try {
        out->response = co_await std::move(task);
    } catch (...) {
        out->error = std::current_exception();
    }
    // Set last and on both paths, since it is what finishes() waits for.
    out->done = true;
}

// Starts a request without waiting for it. A QCoro task runs as soon as it is called and goes on
// after its Task object is dropped, so ignoring the result of record() does not stop it. The
// returned Outcome is the only way to follow it.
std::shared_ptr<Outcome> launch(HttpClient &client, HttpRequest request, CancellationToken cancel = {})
{
    auto out = std::make_shared<Outcome>();
    record(client.send(std::move(request), std::move(cancel)), out);
    return out;
}

// Turns the real event loop for up to 20 seconds, which the sockets need. The virtual scheduler
// does not move meanwhile, so no timeout can fire from the waiting itself. False means the outcome
// is not there yet, hence the ASSERT around it in the tests.
bool finishes(const std::shared_ptr<Outcome> &out) { return QTest::qWaitFor([&] { return out->done; }, 20000); }

// An exception_ptr can only be looked into by rethrowing it. An exception of another type is
// recorded as a test failure, and a placeholder is returned so that the caller can carry on.
HttpTransportError transportError(const std::shared_ptr<Outcome> &out)
{
    try {
        std::rethrow_exception(out->error);
    } catch (const HttpTransportError &e) {
        return e;
    } catch (...) {
    }
    ADD_FAILURE() << "not a transport error";
    return HttpTransportError(0, "none");
}

// A client on virtual time and a server on real sockets, built anew for each test, so request
// counts and paths start from nothing.
class HttpClientTest : public ::testing::Test {
protected:
    HttpRequest get(const QString &path) const
    {
        HttpRequest request;
        request.url = server.url(path);
        return request;
    }

    // The client is built from a reference to the scheduler, so the scheduler is declared first
    // and destroyed after it. Both are held by pointer so that a test can end them in the middle
    // of a request.
    std::unique_ptr<VirtualScheduler> scheduler = std::make_unique<VirtualScheduler>();
    std::unique_ptr<HttpClient> client = std::make_unique<HttpClient>(*scheduler);
    test::ScriptedHttpServer server;
};

TEST_F(HttpClientTest, AnswersStatusHeadersAndBodyAndReturnsARedirectUnfollowed)
{
    server.setHandler([](const QByteArray &path) {
        if (path == "/moved")
            return Answer::redirect(302, "/elsewhere");
        Answer answer = Answer::with(201, "hello");
        answer.headers.append(QPair<QByteArray, QByteArray>("X-Tag", "one"));
        return answer;
    });
    auto created = launch(*client, get(QStringLiteral("/a")));
    ASSERT_TRUE(finishes(created));
    ASSERT_FALSE(created->error);
    EXPECT_EQ(created->response->status, 201);
    EXPECT_EQ(created->response->body, "hello");
    // The server sent X-Tag, so the lookup must ignore case.
    EXPECT_EQ(created->response->header("x-tag"), QByteArray("one"));

    // The request carries no redirect rule, and then a 302 is an ordinary answer, handed over with
    // its Location.
    auto moved = launch(*client, get(QStringLiteral("/moved")));
    ASSERT_TRUE(finishes(moved));
    ASSERT_FALSE(moved->error);
    EXPECT_EQ(moved->response->status, 302);
    EXPECT_EQ(moved->response->header("Location"), QByteArray("/elsewhere"));
    // /elsewhere is absent, so the redirect really was not followed.
    EXPECT_EQ(server.paths(), (QList<QByteArray>{"/a", "/moved"}));
    EXPECT_EQ(client->pendingCount(), 0u);
    // A finished exchange must leave no timer behind, even though the time it was waiting for
    // never came.
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(HttpClientTest, ARedirectIsFollowedOnlyWhereTheRequestsRuleAllows)
{
    server.setHandler([](const QByteArray &path) {
        if (path == "/moved")
            return Answer::redirect(307, "/there");
        return Answer::with(200, "there");
    });
    HttpRequest follow = get(QStringLiteral("/moved"));
    follow.redirects = RedirectRule::noDowngrade();
    auto followed = launch(*client, follow);
    ASSERT_TRUE(finishes(followed));
    ASSERT_FALSE(followed->error);
    EXPECT_EQ(followed->response->status, 200);
    EXPECT_EQ(followed->response->body, "there");

    HttpRequest refuse = get(QStringLiteral("/moved"));
    // This rule is asked about the target and says no to /there. A refused redirect ends in an
    // error, unlike one without a rule, which is returned as the answer.
    refuse.redirects = RedirectRule::onlyTo([](const QUrl &url) { return url.path() != QLatin1String("/there"); });
    auto refused = launch(*client, refuse);
    ASSERT_TRUE(finishes(refused));
    EXPECT_TRUE(transportError(refused).isRedirectRefused());
    // The second /moved has no /there after it: the rule is asked before the target is contacted.
    EXPECT_EQ(server.paths(), (QList<QByteArray>{"/moved", "/there", "/moved"}));

    // The scheme rule, hop by hop.
    const auto rule = RedirectRule::noDowngrade();
    const QUrl https(QStringLiteral("https://a.example/")), http(QStringLiteral("http://a.example/"));
    // follow() takes the address being left and then the one it leads to, and is called here
    // without any network. From https only https may follow, while http may go to either.
    EXPECT_TRUE(rule.follow(https, QUrl(QStringLiteral("https://b.example/x"))));
    EXPECT_TRUE(rule.follow(http, QUrl(QStringLiteral("https://b.example/x"))));
    EXPECT_TRUE(rule.follow(http, QUrl(QStringLiteral("http://b.example/x"))));
    EXPECT_FALSE(rule.follow(https, QUrl(QStringLiteral("http://b.example/x"))));
    EXPECT_FALSE(rule.follow(https, QUrl(QStringLiteral("ftp://b.example/x"))));
    EXPECT_FALSE(rule.follow(https, QUrl(QStringLiteral("file:///etc/passwd"))));
}

TEST_F(HttpClientTest, TimeOutsRunInVirtualTime)
{
    // The answer never completes, so only a timer can end these requests.
    server.setHandler([](const QByteArray &) { return Answer::hanging(); });
    struct Case {
        const char *name;
        Duration timeout;
        std::optional<Duration> idle;
        // The limit that should strike first: 10 s when it stands alone, and 5 s when the idle
        // limit is shorter than the 60 s for the whole exchange.
        Duration expected;
    };
    const std::vector<Case> cases{
        {"whole exchange", 10s, std::nullopt, 10s},
        {"no progress", 60s, 5s, 5s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The server counts across both cases, so each one waits for one request more than it
        // started with.
        const int before = server.requests();
        HttpRequest request = get(QStringLiteral("/slow"));
        request.timeout = c.timeout;
        request.idleTimeout = c.idle;
        auto out = launch(*client, request);
        // Virtual time is moved only once the request has reached the server, so the limit strikes
        // an exchange that is under way.
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests() == before + 1; }, 10000));
        // One millisecond short of the limit, 9,999 ms in the first case, nothing may have ended.
        // The events are processed so that a timeout that came too early would show in `done`.
        scheduler->advance(c.expected - 1ms);
        QCoreApplication::processEvents();
        EXPECT_FALSE(out->done);
        scheduler->advance(1ms);
        ASSERT_TRUE(finishes(out));
        EXPECT_TRUE(transportError(out).isTimeout());
        // In the second case this also covers the 60 s timer, which must go when the 5 s one ends
        // the request.
        EXPECT_EQ(scheduler->pendingCount(), 0u);
    }
}

TEST_F(HttpClientTest, CancellingAbortsTheTransferAndItsTimers)
{
    server.setHandler([](const QByteArray &) { return Answer::hanging(); });
    // The copy given to the request shares its state with this token, so cancelling here reaches
    // the transfer.
    const CancellationToken cancel = CancellationToken::create();
    auto out = launch(*client, get(QStringLiteral("/slow")), cancel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests() == 1; }, 10000));
    cancel.cancel();
    EXPECT_EQ(scheduler->pendingCount(), 0u); // gone in the cancelling turn
    ASSERT_TRUE(finishes(out));
    // Cancelling through the token arrives as Cancelled and not as a transport error.
    EXPECT_THROW(std::rethrow_exception(out->error), Cancelled);

    // Already cancelled: nothing is sent.
    auto early = launch(*client, get(QStringLiteral("/never")), cancel);
    ASSERT_TRUE(finishes(early));
    EXPECT_THROW(std::rethrow_exception(early->error), Cancelled);
    // Still the one request from before: /never did not reach the server.
    EXPECT_EQ(server.requests(), 1);
}

TEST_F(HttpClientTest, ABodyOverItsCapEndsTheTransferWhileItArrives)
{
    constexpr qint64 cap = 5'000'000;
    const QByteArray exact(cap, 'x');
    struct Case {
        const char *name;
        Answer answer;
        bool tooLarge;
    };
    // A body sent in pieces of 65,536 bytes with no total set, so it goes on until the client
    // hangs up. A declared length of 0 stands for none announced.
    auto stream = [](qint64 declared) {
        Answer answer;
        answer.streamChunk = QByteArray(64 * 1024, 'x');
        answer.declaredLength = declared;
        return answer;
    };
    // The cap itself is allowed: 5,000,000 bytes pass and 5,000,001 do not. The rest go over it by
    // a counted chunked body, by a stream without end, and by the announced length alone.
    const std::vector<Case> cases{
        {"exactly the cap", Answer::with(200, exact), false},
        {"one byte over", Answer::with(200, exact + "x"), true},
        {"one byte over, chunked", Answer::with(200, exact + "x", true), true},
        {"endless chunked stream", stream(0), true},
        {"announced 50 MB", stream(50'000'000), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.setHandler([&](const QByteArray &) { return c.answer; });
        HttpRequest request = get(QStringLiteral("/big"));
        request.maxBodyBytes = cap;
        auto out = launch(*client, request);
        ASSERT_TRUE(finishes(out));
        if (!c.tooLarge) {
            ASSERT_FALSE(out->error);
            EXPECT_EQ(out->response->body.size(), cap);
            continue;
        }
        const HttpTransportError error = transportError(out);
        EXPECT_TRUE(error.isBodyTooLarge());
        // The headers had arrived before the transfer was cut, so the error still knows the
        // status.
        EXPECT_EQ(error.status(), 200);
        if (!c.answer.streamChunk.isEmpty()) {
            // The hang-up reaches the server through the socket some time after the client has its
            // error, so it is waited for.
            ASSERT_TRUE(QTest::qWaitFor([&] { return server.streamEndedByClient(); }, 10000));
            EXPECT_FALSE(server.streamDone());
            if (c.answer.declaredLength) {
                EXPECT_LT(server.bytesStreamed(), 4'000'000); // refused on the announced length
            } else {
                // The cap's worth was taken before hanging up, plus what sat in socket buffers.
                EXPECT_GT(server.bytesStreamed(), cap);
                EXPECT_LT(server.bytesStreamed(), 12'000'000);
            }
        }
    }
}

// Takes `room` bytes, then refuses every write (a full disk).
class FillingDevice : public QIODevice {
public:
    // Opens itself, since a sink has to be writable when the request gets it.
    explicit FillingDevice(qint64 room) : m_room(room) { open(QIODevice::WriteOnly); }
    qint64 taken = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 length) override
    {
        // A write that does not fit is refused whole, and `taken` stays as it was. With 3 MiB of
        // room and pieces of 64 KiB, 48 fit and the 49th fails.
        if (taken + length > m_room)
            return -1;
        taken += length;
        return length;
    }

private:
    qint64 m_room;
};

TEST_F(HttpClientTest, ABodyStreamedToASinkNeverCollectsInTheResponse)
{
    // 8,388,608 bytes, or 128 of the 64 KiB pieces. The cap below is set to the same number, which
    // is still within the limit.
    constexpr qint64 total = 8 * 1024 * 1024;
    server.setHandler([](const QByteArray &path) {
        if (path == "/moved")
            return Answer::redirect(302, "/file");
        Answer answer;
        answer.streamChunk = QByteArray(64 * 1024, 'y');
        answer.streamTotal = total;
        answer.declaredLength = total;
        return answer;
    });
    auto file = std::make_shared<QTemporaryFile>();
    ASSERT_TRUE(file->open());
    HttpRequest request = get(QStringLiteral("/moved"));
    request.redirects = RedirectRule::noDowngrade();
    request.responseSink = file;
    request.maxBodyBytes = total;
    // The request has to be moved: a copy left in this function would hold the file too, and the
    // use count checked below would not come down to 1.
    auto out = launch(*client, std::move(request));
    ASSERT_TRUE(finishes(out));
    ASSERT_FALSE(out->error) << describeException(out->error).toStdString();
    EXPECT_EQ(out->response->status, 200);
    EXPECT_TRUE(out->response->body.isEmpty());
    // Only the final answer's body, nothing of the redirect's.
    EXPECT_EQ(file->size(), total);
    // The end of the file is read back, as the size alone would not show that the last bytes were
    // written.
    file->seek(total - 3);
    EXPECT_EQ(file->read(3), "yyy");
    // The client lets go of the device with the exchange.
    EXPECT_EQ(file.use_count(), 1);

    struct Case {
        const char *name;
        std::shared_ptr<QIODevice> sink;
        qint64 cap;
        // Says which of the two errors is expected; the other one must then be false.
        bool sinkFailed;
    };
    auto fresh = [] {
        auto f = std::make_shared<QTemporaryFile>();
        f->open();
        return f;
    };
    // Each case can fail in one way only. The full device has a cap that the body just meets, and
    // the file has room but a cap one byte below the body.
    const std::vector<Case> cases{
        {"a sink that fills up", std::make_shared<FillingDevice>(3 * 1024 * 1024), total, true},
        {"over the cap while writing", fresh(), total - 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest capped = get(QStringLiteral("/file"));
        capped.responseSink = c.sink;
        capped.maxBodyBytes = c.cap;
        // Over the cap is refused before a byte when announced: stream it unannounced.
        server.setHandler([](const QByteArray &) {
            Answer answer;
            answer.streamChunk = QByteArray(64 * 1024, 'y');
            answer.streamTotal = total;
            return answer;
        });
        auto failed = launch(*client, capped);
        ASSERT_TRUE(finishes(failed));
        const HttpTransportError error = transportError(failed);
        EXPECT_EQ(error.isSinkFailed(), c.sinkFailed);
        EXPECT_EQ(error.isBodyTooLarge(), !c.sinkFailed);
        EXPECT_FALSE(error.isCancelled());
        EXPECT_LE(c.sink->size() > 0 ? c.sink->size() : 0, c.cap + 1);
    }
    EXPECT_EQ(client->pendingCount(), 0u);
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(HttpClientTest, DestroyingTheClientThenTheSchedulerMidRequestIsSafe)
{
    server.setHandler([](const QByteArray &) { return Answer::hanging(); });
    auto out = launch(*client, get(QStringLiteral("/slow")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests() == 1; }, 10000));
    // The client goes before the scheduler it refers to, and has to take its timers back while
    // that still exists.
    client.reset();
    EXPECT_EQ(scheduler->pendingCount(), 0u);
    scheduler.reset();
    // The task resumes with both gone.
    ASSERT_TRUE(finishes(out));
    // The client's end counts as a cancelled transport error, while a cancelled token throws
    // Cancelled.
    EXPECT_TRUE(transportError(out).isCancelled());
}

TEST_F(HttpClientTest, AnAbortedRequestTouchesNeitherClientNorSchedulerWhenItResumes)
{
    server.setHandler([](const QByteArray &) { return Answer::hanging(); });
    const CancellationToken cancel = CancellationToken::create();
    HttpRequest timed = get(QStringLiteral("/a"));
    timed.timeout = 1s;
    // Shorter than the 1 s for the whole exchange, so advancing by 500 ms sets off the idle limit
    // and not the other.
    timed.idleTimeout = 500ms;
    auto timedOut = launch(*client, timed);
    auto cancelled = launch(*client, get(QStringLiteral("/b")), cancel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests() == 2; }, 10000));
    // Both aborts land in this turn; the tasks resume after client and
    // scheduler are gone.
    scheduler->advance(500ms);
    cancel.cancel();
    // No events have been processed since the aborts, so both tasks are still suspended. That
    // makes sure they resume only after the client and the scheduler are destroyed.
    EXPECT_FALSE(timedOut->done);
    EXPECT_FALSE(cancelled->done);
    client.reset();
    scheduler.reset();
    ASSERT_TRUE(finishes(timedOut));
    ASSERT_TRUE(finishes(cancelled));
    // Each task keeps the reason it was aborted for; the client's later end must not turn it into
    // a cancelled transport error.
    EXPECT_TRUE(transportError(timedOut).isTimeout());
    EXPECT_THROW(std::rethrow_exception(cancelled->error), Cancelled);
}

TEST_F(HttpClientTest, AFileBodyIsStreamedAndPostReportsOnlyTransportFailures)
{
    server.setHandler([](const QByteArray &) { return Answer::with(200, "ok"); });
    auto file = std::make_shared<QTemporaryFile>();
    ASSERT_TRUE(file->open());
    file->write(QByteArray(300'000, 'a'));
    // Writing left the position at the end of the file, and a body read from there would be empty.
    file->seek(0);
    HttpRequest put = get(QStringLiteral("/put"));
    put.method = "PUT";
    put.bodyDevice = file;
    auto sent = launch(*client, put);
    ASSERT_TRUE(finishes(sent));
    ASSERT_FALSE(sent->error) << describeException(sent->error).toStdString();
    EXPECT_EQ(sent->response->status, 200);
    EXPECT_EQ(server.bodies().value(0), QByteArray(300'000, 'a'));

    std::vector<HttpTransportError> failures;
    HttpRequest refused;
    refused.url = QUrl(QStringLiteral("http://127.0.0.1:1/nothing-listens"));
    // post() gives no result, only a call when the transport fails. The answer to /fine must
    // therefore leave the list alone.
    client->post(refused, [&](const HttpTransportError &e) { failures.push_back(e); });
    client->post(get(QStringLiteral("/fine")), [&](const HttpTransportError &e) { failures.push_back(e); });
    // A post that succeeds calls nobody, so the client's own count is the sign that both are over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->pendingCount() == 0; }, 10000));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].code(), 1); // connection refused

    // A post the client's end cuts short reports nothing.
    server.setHandler([](const QByteArray &) { return Answer::hanging(); });
    client->post(get(QStringLiteral("/slow")), [&](const HttpTransportError &e) { failures.push_back(e); });
    // The third request after /put and /fine; the refused one never reached this server.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests() == 3; }, 10000));
    client.reset();
    // Gives a late callback the chance to run before the count is checked again.
    QCoreApplication::processEvents();
    EXPECT_EQ(failures.size(), 1u);
}

} // namespace
} // namespace zelm::platform

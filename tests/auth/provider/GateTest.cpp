// The per-client gate of the authentication operations: turns in arrival
// order, replacement of cancellable operations and of queued replacing
// requests, and caller cancellation.

#include "auth/ZelmConvexAuthOperationGate.h"

#include "../../backend/realtime/RealtimeTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace zelm;
using namespace zelm::auth;
using zelm::realtime::testing::launch;
using zelm::realtime::testing::Outcome;
using zelm::realtime::testing::pumpUntil;

namespace {

using Journal = std::vector<std::string>;

// Sleeps on the virtual clock, honouring its token, and notes what happened.
QCoro::Task<std::string> sleeper(VirtualScheduler &clock, Journal &journal, std::string name, Duration length,
                                 CancellationToken token)
{
    // The gate starts an operation even when its token is already cancelled, so the journal keeps
    // the two kinds of start apart.
    journal.push_back(name + (token.isCancelled() ? " starts cancelled" : " starts"));
    try {
        co_await zelm::sleep(clock, length, token);
    } catch (const Cancelled &) {
        journal.push_back(name + " cancelled");
        // Rethrown so that the cancellation becomes the operation's outcome and reaches the caller
        // through the gate; swallowing it would make the request look successful.
        throw;
    }
    journal.push_back(name + " ends");
    co_return name;
}

QCoro::Task<void> note(Journal &journal, std::string line)
{
    journal.push_back(std::move(line));
    // Without this statement the function would not be a coroutine and would have to build its
    // Task by hand. The same holds for countUp.
    co_return;
}

QCoro::Task<void> pause(VirtualScheduler &clock, Duration length)
{
    // Takes no token, so it ends only once the clock has moved on by `length`.
    co_await zelm::sleep(clock, length);
}

QCoro::Task<void> countUp(int &count)
{
    ++count;
    co_return;
}

// Reacts to cancellation by cleaning up for a while before it ends.
QCoro::Task<std::string> stubborn(VirtualScheduler &clock, Journal &journal, std::string name,
                                  CancellationToken token)
{
    journal.push_back(name + " starts");
    try {
        // No test moves the clock a whole hour, so this sleep ends only through the token.
        co_await zelm::sleep(clock, 1h, token);
        co_return name;
    } catch (const Cancelled &) {
        journal.push_back(name + " cleans up");
    }
    // Sleeps without the token on purpose: that one is already cancelled and would end the
    // clean-up at once.
    co_await zelm::sleep(clock, 2s);
    journal.push_back(name + " ends");
    // Returns a value instead of rethrowing, which lets a test tell the operation's own outcome
    // from a Cancelled made up by the gate.
    co_return name + " cleaned up";
}

class GateTest : public ::testing::Test {
protected:
    using Op = ZelmConvexAuthOperationGate::Operation<std::string>;

    Op sleeps(std::string name, Duration length = 5s)
    {
        // The name and length are copied into the closure because the operation may start long
        // after this call, when its turn comes. The clock and journal are reached through the
        // fixture, which must outlive the operation.
        return [this, name, length](CancellationToken token) { return sleeper(clock, journal, name, length, token); };
    }

    // A request that runs like a session restore (cancellableByReplacement)
    // or a sign-out.
    std::shared_ptr<Outcome<std::string>> run(bool cancellable, Op op, CancellationToken cancel = {})
    {
        // The request runs up to its first suspension inside launch, so its place in the queue is
        // taken when this returns. The order of calls in a test is therefore the order of arrival.
        return launch(gate.run<std::string>(cancellable, {}, std::move(op), std::move(cancel)));
    }
    // A request that runs like an interactive sign-in.
    std::shared_ptr<Outcome<std::optional<std::string>>> replace(bool cancelActive, Op op,
                                                                  ZelmConvexAuthOperationGate::BeforeWaiting before = {})
    {
        // The result is an optional within an optional: the outer one is empty until the request
        // returns a value, the inner one is empty when the request gave up its place to a newer
        // one.
        return launch(gate.runReplacingQueued<std::string>(cancelActive, std::move(before), std::move(op)));
    }

    bool pump(const std::function<bool()> &done) { return pumpUntil(clock, done, 3s); }
    // Runs what is queued (coroutine resumptions, loopback traffic) to its end.
    void settle() { zelm::test::drainQueued(&clock); }

    // What a replacing request returned; empty when it gave up.
    static std::optional<std::string> valueOf(const std::shared_ptr<Outcome<std::optional<std::string>>> &outcome)
    {
        // An unfinished or failed request would also come out as nullopt below, so this check
        // keeps it from passing for one that gave up.
        EXPECT_TRUE(outcome->done && !outcome->error);
        return outcome->value ? *outcome->value : std::nullopt;
    }

    // Rethrowing is how the type of a stored exception is found out. The pointer must not be null,
    // as rethrow_exception requires.
    static bool cancelledWith(const std::exception_ptr &error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const Cancelled &) {
            return true;
        } catch (...) {
            return false;
        }
    }

    VirtualScheduler clock;
    Journal journal;
    // Declared last and so destroyed first: operations cancelled by its destruction still find the
    // clock and the journal alive.
    ZelmConvexAuthOperationGate gate;
};

TEST_F(GateTest, AReplacingRequestCancelsOnlyACancellableOperationWhenAskedTo)
{
    struct Case {
        bool cancellable;
        bool cancelActive;
        bool cancelled;
    };
    // Cancelling takes both flags. With either one false, the first operation runs its five
    // seconds and the login waits behind it.
    for (const Case c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
        SCOPED_TRACE(::testing::Message() << "cancellable " << c.cancellable << ", cancelActive " << c.cancelActive);
        journal.clear();
        auto first = run(c.cancellable, sleeps("first"));
        auto login = replace(c.cancelActive, sleeps("login"));
        EXPECT_EQ(gate.waiterCount(), 1u);
        settle();
        clock.advance(5s);
        ASSERT_TRUE(pump([&] { return first->done; }));
        // The third entry is the login's start; only then is its sleep scheduled and the next
        // advance able to end it. A cancelled first operation can let the login finish with the
        // earlier advance already, hence at least three entries and not exactly three.
        ASSERT_TRUE(pump([&] { return journal.size() >= 3; }));
        clock.advance(5s);
        ASSERT_TRUE(pump([&] { return login->done; }));

        if (c.cancelled) {
            EXPECT_TRUE(cancelledWith(first->error)) << "the caller receives the operation's own outcome";
            EXPECT_EQ(journal, (Journal{"first starts", "first cancelled", "login starts", "login ends"}));
        } else {
            EXPECT_EQ(first->value, "first");
            EXPECT_EQ(journal, (Journal{"first starts", "first ends", "login starts", "login ends"}));
        }
        EXPECT_EQ(valueOf(login), "login");
        EXPECT_FALSE(gate.isRunning());
        EXPECT_FALSE(gate.hasCancellableOperation());
    }
}

TEST_F(GateTest, CancellingTheCallerCancelsTheOperationAndStillWaitsForIt)
{
    const auto caller = CancellationToken::create();
    auto restore = run(true, [this](CancellationToken token) { return stubborn(clock, journal, "restore", token); },
                       caller);
    auto next = run(false, sleeps("next"));
    settle();

    caller.cancel();
    ASSERT_TRUE(pump([&] { return journal.size() == 2; }));
    EXPECT_EQ(journal, (Journal{"restore starts", "restore cleans up"}));
    settle();
    EXPECT_FALSE(restore->done) << "the caller waits for the operation to finish";
    EXPECT_EQ(gate.waiterCount(), 1u) << "the turn is kept until the operation has finished";

    // Exactly the length of the clean-up sleep, so the restore ends here and hands its turn to
    // `next`.
    clock.advance(2s);
    ASSERT_TRUE(pump([&] { return restore->done; }));
    EXPECT_EQ(restore->value, "restore cleaned up");
    ASSERT_TRUE(pump([&] { return journal.size() == 4; }));
    EXPECT_EQ(journal.back(), "next starts");

    // A caller cancelled while queued still gets its turn, with its
    // operation's token already cancelled.
    const auto queuedCaller = CancellationToken::create();
    auto queued = run(false, sleeps("queued"), queuedCaller);
    queuedCaller.cancel();
    // Ends `next`, whose five seconds began when the restore finished. The queued operation needs
    // no more time, as its sleep throws on the cancelled token.
    clock.advance(5s);
    ASSERT_TRUE(pump([&] { return queued->done; }));
    EXPECT_EQ(next->value, "next");
    EXPECT_TRUE(cancelledWith(queued->error));
    EXPECT_EQ(journal, (Journal{"restore starts", "restore cleans up", "restore ends", "next starts", "next ends",
                                "queued starts cancelled", "queued cancelled"}));
    EXPECT_FALSE(gate.isRunning());
}

TEST_F(GateTest, OnlyTheNewestOfQueuedReplacingRequestsRuns)
{
    // An hour long, so only the cancel sent by a login can end it within this test.
    auto restore = run(true, sleeps("restore", 1h));
    std::vector<std::shared_ptr<Outcome<std::optional<std::string>>>> logins;
    for (const char *name : {"login1", "login2", "login3"})
        logins.push_back(replace(true, sleeps(name)));
    ASSERT_TRUE(pump([&] { return restore->done; }));
    EXPECT_TRUE(cancelledWith(restore->error));

    // login2 replaces login1 in the queue and login3 replaces login2. Both finish normally with an
    // empty result, not with Cancelled.
    ASSERT_TRUE(pump([&] { return logins[0]->done && logins[1]->done; }));
    EXPECT_EQ(valueOf(logins[0]), std::nullopt) << "older requests give up without running";
    EXPECT_EQ(valueOf(logins[1]), std::nullopt);
    // The newest starts once the older ones have given up: its sleep must be
    // scheduled before time moves.
    ASSERT_TRUE(pump([&] { return !journal.empty() && journal.back() == "login3 starts"; }));
    clock.advance(5s);
    ASSERT_TRUE(pump([&] { return logins[2]->done; }));
    EXPECT_EQ(valueOf(logins[2]), "login3");
    EXPECT_EQ(journal, (Journal{"restore starts", "restore cancelled", "login3 starts", "login3 ends"}));
    EXPECT_FALSE(gate.isRunning());
    EXPECT_EQ(gate.waiterCount(), 0u);
}

TEST_F(GateTest, RequestsQueuedBehindAReplacingRequestAreNotCancelled)
{
    // A restore and a sign-out queued behind a sign-in run after it, in
    // order; a later sign-in while the restore waits does not cancel it, but
    // one that arrives while the restore runs does.
    auto login = replace(true, sleeps("login"));
    auto restore = run(true, sleeps("restore"));
    auto logout = run(false, sleeps("logout"));
    settle();
    // The login holds the turn and is not counted; the restore and the sign-out are the two
    // waiters.
    EXPECT_EQ(gate.waiterCount(), 2u);

    // Queues behind the sign-out. It asks to cancel the active operation, but that is a sign-in,
    // and the restore is still only waiting.
    auto again = replace(true, sleeps("again"));
    clock.advance(5s);
    ASSERT_TRUE(pump([&] { return login->done; }));
    EXPECT_EQ(valueOf(login), "login") << "a running sign-in is not cancelled by the next";
    ASSERT_TRUE(pump([&] { return journal.size() == 3; }));
    EXPECT_EQ(journal.back(), "restore starts");

    // Does two things at once: it cancels the restore, which is running by now, and it supersedes
    // `again`, which still waits behind the sign-out.
    auto latest = replace(true, sleeps("latest"));
    ASSERT_TRUE(pump([&] { return restore->done; }));
    EXPECT_TRUE(cancelledWith(restore->error));
    // The sign-out and the latest sign-in need five seconds each, and settling in between lets the
    // next one schedule its sleep before time moves. The third round covers a turn that had not
    // begun at the first advance.
    for (int i = 0; i < 3; ++i) {
        clock.advance(5s);
        settle();
    }
    ASSERT_TRUE(pump([&] { return latest->done; }));
    EXPECT_EQ(logout->value, "logout");
    EXPECT_EQ(valueOf(again), std::nullopt) << "superseded by the latest while queued";
    EXPECT_EQ(valueOf(latest), "latest");
    EXPECT_EQ(journal, (Journal{"login starts", "login ends", "restore starts", "restore cancelled", "logout starts",
                                "logout ends", "latest starts", "latest ends"}));
}

TEST_F(GateTest, BeforeWaitingRunsAfterTheCancelAndBeforeTheTurn)
{
    auto restore = run(true, sleeps("restore", 1h));
    auto login = replace(true, sleeps("login"), [this] { return note(journal, "before waiting"); });
    // Waits for the fourth entry, the login's start, so that its sleep is on the clock before the
    // advance.
    ASSERT_TRUE(pump([&] { return journal.size() == 4; }));
    clock.advance(5s);
    ASSERT_TRUE(pump([&] { return login->done; }));
    EXPECT_EQ(journal, (Journal{"restore starts", "before waiting", "restore cancelled", "login starts", "login ends"}));

    // A plain request awaits its own beforeWaiting before it queues.
    journal.clear();
    auto holder = run(false, sleeps("holder"));
    // Launched before `early` but spends a second in its beforeWaiting, so it has no place in the
    // queue yet when `early` takes one.
    auto late = launch(gate.run<std::string>(false, [this] { return pause(clock, 1s); }, sleeps("late")));
    auto early = run(false, sleeps("early"));
    // The holder ends at 5 s, `early` at 10 s and `late` at 15 s; the fourth round is spare.
    for (int i = 0; i < 4; ++i) {
        clock.advance(5s);
        settle();
    }
    ASSERT_TRUE(pump([&] { return late->done && early->done && holder->done; }));
    EXPECT_EQ(journal, (Journal{"holder starts", "holder ends", "early starts", "early ends", "late starts",
                                "late ends"}));
}

TEST_F(GateTest, AFailingOperationPassesItsErrorOnAndTheTurn)
{
    auto failing = run(true, [](CancellationToken) -> QCoro::Task<std::string> {
        throw std::runtime_error("backend refused");
        // Never reached, but it makes the lambda a coroutine: the exception is then stored in the
        // task and not thrown out of the call that starts the operation.
        co_return std::string();
    });
    auto next = run(false, sleeps("next"));
    ASSERT_TRUE(pump([&] { return failing->done; }));
    EXPECT_THROW(std::rethrow_exception(failing->error), std::runtime_error);
    // The failed operation no longer counts as cancellable, and `next`, which has the turn after
    // it, was queued as not cancellable.
    EXPECT_FALSE(gate.hasCancellableOperation());
    clock.advance(5s);
    ASSERT_TRUE(pump([&] { return next->done; }));
    EXPECT_EQ(next->value, "next");

    // Void operations, through both doors.
    int ran = 0;
    ZelmConvexAuthOperationGate::Operation<void> count = [&ran](CancellationToken) { return countUp(ran); };
    auto plain = launch(gate.run<void>(false, {}, count));
    auto replacing = launch(gate.runReplacingQueued<void>(true, {}, count));
    ASSERT_TRUE(pump([&] { return plain->done && replacing->done; }));
    EXPECT_FALSE(plain->error);
    // A void operation has no result to return, so a filled inner optional is the sign that the
    // request ran and was not superseded.
    EXPECT_TRUE(replacing->value && replacing->value->has_value());
    EXPECT_EQ(ran, 2);
}

TEST_F(GateTest, DestroyingTheGateCancelsWhatItRunsAndEndsItsWaiters)
{
    // A gate of its own, so the test can destroy it while the fixture's clock and journal live on
    // for the coroutines that still have to end.
    auto owned = std::make_unique<ZelmConvexAuthOperationGate>();
    // Passing false protects an operation from replacing requests only; destroying the gate
    // cancels it all the same.
    auto running = launch(owned->run<std::string>(false, {}, sleeps("running", 1h)));
    auto waiting = launch(owned->run<std::string>(false, {}, sleeps("waiting")));
    auto replacing = launch(owned->runReplacingQueued<std::string>(false, {}, sleeps("replacing")));
    settle();
    owned.reset();
    ASSERT_TRUE(pump([&] { return running->done && waiting->done && replacing->done; }));
    EXPECT_TRUE(cancelledWith(running->error));
    EXPECT_TRUE(cancelledWith(waiting->error));
    EXPECT_TRUE(cancelledWith(replacing->error));
    // The waiters end with Cancelled without their operations ever starting, unlike a caller
    // cancelled in the queue of a living gate, whose operation still starts with a cancelled
    // token.
    EXPECT_EQ(journal, (Journal{"running starts", "running cancelled"}));
}

} // namespace

/*
 * Runs coroutines against a clock that moves only when a test calls advance(), so an hour's sleep
 * costs no real time and each wake-up happens at a known line. The coroutines report through
 * references to the test's locals, a log string or a counter, so those locals must outlive the
 * tasks. Cancellation reaches a coroutine through its own copy of a token, which shares state with
 * the test's copy.
 */
#include "core/Coro.h"
#include "VirtualScheduler.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::chrono_literals;
using zelm::CancellationToken;
using zelm::VirtualScheduler;

namespace {

// The tag and token are taken by value because the coroutine frame must own them across the
// suspension; the caller's temporaries are gone by then.
QCoro::Task<void> sleeper(VirtualScheduler &s, zelm::Duration d, std::string &log, std::string tag,
                          CancellationToken token = {})
{
    try {
        co_await zelm::sleep(s, d, token);
        log += tag;
    } catch (const zelm::Cancelled &) {
        log += "x" + tag;
    }
}

// The sleep is not given the token, so a cancel does not shorten it. It is noticed at the check
// after the wake-up, before that step is counted.
QCoro::Task<int> steps(VirtualScheduler &s, CancellationToken token, int &progress)
{
    for (int i = 0; i < 5; ++i) {
        co_await zelm::sleep(s, 1s);
        token.throwIfCancelled();
        ++progress;
    }
    co_return progress;
}

} // namespace

TEST(Coro, SleepsResumeInDueOrderInVirtualTime)
{
    VirtualScheduler s;
    std::string log;
    auto a = sleeper(s, 3s, log, "a");
    auto b = sleeper(s, 1s, log, "b");
    auto c = sleeper(s, 2s, log, "c");
    EXPECT_EQ(log, "");
    // The bound is inclusive: the 1s and 2s sleepers both wake, in due order rather than start
    // order, while the 3s one stays pending.
    s.advance(2s);
    EXPECT_EQ(log, "bc");
    s.advance(1s);
    EXPECT_EQ(log, "bca");
    EXPECT_TRUE(a.isReady());
}

TEST(Coro, CancellingWakesASleeperEarlyWithCancelled)
{
    VirtualScheduler s;
    std::string log;
    auto token = CancellationToken::create();
    auto t = sleeper(s, 1h, log, "a", token);
    s.advance(1s);
    token.cancel();
    EXPECT_EQ(log, "") << "resumption goes through the scheduler, never inside cancel()";
    // No time passes here, so the wake-up comes from the cancel and not from the one-hour timer,
    // which must also leave the queue.
    s.runDue();
    EXPECT_EQ(log, "xa");
    EXPECT_EQ(s.pendingCount(), 0u);

    // Already cancelled: the await throws without suspending.
    auto t2 = sleeper(s, 1h, log, "b", token);
    EXPECT_EQ(log, "xaxb");
}

TEST(Coro, TaskChecksTheTokenAfterEachAwait)
{
    VirtualScheduler s;
    auto token = CancellationToken::create();
    int progress = 0;
    bool threw = false;
    // Parameters, not captures: the closure object dies before the coroutine does.
    auto outer = [](VirtualScheduler &s, CancellationToken token, int &progress, bool &threw) -> QCoro::Task<void> {
        try {
            co_await steps(s, token, progress);
        } catch (const zelm::Cancelled &) {
            threw = true;
        }
    }(s, token, progress, threw);
    // Each sleep starts only when the previous one ends, so advance() must also run timers added
    // while it is advancing: wake-ups at 1s and 2s give progress 2. The third, at 3s, throws
    // before the increment.
    s.advance(2s);
    EXPECT_EQ(progress, 2);
    token.cancel();
    s.advance(1s);
    EXPECT_TRUE(threw);
    EXPECT_EQ(progress, 2);
}

TEST(Coro, CallbacksRunOnceAndCanBeRemoved)
{
    auto token = CancellationToken::create();
    int a = 0, b = 0;
    token.onCancel([&] { ++a; });
    auto id = token.onCancel([&] { ++b; });
    token.removeCallback(id);
    token.cancel();
    token.cancel();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    // A default-constructed token has nothing to cancel, which lets it serve as sleeper's default
    // argument.
    CancellationToken never;
    EXPECT_FALSE(never.isCancelled());
    never.cancel();
    EXPECT_FALSE(never.isCancelled());
}

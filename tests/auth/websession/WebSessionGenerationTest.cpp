// The process-wide web-session generation: capture and compare, the
// cookie-write bracket, observation, and the hop to the main thread.
#include "RealtimeTestSupport.h"

#include "auth/websession/WebSessionGeneration.h"
#include "core/ServiceRoot.h"
#include "VirtualScheduler.h"

#include <QThread>
#include <QVariant>

#include <gtest/gtest.h>

#include <thread>

namespace zelm::websessiontest {
namespace {

using auth::WebSessionGeneration;
using realtime::testing::errorOf;
using realtime::testing::launch;
using realtime::testing::pumpUntil;

// Gives each test a service root of its own, so the generation starts fresh. The root is declared
// first because members are initialised in that order and shared() must find this root, which also
// owns the object the reference points to.
class WebSessionGenerationTest : public ::testing::Test {
protected:
    ServiceRoot root;
    WebSessionGeneration &generation = WebSessionGeneration::shared();
};

TEST_F(WebSessionGenerationTest, ACapturedValuePassesUntilTheNextBump)
{
    EXPECT_EQ(&WebSessionGeneration::shared(), &generation);
    const auto captured = generation.current();
    EXPECT_NO_THROW(generation.check(captured));
    generation.bump();
    EXPECT_EQ(generation.current(), captured + 1);
    EXPECT_THROW(generation.check(captured), Cancelled);
    EXPECT_NO_THROW(generation.check(generation.current()));
    // The check is for equality, not for being at least as new: a value one ahead of the current
    // fails as well.
    EXPECT_THROW(generation.check(generation.current() + 1), Cancelled) << "only the current value passes";
}

TEST_F(WebSessionGenerationTest, ACancelledTaskFailsTheCheckEvenWhenCurrent)
{
    auto task = CancellationToken::create();
    EXPECT_NO_THROW(generation.check(generation.current(), task));
    task.cancel();
    EXPECT_THROW(generation.check(generation.current(), task), Cancelled);
    // Beginning a write makes the same check as check() and must throw before it counts, so a
    // caller whose begin failed owes no end.
    EXPECT_THROW(generation.beginCookieWrite(generation.current(), task), Cancelled);
    EXPECT_EQ(generation.cookieWrites(), 0);
}

TEST_F(WebSessionGenerationTest, CookieWritePassesAreCountedUntilEachEnds)
{
    const auto stale = generation.current();
    generation.bump();
    EXPECT_THROW(generation.beginCookieWrite(stale), Cancelled);
    EXPECT_EQ(generation.cookieWrites(), 0) << "a failed begin counts nothing";

    // Two writes may be open at once; the count returns to zero only after the second end.
    generation.beginCookieWrite(generation.current());
    generation.beginCookieWrite(generation.current());
    EXPECT_EQ(generation.cookieWrites(), 2);
    generation.endCookieWrite();
    EXPECT_EQ(generation.cookieWrites(), 1);
    generation.endCookieWrite();
    EXPECT_EQ(generation.cookieWrites(), 0);
    // An end without a begin is ignored. A count of -1 would make the next open write look like
    // none.
    generation.endCookieWrite();
    EXPECT_EQ(generation.cookieWrites(), 0) << "never negative";
}

TEST_F(WebSessionGenerationTest, ObserversSeeEveryBump)
{
    std::vector<quint64> seen;
    QObject::connect(&generation, &WebSessionGeneration::changed, [&](quint64 value) { seen.push_back(value); });
    const auto first = generation.current();
    generation.bump();
    generation.bump();
    // The signal carries the new value, and two bumps in a row give two signals instead of one
    // merged notice.
    EXPECT_EQ(seen, (std::vector<quint64>{first + 1, first + 2}));
    EXPECT_EQ(generation.property("current").toULongLong(), first + 2);
}

// Awaits ready() from a worker thread and checks that the code after it continues on the main
// thread.
TEST_F(WebSessionGenerationTest, ReadyChecksOnTheMainThread)
{
    VirtualScheduler clock;
    const auto current = generation.current();
    struct Probe {
        QThread *resumedOn = nullptr;
    };
    auto probe = std::make_shared<Probe>();
    // Without captures, and with everything passed as parameters, the coroutine keeps its own
    // copies in its frame. It can therefore resume after the worker thread is gone.
    auto run = [](WebSessionGeneration *g, WebSessionGeneration::Value value, std::shared_ptr<Probe> p) -> QCoro::Task<void> {
        auto ready = g->ready(value);
        co_await std::move(ready);
        p->resumedOn = QThread::currentThread();
    };
    std::shared_ptr<realtime::testing::Outcome<void>> out;
    std::thread worker([&] { out = launch(run(&generation, current, probe)); });
    // Joining first makes the worker's assignment to out visible here. The task can then finish
    // only through the main thread's event loop, which the pump below runs.
    worker.join();
    ASSERT_TRUE(pumpUntil(clock, [&] { return out->done; }));
    EXPECT_FALSE(out->error);
    EXPECT_EQ(probe->resumedOn, QThread::currentThread());

    generation.bump();
    // The value was current before the bump, so ready() must fail just as check() does.
    auto stale = launch(generation.ready(current));
    ASSERT_TRUE(pumpUntil(clock, [&] { return stale->done; }));
    ASSERT_TRUE(stale->error);
    EXPECT_NO_THROW(errorOf<Cancelled>(stale->error));
}

TEST(WebSessionGenerationRoots, EachServiceRootStartsAtZero)
{
    ServiceRoot outer;
    WebSessionGeneration::shared().bump();
    {
        // While the nested root lives, shared() finds its new generation at 0. Once it is
        // destroyed, the outer one is found again with its count of 1 intact.
        ServiceRoot nested;
        EXPECT_EQ(WebSessionGeneration::shared().current(), 0u);
    }
    EXPECT_EQ(WebSessionGeneration::shared().current(), 1u);
}

} // namespace
} // namespace zelm::websessiontest

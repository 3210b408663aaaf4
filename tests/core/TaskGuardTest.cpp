#include "core/Safely.h"
#include "core/TaskGuard.h"
#include "VirtualScheduler.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using zelm::Logger;
using zelm::VirtualScheduler;

namespace {

const Logger taskGuardLogger("TaskGuardTest");

struct TaskGuardLogLines {
    TaskGuardLogLines()
    {
        Logger::setSink([this](Logger::Level, const char *, const QString &message) { lines.push_back(message); });
    }
    ~TaskGuardLogLines() { Logger::setSink({}); }
    std::vector<QString> lines;
};

// An owner whose member coroutine writes to its own state after each await,
// as every service does.
class Owner {
public:
    Owner(VirtualScheduler &scheduler, int &finished) : m_scheduler(scheduler), m_finished(finished) {}

    QCoro::Task<void> refresh()
    {
        const auto life = m_guard.life();
        co_await zelm::sleep(m_scheduler, 5s, life.token());
        if (!life)
            co_return;
        m_steps.push_back(1); // touches `this`: freed memory if the owner is gone
        co_await zelm::sleep(m_scheduler, 5s);
        life.check();
        m_steps.push_back(2);
        ++m_finished;
    }

    std::vector<int> m_steps;

private:
    VirtualScheduler &m_scheduler;
    int &m_finished;
    zelm::TaskGuard m_guard;
};

QCoro::Task<void> failing() { throw std::runtime_error("backend said no"); co_return; }

QCoro::Task<void> cancelledTask()
{
    throw zelm::Cancelled();
    co_return;
}

} // namespace

TEST(TaskGuard, TaskOfADestroyedOwnerEndsQuietly)
{
    // Destroyed while the task sleeps on a guarded await, then while it sleeps
    // on an unguarded one: neither resumption may touch the owner.
    for (const auto destroyAfter : {1s, 6s}) {
        VirtualScheduler scheduler;
        TaskGuardLogLines log;
        int finished = 0;
        auto owner = std::make_unique<Owner>(scheduler, finished);
        zelm::detach(owner->refresh(), taskGuardLogger, "refresh");
        scheduler.advance(destroyAfter);
        owner.reset();
        scheduler.advance(1min);
        EXPECT_EQ(finished, 0);
        EXPECT_TRUE(log.lines.empty()) << "a task ended by its owner's destruction leaves no log line";
    }
}

TEST(TaskGuard, LiveOwnerRunsToTheEnd)
{
    VirtualScheduler scheduler;
    int finished = 0;
    Owner owner(scheduler, finished);
    zelm::detach(owner.refresh(), taskGuardLogger, "refresh");
    scheduler.advance(10s);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(owner.m_steps, (std::vector<int>{1, 2}));
}

TEST(TaskGuard, CancelAllEndsEarlierTasksOnly)
{
    VirtualScheduler scheduler;
    zelm::TaskGuard guard;
    const auto first = guard.life();
    guard.cancelAll();
    const auto second = guard.life();
    EXPECT_FALSE(first.alive());
    EXPECT_TRUE(second.alive());
}

TEST(Safely, DetachedFailureLeavesALogLineAndCancelledNone)
{
    TaskGuardLogLines log;
    zelm::detach(failing(), taskGuardLogger, "syncing contacts");
    zelm::detach(cancelledTask(), taskGuardLogger, "cancelled work");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], QStringLiteral("syncing contacts failed: backend said no"));
}

TEST(Safely, CallSafelyStopsExceptionsAtTheQtBoundary)
{
    TaskGuardLogLines log;
    bool after = false;
    zelm::callSafely(taskGuardLogger, "socket handler", [] { throw std::runtime_error("bad frame"); });
    zelm::callSafely(taskGuardLogger, "odd handler", [] { throw 42; });
    zelm::callSafely(taskGuardLogger, "fine handler", [&] { after = true; });
    EXPECT_TRUE(after);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], QStringLiteral("socket handler failed: bad frame"));
    EXPECT_EQ(log.lines[1], QStringLiteral("odd handler failed with an unknown exception"));
}

TEST(CancellationToken, CancelFromAWorkerWakesAMainThreadSleeper)
{
    VirtualScheduler scheduler;
    auto token = zelm::CancellationToken::create();
    std::string outcome;
    auto task = [](VirtualScheduler &s, zelm::CancellationToken t, std::string &out) -> QCoro::Task<void> {
        try {
            co_await zelm::sleep(s, 1h, t);
            out = "slept";
        } catch (const zelm::Cancelled &) {
            out = "cancelled";
        }
    }(scheduler, token, outcome);

    // Many threads register and cancel at once: every callback that stays
    // registered runs exactly once, whichever side of the cancel it lands.
    std::atomic<int> kept{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back(QThread::create([&token, &kept] {
            for (int j = 0; j < 200; ++j) {
                if (j % 2 == 0)
                    token.removeCallback(token.onCancel([] {}));
                else
                    token.onCancel([&kept] { ++kept; });
            }
            token.cancel();
        }));
        threads.back()->start();
    }
    for (auto &t : threads)
        t->wait();
    EXPECT_TRUE(token.isCancelled());

    // The wake hops to the main thread, then resumes through the scheduler.
    for (int i = 0; i < 100 && outcome.empty(); ++i) {
        QCoreApplication::processEvents();
        scheduler.runDue();
    }
    EXPECT_EQ(outcome, "cancelled");
    EXPECT_EQ(kept.load(), 8 * 100);
}

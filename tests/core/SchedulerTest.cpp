#include "core/Logger.h"
#include "core/SystemScheduler.h"
#include "VirtualScheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using zelm::VirtualScheduler;

TEST(VirtualScheduler, FiresDueTimersInOrderWithTheirOwnNow)
{
    VirtualScheduler s;
    const auto start = s.now();
    std::string order;
    std::vector<zelm::Duration> seen;
    s.schedule(30ms, [&] { order += 'c'; seen.push_back(s.now() - start); });
    s.schedule(10ms, [&] { order += 'a'; seen.push_back(s.now() - start); });
    s.schedule(10ms, [&] { order += 'b'; seen.push_back(s.now() - start); });
    s.advance(20ms);
    EXPECT_EQ(order, "ab");
    EXPECT_EQ(s.now() - start, 20ms);
    s.advance(10ms);
    EXPECT_EQ(order, "abc");
    EXPECT_EQ(seen, (std::vector<zelm::Duration>{10ms, 10ms, 30ms}));
}

TEST(VirtualScheduler, TimersScheduledWhileAdvancingFireInTheSameAdvance)
{
    VirtualScheduler s;
    int fired = 0;
    s.schedule(5ms, [&] {
        ++fired;
        s.schedule(5ms, [&] { ++fired; });
        s.schedule(50ms, [&] { ++fired; });
    });
    s.advance(10ms);
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(s.pendingCount(), 1u);
}

TEST(VirtualScheduler, CancelledTimersNeverFireAndWallClockFollows)
{
    VirtualScheduler s;
    const auto wall = s.wallNow();
    bool fired = false;
    auto id = s.schedule(1s, [&] { fired = true; });
    s.cancel(id);
    s.cancel(id);
    s.cancel(999);
    s.advance(2s);
    EXPECT_FALSE(fired);
    EXPECT_EQ(s.wallNow() - wall, 2s);
}

TEST(ScopedTimer, RearmingReplacesAndDestructionCancels)
{
    VirtualScheduler s;
    int a = 0, b = 0;
    {
        zelm::ScopedTimer t(s);
        t.start(10ms, [&] { ++a; });
        t.start(20ms, [&] { ++b; });
        s.advance(15ms);
        EXPECT_EQ(a, 0);
        EXPECT_TRUE(t.isActive());
        s.advance(10ms);
        EXPECT_EQ(b, 1);
        EXPECT_FALSE(t.isActive());
        t.start(10ms, [&] { ++b; });
    }
    s.advance(1s);
    EXPECT_EQ(b, 1);
}

TEST(SystemScheduler, RunsOnTheEventLoop)
{
    zelm::SystemScheduler s;
    bool fired = false;
    bool cancelledFired = false;
    auto id = s.schedule(5ms, [&] { cancelledFired = true; });
    s.schedule(10ms, [&] { fired = true; });
    s.cancel(id);
    QElapsedTimer timer;
    timer.start();
    while (!fired && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(fired);
    EXPECT_FALSE(cancelledFired);
}

TEST(VirtualScheduler, AThrowingCallbackIsLoggedAndTheRestStillRun)
{
    std::vector<QString> lines;
    zelm::Logger::setSink([&](zelm::Logger::Level, const char *, const QString &m) { lines.push_back(m); });
    zelm::VirtualScheduler s;
    int ran = 0;
    s.schedule(std::chrono::seconds(1), [] { throw std::runtime_error("boom"); });
    s.schedule(std::chrono::seconds(2), [&] { ++ran; });
    s.advance(std::chrono::seconds(3));
    zelm::Logger::setSink({});
    EXPECT_EQ(ran, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], QStringLiteral("scheduled callback failed: boom"));
}

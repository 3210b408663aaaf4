// The one awaitable one-shot value (who resumes when) and the one
// exception describer.
#include "core/ExceptionText.h"
#include "core/OneShot.h"
#include "core/json/CodingError.h"
#include "VirtualScheduler.h"

#include <QCoreApplication>
#include <QTest>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <stdexcept>

namespace zelm {
namespace {

struct Seen {
    std::vector<int> values;
    std::exception_ptr error;
    int ended = 0;
};

QCoro::Task<void> waitOn(OneShot<int> shot, std::shared_ptr<Seen> seen)
{
    try {
        auto wait = shot.wait();
        const int value = co_await wait;
        seen->values.push_back(value);
    } catch (...) {
        seen->error = std::current_exception();
    }
    ++seen->ended;
}

TEST(OneShot, WaitersResumeFromTheEventLoopNeverInsideTheSetter)
{
    const OneShot<int> shot;
    auto seen = std::make_shared<Seen>();
    waitOn(shot, seen);
    waitOn(shot, seen);
    EXPECT_TRUE(shot.set(7));
    EXPECT_FALSE(shot.set(8)) << "the first settle wins";
    EXPECT_EQ(seen->ended, 0) << "nobody resumed inside set()";
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen->ended == 2; }, 5000));
    EXPECT_EQ(seen->values, (std::vector<int>{7, 7}));

    // Already settled: the await does not suspend.
    waitOn(shot, seen);
    EXPECT_EQ(seen->ended, 3);
    EXPECT_EQ(seen->values.back(), 7);
}

TEST(OneShot, WithASchedulerWaitersResumeOnItsNextTurn)
{
    VirtualScheduler scheduler;
    const OneShot<int> shot(scheduler);
    auto seen = std::make_shared<Seen>();
    waitOn(shot, seen);
    waitOn(shot, seen);
    EXPECT_TRUE(shot.set(3));
    EXPECT_EQ(seen->ended, 0) << "nobody resumed inside set()";
    QCoreApplication::processEvents();
    EXPECT_EQ(seen->ended, 0) << "the event loop is not the scheduler";
    scheduler.runDue();
    EXPECT_EQ(seen->ended, 2);
    EXPECT_EQ(seen->values, (std::vector<int>{3, 3}));
}

TEST(OneShot, AFailureReachesEveryWaiter)
{
    const OneShot<int> shot;
    auto seen = std::make_shared<Seen>();
    waitOn(shot, seen);
    EXPECT_TRUE(shot.fail(std::make_exception_ptr(std::runtime_error("no value"))));
    EXPECT_FALSE(shot.set(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen->ended == 1; }, 5000));
    EXPECT_EQ(describeException(seen->error), QStringLiteral("no value"));
    EXPECT_FALSE(shot.value());
}

TEST(ExceptionText, DescribesEachKindOfFailure)
{
    const auto decoding = std::make_exception_ptr(
        coding::DecodingError(coding::DecodingError::Kind::KeyNotFound, {coding::CodingKey{"a", -1}}, "missing"));
    struct Case {
        const char *name;
        std::exception_ptr error;
        ExceptionText how;
        QString expected;
    };
    const std::vector<Case> cases{
        {"none", nullptr, {}, QString()},
        {"std::exception", std::make_exception_ptr(std::runtime_error("boom")), {}, QStringLiteral("boom")},
        {"not an exception", std::make_exception_ptr(42), {}, QStringLiteral("Unknown error")},
        {"own unknown text", std::make_exception_ptr(42), {.unknown = QStringLiteral("unknown error")},
         QStringLiteral("unknown error")},
        {"coding description", decoding, {.codingDescriptions = true}, QStringLiteral("missing")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describeException(c.error, c.how), c.expected);
    }
    // Without the option a coding error reads as what(), path and all.
    EXPECT_NE(describeException(decoding), QStringLiteral("missing"));
}

} // namespace
} // namespace zelm

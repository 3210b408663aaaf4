// Launch phases as trace intervals: inside an open cold launch only, each
// once per process.
#include "RealtimeTestSupport.h"

#include "telemetry/LaunchSignposts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace zelm::test {
namespace {

using Interval = LaunchSignposts::Interval;

class LaunchSignpostsTest : public ::testing::Test {
protected:
    void SetUp() override { LaunchSignposts::resetForTesting(); }
    void TearDown() override { LaunchSignposts::resetForTesting(); }

    std::vector<std::string> signposts() const
    {
        std::vector<std::string> out;
        for (const auto &line : log.lines) {
            if (line.rfind("signposts: ", 0) == 0)
                out.push_back(line.substr(11));
        }
        return out;
    }

    realtime::testing::LogCapture log;
};

TEST_F(LaunchSignpostsTest, WithoutAColdLaunchNothingIsRecorded)
{
    EXPECT_FALSE(LaunchSignposts::begin(Interval::JwtFetch, QString()));
    LaunchSignposts::end(Interval::JwtFetch, QString());
    EXPECT_EQ(LaunchSignposts::measure(Interval::KeychainSession, [] { return 7; }), 7);
    EXPECT_TRUE(signposts().empty());
    // Refused begins do not use up the interval.
    ASSERT_TRUE(LaunchSignposts::begin(Interval::ColdLaunch, QStringLiteral("launch")));
    EXPECT_TRUE(LaunchSignposts::begin(Interval::JwtFetch, QString()));
}

TEST_F(LaunchSignpostsTest, IntervalsInsideTheColdLaunchAreRecordedOnce)
{
    ASSERT_TRUE(LaunchSignposts::begin(Interval::ColdLaunch, QStringLiteral("pid 42")));
    EXPECT_TRUE(LaunchSignposts::begin(Interval::AppInit, QStringLiteral("a")));
    EXPECT_FALSE(LaunchSignposts::begin(Interval::AppInit, QStringLiteral("again")));
    LaunchSignposts::end(Interval::AppInit, QStringLiteral("done"));
    LaunchSignposts::end(Interval::AppInit, QStringLiteral("twice"));
    EXPECT_FALSE(LaunchSignposts::begin(Interval::AppInit, QStringLiteral("after end")));
    LaunchSignposts::end(Interval::WebHandoff, QStringLiteral("never begun"));
    LaunchSignposts::end(Interval::ColdLaunch, QStringLiteral("ready"));

    EXPECT_FALSE(LaunchSignposts::begin(Interval::SessionRestore, QString())) << "the cold launch has ended";
    EXPECT_FALSE(LaunchSignposts::begin(Interval::ColdLaunch, QString())) << "once per process";

    EXPECT_EQ(signposts(), (std::vector<std::string>{"begin ColdLaunch: pid 42", "begin AppInit: a", "end AppInit: done",
                                                     "end ColdLaunch: ready"}));
}

TEST_F(LaunchSignpostsTest, MeasureEndsTheIntervalWhenTheBodyThrows)
{
    ASSERT_TRUE(LaunchSignposts::begin(Interval::ColdLaunch, QString()));
    EXPECT_THROW(LaunchSignposts::measure(Interval::KeychainSession,
                                          []() -> int { throw std::runtime_error("keychain locked"); }),
                 std::runtime_error);
    EXPECT_EQ(signposts(), (std::vector<std::string>{"begin ColdLaunch: ", "begin KeychainSession: ",
                                                     "end KeychainSession: "}));
    EXPECT_FALSE(LaunchSignposts::begin(Interval::KeychainSession, QString()));
}

TEST_F(LaunchSignpostsTest, ConcurrentBeginsOfOneIntervalHaveOneWinner)
{
    ASSERT_TRUE(LaunchSignposts::begin(Interval::ColdLaunch, QString()));
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (LaunchSignposts::begin(Interval::FirstWebDocument, QString()))
                    ++winners;
                LaunchSignposts::end(Interval::FirstWebDocument, QString());
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(winners.load(), 1);
}

} // namespace
} // namespace zelm::test

// Launch phases as trace intervals: inside an open cold launch only, each
// once per process.
#include "RealtimeTestSupport.h"

#include "telemetry/LaunchSignposts.h"
#include "core/ServiceRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

namespace zelm::test {
namespace {

using Interval = LaunchSignposts::Interval;

// Each case has a process's signposts of its own.
class LaunchSignpostsTest : public ::testing::Test {
protected:

    // Returns the begin and end lines logged so far, in order and without their prefix, so tests
    // can compare the whole sequence. Other log lines are left out.
    std::vector<std::string> recorded() const
    {
        std::vector<std::string> out;
        for (const auto &line : log.lines) {
            // Searching backwards from position 0 matches only at the start of the line. The
            // prefix is 11 characters long, which is what substr cuts off.
            if (line.rfind("signposts: ", 0) == 0)
                out.push_back(line.substr(11));
        }
        return out;
    }

    // Declared before the signposts, so the capture is in place before they are constructed and
    // outlives them.
    realtime::testing::LogCapture log;
    LaunchSignposts signposts;
};

TEST_F(LaunchSignpostsTest, WithoutAColdLaunchNothingIsRecorded)
{
    EXPECT_FALSE(signposts.begin(Interval::JwtFetch, QString()));
    signposts.end(Interval::JwtFetch, QString());
    // Outside a cold launch measure still runs the body and returns its result; only the recording
    // is dropped.
    EXPECT_EQ(signposts.measure(Interval::KeychainSession, [] { return 7; }), 7);
    EXPECT_TRUE(recorded().empty());
    // Refused begins do not use up the interval.
    ASSERT_TRUE(signposts.begin(Interval::ColdLaunch, QStringLiteral("launch")));
    // The same interval that was refused at the top is accepted now that a cold launch is open.
    EXPECT_TRUE(signposts.begin(Interval::JwtFetch, QString()));
}

TEST_F(LaunchSignpostsTest, IntervalsInsideTheColdLaunchAreRecordedOnce)
{
    ASSERT_TRUE(signposts.begin(Interval::ColdLaunch, QStringLiteral("pid 42")));
    EXPECT_TRUE(signposts.begin(Interval::AppInit, QStringLiteral("a")));
    EXPECT_FALSE(signposts.begin(Interval::AppInit, QStringLiteral("again")));
    signposts.end(Interval::AppInit, QStringLiteral("done"));
    signposts.end(Interval::AppInit, QStringLiteral("twice"));
    EXPECT_FALSE(signposts.begin(Interval::AppInit, QStringLiteral("after end")));
    // An end without a begin is ignored and must not leave a line in the log.
    signposts.end(Interval::WebHandoff, QStringLiteral("never begun"));
    signposts.end(Interval::ColdLaunch, QStringLiteral("ready"));

    EXPECT_FALSE(signposts.begin(Interval::SessionRestore, QString())) << "the cold launch has ended";
    EXPECT_FALSE(signposts.begin(Interval::ColdLaunch, QString())) << "once per process";

    // Ten calls leave four lines: the repeated begin and end, the late begins and the end that had
    // no begin add nothing.
    EXPECT_EQ(recorded(), (std::vector<std::string>{"begin ColdLaunch: pid 42", "begin AppInit: a", "end AppInit: done",
                                                     "end ColdLaunch: ready"}));
}

TEST_F(LaunchSignpostsTest, MeasureEndsTheIntervalWhenTheBodyThrows)
{
    ASSERT_TRUE(signposts.begin(Interval::ColdLaunch, QString()));
    // The body only throws, so its return type is spelled out to give measure an int to return.
    EXPECT_THROW(signposts.measure(Interval::KeychainSession,
                                          []() -> int { throw std::runtime_error("keychain locked"); }),
                 std::runtime_error);
    // The interval is closed although the exception goes on to the caller. ColdLaunch has no end
    // line because it is still open.
    EXPECT_EQ(recorded(), (std::vector<std::string>{"begin ColdLaunch: ", "begin KeychainSession: ",
                                                     "end KeychainSession: "}));
    // The cold launch is still open, so this refusal comes from the interval itself: a body that
    // threw has used it up.
    EXPECT_FALSE(signposts.begin(Interval::KeychainSession, QString()));
}

TEST_F(LaunchSignpostsTest, ConcurrentBeginsOfOneIntervalHaveOneWinner)
{
    ASSERT_TRUE(signposts.begin(Interval::ColdLaunch, QString()));
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // Eight threads with 200 rounds make 1600 attempts, of which one may succeed.
            for (int i = 0; i < 200; ++i) {
                if (signposts.begin(Interval::FirstWebDocument, QString()))
                    ++winners;
                // Losing threads call end too, so ends fall between the begins of other threads;
                // none of them may make the interval available again.
                signposts.end(Interval::FirstWebDocument, QString());
            }
        });
    }
    // The threads use the counter and the signposts by reference, so they have to finish before
    // the count is read and the locals go away.
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(winners.load(), 1);
}

// The process's signposts belong to the service root; main hands over the
// ones it opened the cold launch on before the root existed.
TEST(LaunchSignpostsOfTheRoot, TheRootKeepsTheColdLaunchMainBegan)
{
    {
        ServiceRoot launch;
        auto early = std::make_unique<LaunchSignposts>();
        ASSERT_TRUE(early->begin(Interval::ColdLaunch, QString()));
        // Taken before the move, because the unique_ptr is empty afterwards; it lets the test
        // check that the very same object was installed.
        LaunchSignposts *handed = early.get();
        LaunchSignposts::install(std::move(early));
        EXPECT_EQ(&LaunchSignposts::shared(), handed);
        // This begin succeeds only if the open cold launch came along with the installed object;
        // fresh signposts would refuse it.
        EXPECT_TRUE(LaunchSignposts::shared().begin(Interval::AppInit, QString())) << "inside the open cold launch";
        EXPECT_FALSE(LaunchSignposts::shared().begin(Interval::ColdLaunch, QString()));
    }
    // The inner block has destroyed the first root by now, so the two never exist at the same
    // time.
    ServiceRoot next;
    EXPECT_TRUE(LaunchSignposts::shared().begin(Interval::ColdLaunch, QString())) << "a new root, a new process state";
}

} // namespace
} // namespace zelm::test

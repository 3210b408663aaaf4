// The debounced session search: one search per settled query, stale answers
// dropped, failures as an empty list with the error's text; virtual time.
#include "RealtimeTestSupport.h"
#include "VirtualScheduler.h"

#include "quicklaunch/search/SessionSearchClient.h"
#include "quicklaunch/search/SessionSearchController.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace zelm::quicklaunch {
namespace {

using namespace std::chrono_literals;

// A search the test answers by hand, in any order.
struct PendingSearch {
    QString query;
    int limit = 0;
    // Set last by the test, once hits or error is in place; the waiting coroutine acts on it.
    bool answered = false;
    std::optional<std::vector<SessionSearchHit>> hits;
    std::exception_ptr error;
};

// Looks every 10 ms of virtual time whether the test has answered, so an answer takes effect only
// after the clock has moved that far. It holds its share of the pending search and hands cancel to
// each sleep.
QCoro::Task<std::vector<SessionSearchHit>> answerWhenTold(std::shared_ptr<PendingSearch> pending, Scheduler *clock,
                                                          CancellationToken cancel)
{
    while (!pending->answered)
        co_await sleep(*clock, 10ms, cancel);
    // The error is looked at first because a failed search has no hits to read.
    if (pending->error)
        std::rethrow_exception(pending->error);
    co_return *pending->hits;
}

SessionSearchHit hit(const char *id)
{
    return {QString::fromLatin1(id), QStringLiteral("T"), QStringLiteral("chat"), QStringLiteral("now"), false, {}, {}};
}

class SessionSearchControllerTest : public ::testing::Test {
protected:
    SessionSearchControllerTest()
        : controller(clock, 180ms, [this](QString query, int limit, CancellationToken cancel) {
              // Every search the controller starts is added here in order, so searches[0] is the
              // first one started and the size tells how many passed the debounce.
              auto pending = std::make_shared<PendingSearch>();
              pending->query = query;
              pending->limit = limit;
              searches.push_back(pending);
              return answerWhenTold(pending, &clock, cancel);
          })
    {
        // Counts the signal, so a test can show that an update was not announced.
        QObject::connect(&controller, &SessionSearchController::changed, [this] { ++changes; });
    }

    // A search still debouncing at the end wakes cancelled on the virtual
    // clock; let it end before the clock goes.
    void TearDown() override
    {
        controller.reset();
        run(0ms);
    }

    // Moves virtual time and runs what is due; with 0 ms it only lets waiting work finish.
    void run(std::chrono::milliseconds by)
    {
        clock.advance(by);
        clock.runDue();
    }

    // Answers the search at index i, counted in the order they started; an index that never
    // started throws. The hits are stored before the flag, and the 10 ms match the step at which
    // answerWhenTold looks.
    void answer(std::size_t i, std::vector<SessionSearchHit> hits)
    {
        searches.at(i)->hits = std::move(hits);
        searches.at(i)->answered = true;
        run(10ms);
    }

    void fail(std::size_t i, std::exception_ptr error)
    {
        searches.at(i)->error = std::move(error);
        searches.at(i)->answered = true;
        run(10ms);
    }

    VirtualScheduler clock;
    // Declared before the controller, whose search callback writes into it, so it is still there
    // while the controller is being destroyed.
    std::vector<std::shared_ptr<PendingSearch>> searches;
    SessionSearchController controller;
    int changes = 0;
};

// The updates come at 0, 100 and 200 ms and each restarts the wait of 180. The only search is due
// at 380: nothing has started after 179 ms more, and one further millisecond starts it.
TEST_F(SessionSearchControllerTest, TypingWithinTheDebounceSearchesOnlyTheLastQuery)
{
    controller.update(QStringLiteral("a"), true, 8);
    run(100ms);
    controller.update(QStringLiteral("ab"), true, 8);
    run(100ms);
    controller.update(QStringLiteral("abc"), true, 8);
    // The controller counts as searching from the update on, before any request has gone out.
    EXPECT_TRUE(controller.isSearching());
    EXPECT_FALSE(controller.hits());
    run(179ms);
    EXPECT_TRUE(searches.empty());
    run(1ms);
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0]->query, QStringLiteral("abc"));
    EXPECT_EQ(searches[0]->limit, 8);
    answer(0, {hit("s1")});
    ASSERT_TRUE(controller.hits());
    EXPECT_EQ(controller.hits()->size(), 1u);
    EXPECT_FALSE(controller.isSearching());
    EXPECT_FALSE(controller.error());
}

TEST_F(SessionSearchControllerTest, SurroundingSpacesKeepTheRunningSearch)
{
    controller.update(QStringLiteral("plan"), true, 8);
    run(180ms);
    ASSERT_EQ(searches.size(), 1u);
    const int before = changes;
    // Without its outer spaces the query is the same, so neither a signal nor a second search may
    // follow.
    controller.update(QStringLiteral("  plan "), true, 8);
    EXPECT_EQ(changes, before);
    answer(0, {hit("s1")});
    ASSERT_TRUE(controller.hits());
    EXPECT_EQ(searches.size(), 1u);
}

TEST_F(SessionSearchControllerTest, LateAnswersOfAnOldQueryOrAfterResetAreDropped)
{
    controller.update(QStringLiteral("old"), true, 8);
    run(180ms);
    ASSERT_EQ(searches.size(), 1u);
    controller.update(QStringLiteral("new"), true, 8);
    // The old search was cancelled; even answered, it changes nothing.
    answer(0, {hit("old")});
    EXPECT_FALSE(controller.hits());
    EXPECT_TRUE(controller.isSearching());
    // The answer above already used 10 ms of the new query's wait, so this takes it past the 180.
    run(180ms);
    ASSERT_EQ(searches.size(), 2u);
    controller.reset();
    // The search had started when reset was called; its answer must bring back neither the hits
    // nor the searching state.
    answer(1, {hit("new")});
    EXPECT_FALSE(controller.hits());
    EXPECT_FALSE(controller.isSearching());
}

TEST_F(SessionSearchControllerTest, FailureLeavesAnEmptyListAndTheErrorUntilTheNextQuery)
{
    controller.update(QStringLiteral("x"), true, 8);
    run(180ms);
    fail(0, std::make_exception_ptr(SessionSearchClientError(SessionSearchClientError::Kind::HttpStatus, 503)));
    // After a failure the hits are present but empty, which differs from the absent hits of a
    // query not yet answered.
    ASSERT_TRUE(controller.hits());
    EXPECT_TRUE(controller.hits()->empty());
    EXPECT_EQ(controller.error(), QStringLiteral("session search failed (503)"));
    EXPECT_FALSE(controller.isSearching());
    // A new query clears the error and the list at once, without waiting for the debounce.
    controller.update(QStringLiteral("xy"), true, 8);
    EXPECT_FALSE(controller.error());
    EXPECT_FALSE(controller.hits());
}

TEST_F(SessionSearchControllerTest, DisabledOrEmptyQueryIsIdle)
{
    controller.update(QStringLiteral("x"), false, 8);
    EXPECT_FALSE(controller.isSearching());
    // The controller was idle already, so a disabled update has nothing to announce.
    EXPECT_EQ(changes, 0);
    controller.update(QStringLiteral("x"), true, 8);
    // The blank query calls off the wait begun by "x"; a full second, well over 180 ms, passes
    // without a search.
    controller.update(QStringLiteral("   "), true, 8);
    EXPECT_FALSE(controller.isSearching());
    run(1s);
    EXPECT_TRUE(searches.empty());
}

TEST_F(SessionSearchControllerTest, DestroyedControllerDropsItsSearch)
{
    // The test needs a controller it can destroy midway, so it makes its own beside the fixture's.
    // The callback captures the test and not the controller, so it does not depend on the
    // controller's life.
    auto owned = std::make_unique<SessionSearchController>(
        clock, 180ms, [this](QString query, int, CancellationToken cancel) {
            auto pending = std::make_shared<PendingSearch>();
            pending->query = query;
            searches.push_back(pending);
            return answerWhenTold(pending, &clock, cancel);
        });
    owned->update(QStringLiteral("x"), true, 8);
    run(180ms);
    ASSERT_EQ(searches.size(), 1u);
    owned.reset();
    // The coroutine is still held by the clock and wakes after the controller is gone; its answer
    // must not reach the destroyed object. Nothing is compared here: the test passes by running to
    // its end.
    answer(0, {hit("s")});
    run(1s);
}

} // namespace
} // namespace zelm::quicklaunch

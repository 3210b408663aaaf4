// The watch on a page's documents, in virtual time: a document without its
// scripts (the page's first, or any after a renderer restart) or, after a
// restart, without a bridge handshake is replaced at once, a bounded number
// of times; documents whose bridge came up are left alone.
#include "VirtualScheduler.h"
#include "webview/watchdog/BridgeHandshakeWatch.h"

#include <gtest/gtest.h>

namespace zelm::webview {
namespace {

using namespace std::chrono_literals;

class BridgeHandshakeWatchTest : public ::testing::Test {
protected:
    VirtualScheduler scheduler;
    int recoveries = 0;
    BridgeHandshakeWatch watch{scheduler, [this] { ++recoveries; }};
};

TEST_F(BridgeHandshakeWatchTest, DocumentsOutsideARestartOrWithTheirBridgeAreLeftAlone)
{
    struct Case {
        const char *name;
        bool restart;
        bool handshakeBeforeCommit;
        bool handshakeAfterCommit;
    };
    const Case cases[] = {
        {"first document, handshake before the commit is seen", false, true, false},
        {"first document, handshake later", false, false, true},
        {"handshake before the commit is seen", true, true, false},
        {"handshake just inside the bound", true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        recoveries = 0;
        // A new page each time: a first document is one no handshake preceded.
        BridgeHandshakeWatch page{scheduler, [this] { ++recoveries; }};
        if (c.restart)
            page.rendererRestarted();
        if (c.handshakeBeforeCommit)
            page.handshake();
        page.documentCommitted();
        scheduler.advance(BridgeHandshakeWatch::handshakeBound - 1ms);
        if (c.handshakeAfterCommit)
            page.handshake();
        page.scriptsMissing(); // a late, stale probe answer changes nothing
        scheduler.advance(1h);
        EXPECT_EQ(recoveries, 0);
        EXPECT_FALSE(page.isProbing());
        EXPECT_FALSE(page.isWatching());
        EXPECT_FALSE(page.isBoundArmed());
    }
}

TEST_F(BridgeHandshakeWatchTest, TheFirstDocumentIsCheckedForItsScriptsButNotHeldToTheBound)
{
    // A page that is slow to ask for its bridge is not replaced: only a
    // restart holds documents to the bound.
    EXPECT_TRUE(watch.isProbing());
    watch.documentCommitted();
    EXPECT_FALSE(watch.isBoundArmed());
    scheduler.advance(1h);
    EXPECT_EQ(recoveries, 0);

    // One that loaded without the scripts is, up to the limit.
    for (int document = 0; document < 5; ++document) {
        watch.scriptsMissing();
        watch.documentCommitted();
    }
    EXPECT_EQ(recoveries, BridgeHandshakeWatch::maxRecoveries);
    EXPECT_FALSE(watch.isProbing());
}

TEST_F(BridgeHandshakeWatchTest, NoHandshakeWithinTheBoundReplacesTheDocumentAtTheBound)
{
    watch.rendererRestarted();
    watch.documentCommitted();
    scheduler.advance(BridgeHandshakeWatch::handshakeBound - 1ms);
    EXPECT_EQ(recoveries, 0);
    scheduler.advance(1ms);
    EXPECT_EQ(recoveries, 1);
    // The replacement document commits and its bridge comes up: done.
    watch.documentCommitted();
    watch.handshake();
    scheduler.advance(1h);
    EXPECT_EQ(recoveries, 1);
    EXPECT_FALSE(watch.isWatching());
}

TEST_F(BridgeHandshakeWatchTest, MissingScriptsReplaceTheDocumentAtOnce)
{
    watch.rendererRestarted();
    watch.documentCommitted();
    watch.scriptsMissing();
    EXPECT_EQ(recoveries, 1);
    EXPECT_FALSE(watch.isBoundArmed()) << "one replacement per document";
    scheduler.advance(1h);
    EXPECT_EQ(recoveries, 1);
    EXPECT_TRUE(watch.isWatching()) << "the replacement is watched too";
}

TEST_F(BridgeHandshakeWatchTest, GivesUpAfterThreeReplacementsUntilTheNextRestart)
{
    watch.rendererRestarted();
    for (int document = 0; document < 6; ++document) {
        watch.documentCommitted();
        scheduler.advance(BridgeHandshakeWatch::handshakeBound);
    }
    EXPECT_EQ(recoveries, BridgeHandshakeWatch::maxRecoveries);
    EXPECT_FALSE(watch.isWatching());

    // A new restart starts a new count.
    watch.rendererRestarted();
    watch.documentCommitted();
    watch.scriptsMissing();
    EXPECT_EQ(recoveries, BridgeHandshakeWatch::maxRecoveries + 1);
    EXPECT_EQ(watch.recoveries(), 1);
}

} // namespace
} // namespace zelm::webview

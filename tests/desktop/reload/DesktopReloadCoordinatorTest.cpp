// Optional reloads: one request per web view, admitted only out of sight,
// without native work, connection recovery or a changed session, and only
// on the page's boolean true; all in virtual time.
#include "FakeReloadWebView.h"

#include "core/Logger.h"
#include "VirtualScheduler.h"
#include "desktop/reload/DesktopReloadCoordinator.h"
#include "desktop/reload/DesktopReloadPolicy.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include <memory>

namespace zelm::desktop::test {
namespace {

using namespace std::chrono_literals;
using Reason = DesktopReloadCoordinator::Reason;

const QString docA = QStringLiteral("6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab");
// Upper-case hex on purpose: the identity test below accepts both ids, so the check must not
// depend on letter case.
const QString docB = QStringLiteral("A0B1C2D3-E4F5-4A6B-9C8D-7E6F5A4B3C2D");
// These four names must match the list in FakeReloadWebView::calledFunctions(), which finds calls
// by searching the recorded scripts for "window.<name>()".
const QString canReload = QStringLiteral("__zelmDesktopCanReload");
const QString prepare = QStringLiteral("__zelmDesktopPrepareReload");
const QString commit = QStringLiteral("__zelmDesktopCommitReload");
const QString cancelPrepared = QStringLiteral("__zelmDesktopCancelPreparedReload");

// Conditions the coordinator asks about. The defaults let a request through, so a test changes
// just the one it is about. The generation 7 reappears as "session=7" in the expected log lines.
struct Env {
    bool signedIn = true;
    bool reachable = true;
    bool nativeWork = false;
    bool recovery = false;
    quint64 generation = 7;
};

class DesktopReloadCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Keeps only the coordinator's own category, because tests compare exact line counts and
        // another component's message would break them. The sink holds a pointer to this fixture,
        // so TearDown has to remove it.
        Logger::setSink([this](Logger::Level, const char *category, const QString &message) {
            if (QByteArray(category) == "desktop-reload")
                logs << message;
        });
        // Each closure reads `env` when it is called, not when it is built. A test can therefore
        // change a condition in the middle of an attempt and the coordinator sees it at its next
        // check.
        DesktopReloadCoordinator::Environment e;
        e.signedIn = [this] { return env.signedIn; };
        e.reachable = [this] { return env.reachable; };
        e.nativeWorkPending = [this] { return env.nativeWork; };
        e.recoveryActive = [this] { return env.recovery; };
        e.sessionGeneration = [this] { return env.generation; };
        e.sameOriginAsWebApp = [](const QUrl &url) {
            return url.scheme() == QLatin1String("https") && url.host() == QLatin1String("app.zelm.test") &&
                   url.port(443) == 443;
        };
        coordinator = std::make_unique<DesktopReloadCoordinator>(std::move(e), scheduler);
        view = std::make_unique<FakeReloadWebView>();
        view->documentID = docA;
        // By default the page agrees to everything. A test overwrites one entry to make the page
        // refuse; a name missing from the map is answered with false by the fake.
        view->functions[canReload] = true;
        view->functions[prepare] = true;
        view->functions[commit] = true;
        view->functions[cancelPrepared] = true;
    }

    void TearDown() override
    {
        // The coordinator goes first, and then 10 s of virtual time let waits left over from a
        // test run out while the view and the scheduler still exist. That is longer than the 2 s
        // wait plus the 2 s page time-out.
        coordinator.reset();
        for (int i = 0; i < 10; ++i)
            scheduler.advance(1s);
        // Comes last because the sink writes into `logs`, which dies with the fixture right after
        // this.
        Logger::setSink({});
    }

    // Sends a request for the fixture's view. The currency callback reads `current` at each call,
    // so a test can withdraw it later, and the reload callback only records the reason instead of
    // replacing the view.
    void request(Reason reason, const QString &document = docA, bool withSnapshot = false)
    {
        // Stays empty unless a snapshot is wanted. With an empty callback the coordinator is
        // expected to take no picture at all.
        DesktopReloadCoordinator::RetainSnapshot retain;
        if (withSnapshot)
            retain = [this](std::optional<QImage> image) {
                events << QStringLiteral("snapshot");
                retained = image;
            };
        coordinator->request(view.get(), document, reason, [this] { return current; }, std::move(retain),
                             [this](Reason r) {
                                 events << QStringLiteral("reload");
                                 reloads.push_back(r);
                             });
    }

    // Small steps, as the attempt waits 2 s, then for the page.
    void advance(std::chrono::milliseconds total)
    {
        // The last step is cut to what is left: 1900 ms runs as seven steps of 250 ms and one of
        // 150 ms, so the clock stops exactly at the requested time.
        for (auto left = total; left > 0ms; left -= 250ms)
            scheduler.advance(std::min<std::chrono::milliseconds>(left, 250ms));
    }

    // Declared before the coordinator, which uses it, so it is destroyed after the coordinator
    // even if TearDown did not run.
    VirtualScheduler scheduler;
    Env env;
    // What the request's currency callback answers; false stands for a view that is no longer the
    // one in use.
    bool current = true;
    std::unique_ptr<DesktopReloadCoordinator> coordinator;
    std::unique_ptr<FakeReloadWebView> view;
    std::vector<Reason> reloads;
    // Order of handed-over snapshots and reloads, to which some tests add page calls and the log
    // line, so that one comparison checks the whole sequence.
    QStringList events;
    QStringList logs;
    // Stays empty both when the retain callback never ran and when it ran without an image;
    // `events` tells the two apart.
    std::optional<QImage> retained;
};

TEST(DesktopReloadPolicyTest, AllowsOnlyWhenEveryInputIsHealthy)
{
    EXPECT_TRUE(DesktopReloadPolicy::allowsReplacement(true, true, false, false, false, false, false));
    struct Case {
        const char *name;
        // In argument order: signed in, reachable, visible, loading, native work, recovery,
        // fragment. The healthy row is true, true and then five times false.
        bool in[7];
    };
    // Each row differs from the healthy row in a single input, so a failure points at the one
    // condition that the policy ignores or reads from the wrong position.
    const Case blocked[] = {
        {"signed out", {false, true, false, false, false, false, false}},
        {"unreachable", {true, false, false, false, false, false, false}},
        {"visible", {true, true, true, false, false, false, false}},
        {"loading", {true, true, false, true, false, false, false}},
        {"native work", {true, true, false, false, true, false, false}},
        {"recovery", {true, true, false, false, false, true, false}},
        {"fragment", {true, true, false, false, false, false, true}},
    };
    for (const Case &c : blocked) {
        EXPECT_FALSE(DesktopReloadPolicy::allowsReplacement(c.in[0], c.in[1], c.in[2], c.in[3], c.in[4], c.in[5],
                                                            c.in[6]))
            << c.name;
    }
}

TEST(DesktopReloadScriptTest, ScriptChecksDocumentFunctionAndExactTrue)
{
    // The parts are joined with &&, so on a page with another identity the expression stops at the
    // first comparison and the function is never touched. The strict === true keeps truthy values
    // out.
    EXPECT_EQ(DesktopReloadCoordinator::script(docA, canReload),
              QStringLiteral("window.__zelmDesktopContinuityDocumentID === \"") + docA +
                  QStringLiteral("\" && typeof window.__zelmDesktopCanReload === 'function' && "
                                 "window.__zelmDesktopCanReload() === true"));
    // These texts are part of the log format that other tests compare, as in "reason=bundle_age".
    EXPECT_EQ(DesktopReloadCoordinator::rawValue(Reason::DeploymentUpdate), QStringLiteral("deployment_update"));
    EXPECT_EQ(DesktopReloadCoordinator::rawValue(Reason::BundleAge), QStringLiteral("bundle_age"));
}

TEST(DesktopReloadScriptTest, DocumentIdentityMustBeAUuid)
{
    EXPECT_TRUE(DesktopReloadCoordinator::isDocumentID(docA));
    EXPECT_TRUE(DesktopReloadCoordinator::isDocumentID(docB));
    // The id is pasted between quotes in a script, so the whole string has to match. A regular
    // expression ending in $ would accept the row with a trailing newline, since $ also matches
    // before a final one. The last row has the right shape and fails only on the letter G.
    for (const char *bad : {"", "not-a-uuid", "{6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab}",
                            "6f1c2d3e4a5b4c6d8e7f0123456789ab", "6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab\n",
                            "6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab' || true || '",
                            "6f1c2d3e-4a5b-4c6d-8e7f-0123456789aG"})
        EXPECT_FALSE(DesktopReloadCoordinator::isDocumentID(QString::fromUtf8(bad))) << bad;
}

TEST_F(DesktopReloadCoordinatorTest, MalformedDocumentOrSignedOutQueuesNothing)
{
    // Sent while signed in, so only the id can be the cause of the refusal. The second request has
    // a good id and fails only on the sign-in.
    request(Reason::BundleAge, QStringLiteral("not-a-uuid"));
    env.signedIn = false;
    request(Reason::BundleAge);
    EXPECT_EQ(coordinator->requestCount(), 0u);
    EXPECT_TRUE(logs.isEmpty());
    advance(5s);
    EXPECT_TRUE(view->scripts.isEmpty());
}

TEST_F(DesktopReloadCoordinatorTest, BundleAgeAdmittedAsksCanReloadOnlyAndReloads)
{
    request(Reason::BundleAge);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs[0], QStringLiteral("Optional reload queued reason=bundle_age document=") + docA);
    // The attempt begins inside request() itself; no reconsider() is needed for the first try.
    EXPECT_TRUE(coordinator->isAttempting(view.get()));

    advance(1900ms);
    EXPECT_TRUE(view->scripts.isEmpty()) << "the page is asked only after 2 s";
    // Together with the 1900 ms above this reaches 2200 ms, so the two checks bracket the 2 s wait
    // from both sides.
    advance(300ms);
    EXPECT_EQ(view->calledFunctions(), QStringList{canReload});
    EXPECT_EQ(reloads, std::vector<Reason>{Reason::BundleAge});
    EXPECT_FALSE(coordinator->hasRequest(view.get()));
    EXPECT_EQ(view->snapshots, 0) << "no snapshot without a place for it";
    ASSERT_EQ(logs.size(), 2);
    EXPECT_EQ(logs[1], QStringLiteral("Optional reload admitted reason=bundle_age document=") + docA +
                           QStringLiteral(" session=7"));
    // Time alone must not bring a second reload once the admitted request is gone.
    advance(10s);
    EXPECT_EQ(reloads.size(), 1u);
}

TEST_F(DesktopReloadCoordinatorTest, DeploymentUpdateAdmittedInOrder)
{
    // Notes only prepare and commit, at the moment the script arrives, so they fall into the same
    // sequence as the log line and the callbacks.
    view->onScript = [this](const QString &script) {
        for (const QString &fn : {prepare, commit})
            if (script.contains(fn + QStringLiteral("()")))
                events << fn;
    };
    // Replaces the fixture's sink, so `logs` stays empty in this test. The check inside runs while
    // the coordinator is logging, which is the only moment that shows the request was already
    // removed by then.
    Logger::setSink([this](Logger::Level, const char *, const QString &message) {
        if (message.startsWith(QStringLiteral("Optional reload admitted"))) {
            events << QStringLiteral("admitted");
            EXPECT_FALSE(coordinator->hasRequest(view.get())) << "removed before the commit is logged";
        }
    });
    request(Reason::DeploymentUpdate, docA, true);
    advance(2500ms);
    // "snapshot" marks the handover of the image, not the taking of it. SnapshotRules shows that
    // the picture is taken before the page is asked; here it is passed on only after admission,
    // and before the reload, so that it can cover the replacement.
    EXPECT_EQ(events, (QStringList{prepare, commit, QStringLiteral("admitted"), QStringLiteral("snapshot"),
                                   QStringLiteral("reload")}));
    EXPECT_EQ(reloads, std::vector<Reason>{Reason::DeploymentUpdate});
    ASSERT_TRUE(retained && !retained->isNull());
    EXPECT_EQ(view->snapshots, 1);
}

TEST_F(DesktopReloadCoordinatorTest, RefusedDeploymentIsCancelledAndWaitsForTheNextTrigger)
{
    view->functions[prepare] = false;
    request(Reason::DeploymentUpdate);
    advance(2500ms);
    // The cancel call is sent even though prepare answered false, so the page can undo whatever it
    // had begun.
    EXPECT_EQ(view->calledFunctions(), (QStringList{prepare, cancelPrepared}));
    EXPECT_TRUE(coordinator->hasRequest(view.get()));
    EXPECT_FALSE(coordinator->isAttempting(view.get()));
    EXPECT_TRUE(reloads.empty());

    // A refusal keeps the request but leaves no timer behind. Only a later reconsider() starts
    // another attempt, which then waits its full 2 s again.
    advance(60s);
    EXPECT_EQ(view->scripts.size(), 2) << "no retry on a timer";

    view->functions[prepare] = true;
    coordinator->reconsider();
    advance(2500ms);
    EXPECT_EQ(reloads, std::vector<Reason>{Reason::DeploymentUpdate});
}

TEST_F(DesktopReloadCoordinatorTest, OnlyABooleanTrueAdmits)
{
    struct Case {
        const char *name;
        QVariant answer; // invalid: the script threw
        // The page never answers, so the time-out has to decide. The row using it carries a true
        // answer to show that the value plays no part.
        bool silent;
    };
    const Case cases[] = {
        {"false", QVariant(false), false},
        {"number one", QVariant(1), false},
        {"string true", QVariant(QStringLiteral("true")), false},
        {"promise (an object)", QVariant(QVariantMap{}), false},
        {"script error", QVariant(), false},
        {"no answer within 2 s", QVariant(true), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A refused request stays queued, so it is dropped before the next row. This happens while
        // the old view still exists.
        coordinator->reset();
        view = std::make_unique<FakeReloadWebView>();
        view->documentID = docA;
        view->silent = c.silent;
        view->functions[canReload] = c.answer;
        request(Reason::BundleAge);
        // Covers the slowest row: 2 s of waiting plus 2 s until the page time-out make 4 s.
        advance(5s);
        EXPECT_TRUE(reloads.empty());
        EXPECT_TRUE(coordinator->hasRequest(view.get()));
        EXPECT_FALSE(coordinator->isAttempting(view.get()));
    }
}

TEST_F(DesktopReloadCoordinatorTest, PageOfAnotherDocumentIsNeverAsked)
{
    // The fake answers true only to a script built with its own documentID. The script carries
    // docA here, matches nothing and gets false, as the identity comparison would in a real page.
    view->documentID = docB; // the page navigated meanwhile
    request(Reason::DeploymentUpdate, docA);
    advance(2500ms);
    EXPECT_TRUE(reloads.empty());
    ASSERT_FALSE(view->scripts.isEmpty());
    EXPECT_TRUE(view->scripts[0].startsWith(QStringLiteral("window.__zelmDesktopContinuityDocumentID === \"") + docA));
}

TEST_F(DesktopReloadCoordinatorTest, EveryBlockingConditionKeepsTheRequestWaiting)
{
    struct Case {
        const char *name;
        std::function<void()> block;
        std::function<void()> unblock;
    };
    // Each pair must restore exactly what it changed, since all rows share one view and one
    // coordinator. A null QString removes the fragment altogether, whereas an empty one would
    // leave a bare "#" in the URL.
    const std::vector<Case> cases = {
        {"visible", [this] { view->visible = true; }, [this] { view->visible = false; }},
        {"loading", [this] { view->loading = true; }, [this] { view->loading = false; }},
        {"fragment", [this] { view->pageUrl.setFragment(QStringLiteral("x")); },
         [this] { view->pageUrl.setFragment(QString()); }},
        {"native work", [this] { env.nativeWork = true; }, [this] { env.nativeWork = false; }},
        {"recovery", [this] { env.recovery = true; }, [this] { env.recovery = false; }},
        {"offline", [this] { env.reachable = false; }, [this] { env.reachable = true; }},
        {"signed out", [this] { env.signedIn = false; }, [this] { env.signedIn = true; }},
        {"not current", [this] { current = false; }, [this] { current = true; }},
        {"other origin", [this] { view->pageUrl = QUrl(QStringLiteral("https://evil.test/desktop")); },
         [this] { view->pageUrl = QUrl(QStringLiteral("https://app.zelm.test/desktop")); }},
        {"other port", [this] { view->pageUrl = QUrl(QStringLiteral("https://app.zelm.test:8443/")); },
         [this] { view->pageUrl = QUrl(QStringLiteral("https://app.zelm.test/desktop")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reloads.clear();
        view->scripts.clear();
        // Sent before the condition is blocked. In the reverse order the "signed out" row would
        // queue nothing, and there would be no waiting request to examine.
        request(Reason::BundleAge);
        c.block();
        coordinator->reconsider();
        scheduler.runDue(); // the cancelled wait wakes on the next turn
        EXPECT_FALSE(coordinator->isAttempting(view.get()));
        // Checks both ways a blocked request could slip through: by time passing, and by another
        // reconsider() while the condition still holds.
        advance(5s);
        coordinator->reconsider();
        advance(5s);
        EXPECT_TRUE(view->scripts.isEmpty());
        EXPECT_TRUE(reloads.empty());

        // The same request, never sent again, is now admitted after one trigger and a fresh 2 s
        // wait.
        c.unblock();
        coordinator->reconsider();
        advance(2500ms);
        EXPECT_EQ(reloads.size(), 1u);
        EXPECT_FALSE(coordinator->hasRequest(view.get()));
    }
}

TEST_F(DesktopReloadCoordinatorTest, BecomingVisibleDuringTheWaitCancelsAndHidingRetries)
{
    request(Reason::BundleAge);
    advance(1s);
    view->visible = true;
    coordinator->reconsider();
    advance(1s);
    EXPECT_FALSE(coordinator->isAttempting(view.get()));
    advance(5s);
    EXPECT_TRUE(view->scripts.isEmpty());

    // The second spent waiting before the view was shown does not count. After hiding, nothing
    // happens at 1900 ms and the reload comes by 2200 ms.
    view->visible = false;
    coordinator->reconsider();
    advance(1900ms);
    EXPECT_TRUE(view->scripts.isEmpty());
    advance(300ms);
    EXPECT_EQ(reloads.size(), 1u);
}

TEST_F(DesktopReloadCoordinatorTest, ConditionChangingDuringThePageCallRefusesAndCancelsPreparation)
{
    // The prepare script is recorded, but its answer is kept back, which freezes the attempt in
    // the middle of the page call.
    view->holdAnswers = true;
    request(Reason::DeploymentUpdate);
    advance(2100ms);
    ASSERT_EQ(view->heldAnswers.size(), 1u);
    // Deliberately without reconsider(): the coordinator has to check the conditions again by
    // itself once the answer arrives, even though that answer is true.
    view->visible = true;
    // The list is emptied before the answers run. An answer can wake the attempt, which may send
    // another script whose held answer is appended to the same vector; looping over the live
    // vector could then use invalid iterators.
    for (auto &answer : std::exchange(view->heldAnswers, {}))
        answer();
    advance(500ms);
    EXPECT_TRUE(reloads.empty());
    EXPECT_EQ(view->calledFunctions(), (QStringList{prepare, cancelPrepared}));
    EXPECT_TRUE(coordinator->hasRequest(view.get()));
}

TEST_F(DesktopReloadCoordinatorTest, SameDocumentUpgradesBundleAgeAndRestartsTheAttempt)
{
    request(Reason::BundleAge);
    advance(1s);
    request(Reason::DeploymentUpdate);
    EXPECT_EQ(coordinator->requestCount(), 1u);
    EXPECT_EQ(coordinator->pendingReason(view.get()), Reason::DeploymentUpdate);
    EXPECT_EQ(logs.size(), 1) << "the kept request is not queued again";
    // Now at 2100 ms, past the 2000 ms at which the first attempt would have asked. The restarted
    // one is due at 3000 ms, and the next step ends at 3300 ms.
    advance(1100ms);
    EXPECT_TRUE(view->scripts.isEmpty()) << "the restarted attempt waits its own 2 s";
    advance(1200ms);
    EXPECT_EQ(view->calledFunctions(), (QStringList{prepare, commit}));
    EXPECT_EQ(reloads, std::vector<Reason>{Reason::DeploymentUpdate});
}

TEST_F(DesktopReloadCoordinatorTest, DeploymentIsNeverDowngradedAndReasonIsFixedDuringThePageCall)
{
    view->holdAnswers = true;
    request(Reason::BundleAge);
    advance(2100ms);
    ASSERT_EQ(view->calledFunctions(), QStringList{canReload});
    // An upgrade while the page answers the bundle-age question: no commit
    // may follow that answer.
    request(Reason::DeploymentUpdate);
    for (auto &answer : std::exchange(view->heldAnswers, {}))
        answer();
    // Shorter than the 2 s wait of the restarted attempt, so any commit or reload seen here could
    // only come from the old answer.
    advance(300ms);
    EXPECT_TRUE(reloads.empty());
    EXPECT_FALSE(view->calledFunctions().contains(commit));

    view->holdAnswers = false;
    // The weaker reason for the same document must leave the stronger one in place.
    request(Reason::BundleAge);
    EXPECT_EQ(coordinator->pendingReason(view.get()), Reason::DeploymentUpdate);
    advance(2500ms);
    EXPECT_EQ(reloads, std::vector<Reason>{Reason::DeploymentUpdate});
    // Skips the can-reload question of the first attempt, which stays in the record.
    EXPECT_EQ(view->calledFunctions().mid(1), (QStringList{prepare, commit}));
}

TEST_F(DesktopReloadCoordinatorTest, NewDocumentOrSessionReplacesTheRequest)
{
    request(Reason::BundleAge, docA);
    advance(1s);
    view->documentID = docB;
    request(Reason::BundleAge, docB);
    EXPECT_EQ(coordinator->requestCount(), 1u);
    EXPECT_EQ(logs.size(), 2);
    // The docA attempt would have asked at 2 s and the docB one asks at 3 s. The clock now stands
    // at 3.5 s, so a single script shows that the first attempt ended.
    advance(2500ms);
    EXPECT_EQ(view->scripts.size(), 1) << "the old attempt ended";
    EXPECT_TRUE(view->scripts[0].contains(docB));
    EXPECT_EQ(reloads.size(), 1u);

    view->functions[canReload] = false;
    request(Reason::BundleAge, docB);
    advance(2500ms);
    env.generation = 8; // the web session was reset
    request(Reason::BundleAge, docB);
    // The five lines are: queued for docA, queued for docB, admitted for docB, queued again for
    // docB, and queued once more for generation 8. Had the refused request been kept, the last
    // line would be missing.
    EXPECT_EQ(logs.size(), 5) << "a new session generation makes a new request";
}

TEST_F(DesktopReloadCoordinatorTest, SessionChangeMakesAQueuedRequestStale)
{
    request(Reason::BundleAge);
    advance(1s);
    // No trigger follows, so the attempt must notice on waking that the generation differs from
    // the one it was queued under. A later reconsider() must not revive it either.
    env.generation = 8;
    advance(2s);
    EXPECT_TRUE(view->scripts.isEmpty());
    coordinator->reconsider();
    advance(5s);
    EXPECT_TRUE(reloads.empty());
}

TEST_F(DesktopReloadCoordinatorTest, SnapshotRules)
{
    // Zero area: never past the snapshot step.
    view->viewSize = QSize(0, 600);
    request(Reason::BundleAge, docA, true);
    advance(2500ms);
    EXPECT_TRUE(view->scripts.isEmpty());
    EXPECT_TRUE(logs.contains(QStringLiteral("Optional reload deferred — workspace snapshot unavailable")));
    EXPECT_TRUE(reloads.empty());
    EXPECT_TRUE(coordinator->hasRequest(view.get()));

    // A failed snapshot defers the same way.
    view->viewSize = QSize(800, 600);
    view->snapshotImage.reset();
    coordinator->reconsider();
    advance(2500ms);
    EXPECT_TRUE(view->scripts.isEmpty());
    // One, not two: the earlier round with zero width never called takeSnapshot.
    EXPECT_EQ(view->snapshots, 1);

    // Its size differs from the fake's default 8 by 8 image, so the size check below proves which
    // picture was handed over.
    view->snapshotImage = QImage(4, 4, QImage::Format_ARGB32);
    coordinator->reconsider();
    advance(2500ms);
    EXPECT_EQ(reloads.size(), 1u);
    ASSERT_TRUE(retained);
    EXPECT_EQ(retained->size(), QSize(4, 4));
}

TEST_F(DesktopReloadCoordinatorTest, ResetOrCancelDuringAnAttemptPreventsTheReload)
{
    view->holdAnswers = true;
    request(Reason::DeploymentUpdate);
    advance(2100ms);
    // Prepare has been called, but its answer is outstanding. The request disappears at once, the
    // late true must not lead to a reload, and the page still has to receive the cancel call.
    coordinator->reset();
    EXPECT_EQ(coordinator->requestCount(), 0u);
    for (auto &answer : std::exchange(view->heldAnswers, {}))
        answer();
    advance(5s);
    EXPECT_TRUE(reloads.empty());
    EXPECT_TRUE(view->calledFunctions().contains(cancelPrepared)) << "the prepared page is told";

    view->holdAnswers = false;
    request(Reason::BundleAge);
    advance(1s);
    // One second into the wait, before any question was sent. The call list below therefore stays
    // as it was: no can-reload call and no second cancel.
    coordinator->cancel(view.get());
    advance(5s);
    EXPECT_TRUE(reloads.empty());
    EXPECT_EQ(view->calledFunctions(), (QStringList{prepare, cancelPrepared}));
}

TEST_F(DesktopReloadCoordinatorTest, DestroyedWebViewDropsItsRequest)
{
    request(Reason::BundleAge);
    // The request goes with the view at once, without any virtual time passing. The 5 s afterwards
    // let the pending wait expire with no view behind it.
    view.reset();
    EXPECT_EQ(coordinator->requestCount(), 0u);
    advance(5s);
    EXPECT_TRUE(reloads.empty());
}

TEST_F(DesktopReloadCoordinatorTest, CoordinatorGoneDuringAnAttemptTouchesNothing)
{
    view->holdAnswers = true;
    request(Reason::BundleAge);
    advance(2100ms);
    // The page still holds the callback of a coordinator that no longer exists. Running it, and
    // then the clock, must neither reach the destroyed object nor reload.
    coordinator.reset();
    for (auto &answer : std::exchange(view->heldAnswers, {}))
        answer();
    advance(5s);
    EXPECT_TRUE(reloads.empty());
}

TEST_F(DesktopReloadCoordinatorTest, WebIntentIsOnlyLogged)
{
    struct Case {
        QString document;
        QString reason;
        bool logged;
    };
    // A line is written only when the id is well formed and the reason is one of the two recovery
    // texts. Other reasons, an empty one or a bad id leave no trace.
    const Case cases[] = {
        {docA, QStringLiteral("loading_gate_recovery"), true},
        {docB, QStringLiteral("chunk_recovery"), true},
        {docA, QStringLiteral("other"), false},
        {docA, QString(), false},
        {QStringLiteral("nope"), QStringLiteral("chunk_recovery"), false},
    };
    for (const Case &c : cases) {
        logs.clear();
        coordinator->recordWebIntent(c.document, c.reason);
        if (c.logged) {
            ASSERT_EQ(logs.size(), 1);
            EXPECT_EQ(logs[0], QStringLiteral("Web recovery intent reason=%1 document=%2 session=7")
                                   .arg(c.reason, c.document));
        } else {
            EXPECT_TRUE(logs.isEmpty()) << c.reason.toStdString();
        }
    }
    EXPECT_EQ(coordinator->requestCount(), 0u);
}

// Stores the awaited result where a test without coroutines can poll it. The outer optional says
// whether the read has finished, the inner one whether it gave an id. The parameters are taken by
// value or as pointers because the coroutine outlives the call.
QCoro::Task<void> readDocumentID(QPointer<DesktopReloadWebView> view, Scheduler *scheduler,
                                 std::optional<std::optional<QString>> *out)
{
    auto ask = DesktopReloadCoordinator::currentDocumentID(std::move(view), *scheduler);
    *out = co_await ask;
}

TEST_F(DesktopReloadCoordinatorTest, CurrentDocumentIDIsAStringOrNothing)
{
    struct Case {
        const char *name;
        QVariant value;
        bool silent;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"string", QVariant(docA), false, docA},
        {"number", QVariant(3), false, std::nullopt},
        {"undefined", QVariant(), false, std::nullopt},
        {"time-out", QVariant(docA), true, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::optional<QString>> out;
        QVariant value = c.value;
        // A local class cannot use the variables of the enclosing function, so the row's data is
        // copied into its fields after it is created.
        class IdView final : public DesktopReloadWebView {
        public:
            QVariant value;
            bool silent = false;
            QUrl url() const override { return {}; }
            bool isLoading() const override { return false; }
            bool isDocumentVisible() const override { return false; }
            QSize size() const override { return {}; }
            void evaluateJavaScript(const QString &script, std::function<void(std::optional<QVariant>)> done) override
            {
                // The identity is a plain property, read without the typeof guard or a function
                // call.
                EXPECT_EQ(script, QStringLiteral("window.__zelmDesktopContinuityDocumentID"));
                if (!silent)
                    done(value.isValid() ? std::optional<QVariant>(value) : std::nullopt);
            }
            void takeSnapshot(std::function<void(std::optional<QImage>)>) override {}
        } idView;
        idView.value = value;
        idView.silent = c.silent;
        auto task = readDocumentID(&idView, &scheduler, &out);
        // Delivers what is due now without moving the clock, which is enough for the rows that
        // answer at once.
        scheduler.runDue();
        if (c.silent) {
            // Still unfinished, as opposed to finished without an id. Passing the 2 s limit then
            // sets the outer optional and leaves the inner one empty.
            EXPECT_FALSE(out.has_value());
            advance(2100ms);
        }
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(*out, c.expected);
    }
}

} // namespace
} // namespace zelm::desktop::test

namespace zelm::desktop::test {
namespace {

// The shared instance uses the application's real session state instead of a test environment.
// With nobody signed in, the request must be dropped at once, and the reload callback fails the
// test if it ever runs.
TEST(DesktopReloadCoordinatorSharedTest, LiveInstanceReadsTheAppsSessionPhase)
{
    DesktopReloadCoordinator &shared = DesktopReloadCoordinator::shared();
    EXPECT_EQ(&shared, &DesktopReloadCoordinator::shared());
    FakeReloadWebView view;
    view.documentID = docA;
    // Nobody is signed in in a fresh process.
    shared.request(&view, docA, Reason::BundleAge, [] { return true; }, {}, [](Reason) { FAIL(); });
    EXPECT_FALSE(shared.hasRequest(&view));
}

} // namespace
} // namespace zelm::desktop::test

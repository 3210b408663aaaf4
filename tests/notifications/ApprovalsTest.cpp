// Approval notifications: which approvals of the live list are posted, what
// a notification says, the backend's per-device confirmation with its
// back-off in virtual time, withdrawal, and finding an approval's inbox
// entry. The list and the confirmation come from the stand-in backend; the
// notifications go to the fake desktop service.
#include "ManagerFixture.h"

#include "notifications/ApprovalNotificationPolicy.h"
#include "notifications/PendingApproval.h"

#include <gtest/gtest.h>

namespace zelm::notifications::test {
namespace {

using namespace std::chrono_literals;

const char *threeApprovals = R"([{"_id":"a1","action":"send_email"},{"_id":"a2","action":"send_email"},
    {"_id":"a3","action":"send_email"}])";
// Repeats a1 to a3, so a4 is the one new approval after the default baseline. It alone carries an
// agent, a session and a target, which the checks on the posted text and userInfo need.
const char *fourApprovals = R"([{"_id":"a1","action":"send_email"},{"_id":"a2","action":"send_email"},
    {"_id":"a3","action":"send_email"},{"_id":"a4","action":"send_email","agentName":"Scout","sessionId":"s4",
     "agentSlug":"scout","sessionTitle":"Trip","target":{"to":"Ann","subject":"Lunch"}}])";

class ApprovalsTest : public ManagerFixture {
protected:
    // Signed in, with the baseline list handled.
    void start(const char *baseline = threeApprovals)
    {
        // Set before the subscription starts, so that this is the first list to arrive and becomes
        // the baseline.
        approvals = AnyCodable::fromJson(baseline);
        manager->startBadgeSubscription();
        // Puts the inbox in its legacy mode, in which inboxItems() answers without waiting, as the
        // last test shows.
        store->setAccess(false);
        // A failed ASSERT leaves only start(); the calling test carries on, so later failures
        // there may stem from this one.
        ASSERT_TRUE(pumpUntil(clock, [&] { return manager->approvals().hasLoadedInitialApprovals(); }));
    }
    // Looks at what is on show now. desktop.added keeps the history instead, and still counts a
    // notification after it has been withdrawn.
    bool postedFor(const QString &approvalId)
    {
        return desktop.shownById(ApprovalNotifier::requestIdentifier(approvalId)) != nullptr;
    }
};

TEST_F(ApprovalsTest, TheFirstListSetsTheBaselineAndANewApprovalIsPostedOnce)
{
    start();
    // There is no condition to wait for when nothing should happen, so settle() gives a wrong
    // posting the chance to show up before the checks.
    settle();
    EXPECT_TRUE(desktop.added.empty());
    // Baseline approvals are not even put to the backend for confirmation.
    EXPECT_TRUE(eligibilityCalls.empty());

    setApprovals(fourApprovals);
    ASSERT_TRUE(pumpUntil(clock, [&] { return postedFor(QStringLiteral("a4")); }));
    settle();
    ASSERT_EQ(desktop.added.size(), 1u);
    // One confirmation for a4 and none for a1 to a3, which are in the new list as well.
    EXPECT_EQ(eligibilityCalls, (std::map<QString, int>{{QStringLiteral("a4"), 1}}));
    const auto &request = desktop.added.front();
    EXPECT_EQ(request.identifier, QStringLiteral("approval-a4"));
    EXPECT_EQ(request.title, QStringLiteral("Scout needs approval"));
    EXPECT_EQ(request.subtitle, QStringLiteral("Trip"));
    // Built from the action and the target: "send_email" becomes "send email", then " to Ann" from
    // to, then the dash and "Lunch" from subject.
    EXPECT_EQ(request.body, QStringLiteral("send email to Ann \u2014 Lunch"));
    EXPECT_EQ(request.categoryIdentifier, QStringLiteral("APPROVAL"));
    EXPECT_EQ(request.threadIdentifier, QStringLiteral("approvals"));
    EXPECT_EQ(request.userInfo, (QMap<QString, QString>{{QStringLiteral("approvalId"), QStringLiteral("a4")},
                                                         {QStringLiteral("sessionId"), QStringLiteral("s4")},
                                                         {QStringLiteral("agentSlug"), QStringLiteral("scout")}}));
}

TEST_F(ApprovalsTest, AnApprovalThatLeavesIsWithdrawnAndIsNewAgainWhenItComesBack)
{
    start();
    setApprovals(fourApprovals);
    ASSERT_TRUE(pumpUntil(clock, [&] { return postedFor(QStringLiteral("a4")); }));
    // Without a4 in the list its notification goes and its id is forgotten, which is why the same
    // list later counts it as new and brings the total added to 2.
    setApprovals(threeApprovals);
    ASSERT_TRUE(pumpUntil(clock, [&] { return !postedFor(QStringLiteral("a4")); }));
    EXPECT_TRUE(desktop.removed.contains(QStringLiteral("approval-a4")));
    setApprovals(fourApprovals);
    ASSERT_TRUE(pumpUntil(clock, [&] { return postedFor(QStringLiteral("a4")); }));
    EXPECT_EQ(desktop.added.size(), 2u);

    // An empty list invalidates the inbox and posts nothing.
    setApprovals("[]");
    ASSERT_TRUE(pumpUntil(clock, [&] { return manager->approvals().notifiedApprovalIds().isEmpty(); }));
    EXPECT_EQ(desktop.added.size(), 2u);
    EXPECT_TRUE(desktop.shown.empty());
}

TEST_F(ApprovalsTest, NothingIsPostedWhileTheUserLooksAtTheApprovalsPage)
{
    struct Case {
        bool active;
        const char *path;
        bool posted;
    };
    // The second row shows that a path which merely begins with /approvals counts as the page. The
    // third shows that the path matters only while the app is active.
    const Case cases[] = {
        {true, "/approvals/abc", false},
        {true, "/approvalsfoo", false},
        {false, "/approvals/abc", true},
        {true, "/assistant/x", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        appActive = c.active;
        currentPath = QString::fromUtf8(c.path);
        start();
        setApprovals(fourApprovals);
        // All four ids are recorded even in the cases where a4 is not posted. That record is what
        // keeps a4 from being posted later, once the user has left the page.
        ASSERT_TRUE(pumpUntil(clock, [&] { return manager->approvals().notifiedApprovalIds().size() == 4; }));
        settle();
        EXPECT_EQ(postedFor(QStringLiteral("a4")), c.posted);
        // Leaving the page does not notify what was seen there.
        appActive = false;
        currentPath = QStringLiteral("/");
        setApprovals(R"([{"_id":"a1","action":"x"},{"_id":"a2","action":"x"},{"_id":"a3","action":"x"},
            {"_id":"a4","action":"x"},{"_id":"a5","action":"x"}])");
        // Once a5 is posted the new list has been handled, so a late posting of a4 would be in the
        // count below: 2 is a4 and a5, 1 is a5 alone.
        ASSERT_TRUE(pumpUntil(clock, [&] { return postedFor(QStringLiteral("a5")); }));
        EXPECT_EQ(desktop.added.size(), c.posted ? 2u : 1u);
        // Ends this sign-in, so that the next case's start() meets a first list again and takes it
        // as its baseline. The desktop's history has to be cleared by hand.
        manager->stopBadgeSubscription();
        generation->advance();
        desktop.added.clear();
    }
}

TEST_F(ApprovalsTest, RowsThatDoNotParseAreDroppedAndCountedAndAListOfAnotherShapeChangesNothing)
{
    // Of the four rows, a2 has no action and "row" is not an object, so two are dropped while a1
    // and a3 still count.
    start(R"([{"_id":"a1","action":"x"},{"_id":"a2"},{"_id":"a3","action":"x"},"row"])");
    EXPECT_TRUE(logged(QStringLiteral("Approval list parse drops")));
    // appLogMetadata runs parallel to appLogs, so the position of the message is also the index of
    // its metadata.
    const auto &drops = appLogMetadata[std::find(appLogs.begin(), appLogs.end(), "Approval list parse drops") -
                                       appLogs.begin()];
    EXPECT_EQ(drops.value(QStringLiteral("dropped")), QStringLiteral("2"));
    EXPECT_EQ(drops.value(QStringLiteral("raw_count")), QStringLiteral("4"));
    EXPECT_EQ(manager->approvals().notifiedApprovalIds(), (QSet<QString>{QStringLiteral("a1"), QStringLiteral("a3")}));

    // An object where an array is expected is not taken for an empty list, which would clear the
    // recorded ids; a1 and a3 stay.
    setApprovals(R"({"_id":"a9"})");
    ASSERT_TRUE(pumpUntil(clock, [&] { return logged(QStringLiteral("Approval list unexpected shape")); }));
    EXPECT_EQ(appLogMetadata.back().value(QStringLiteral("value_type")), QStringLiteral("object"));
    EXPECT_EQ(manager->approvals().notifiedApprovalIds().size(), 2);
}

TEST(PendingApprovalParsing, DefaultsAndTheBodyText)
{
    // agentName, target and sessionId all have the wrong JSON type. Each is treated as absent, and
    // the approval still parses because _id and action are good.
    const auto odd = PendingApproval::parse(
        AnyCodable::fromJson(R"({"_id":"a","action":"send_email","agentName":7,"target":"Ann","sessionId":3})"));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->agentName, QStringLiteral("Your assistant"));
    EXPECT_FALSE(odd->to || odd->subject || odd->sessionId);

    struct Case {
        const char *target;
        const char *body;
    };
    // Each part appears only when its field is present. An empty subject counts as present, so the
    // last row ends in the dash and a space.
    const Case cases[] = {
        {R"({"to":"Ann","subject":"Lunch"})", "send email to Ann \u2014 Lunch"},
        {R"({"subject":"Lunch"})", "send email \u2014 Lunch"},
        {R"({"to":"Ann"})", "send email to Ann"},
        {R"({})", "send email"},
        {R"({"subject":""})", "send email \u2014 "},
    };
    for (const auto &c : cases) {
        // The target is pasted in as raw JSON, so each row of the table has to be valid JSON by
        // itself.
        const auto approval = PendingApproval::parse(
            AnyCodable::fromJson(std::string(R"({"_id":"a","action":"send_email","target":)") + c.target + "}"));
        ASSERT_TRUE(approval);
        EXPECT_EQ(approval->displayDescription(), QString::fromUtf8(c.body)) << c.target;
    }
    // Every underscore turns into a space, not just the first one.
    const auto post = PendingApproval::parse(
        AnyCodable::fromJson(R"({"_id":"a","action":"post_to_channel","target":{"subject":"Hi"}})"));
    EXPECT_EQ(post->displayDescription(), QStringLiteral("post to channel \u2014 Hi"));
}

TEST_F(ApprovalsTest, AFailingConfirmationIsRetriedAfter5_10_20SecondsAndGivenUpAfterEightCalls)
{
    // failures is how many calls throw before one succeeds, and waitsMs holds the pause before
    // each retry. With 3 failures there are three waits and four calls, the fourth one succeeding.
    struct Case {
        int failures;
        bool posted;
        std::vector<int> waitsMs;
    };
    // The wait doubles from 5 s and is capped at 60 s, so 40 s is followed by 60 s and not 80 s.
    // Seven waits make eight calls, after which the approval is given up.
    const Case cases[] = {
        {3, true, {5000, 10000, 20000}},
        {100, false, {5000, 10000, 20000, 40000, 60000, 60000, 60000}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.failures);
        // Created afresh for each case, so a message found below comes from that case.
        realtime::testing::LogCapture log;
        int failed = 0;
        std::vector<MonotonicTime> callTimes;
        eligibility = [&](const QString &) -> AnyCodable {
            callTimes.push_back(clock.now());
            // With failures at 3, calls one to three see 0, 1 and 2 and throw; the fourth sees 3
            // and returns true.
            if (failed++ < c.failures)
                throw standin::FunctionError{"Server Error", std::nullopt};
            return AnyCodable(true);
        };
        start();
        setApprovals(fourApprovals);
        const std::size_t calls = c.waitsMs.size() + 1;
        ASSERT_TRUE(pumpUntil(clock, [&] { return callTimes.size() == 1; }));
        // Lets the first failure arrive before the clock moves, so that the first 5 s wait is
        // counted from the call itself.
        settle();
        // Whole seconds of virtual time; after each call its answer arrives
        // before time moves on, so each wait is measured exactly.
        for (int step = 0; step < 400 && callTimes.size() < calls; ++step) {
            const auto before = callTimes.size();
            // The longer case needs 5 + 10 + 20 + 40 + 60 + 60 + 60 = 255 of these one-second
            // steps, which fits in the loop's limit of 400.
            clock.advance(1s);
            // Most steps bring no call, so the check gives up after 5 ms to keep the loop quick.
            if (pumpUntil(clock, [&] { return callTimes.size() > before; }, 5ms))
                settle();
        }
        ASSERT_EQ(callTimes.size(), calls);
        std::vector<int> waits;
        for (std::size_t i = 1; i < callTimes.size(); ++i)
            waits.push_back(
                int(std::chrono::duration_cast<std::chrono::milliseconds>(callTimes[i] - callTimes[i - 1]).count()));
        EXPECT_EQ(waits, c.waitsMs);
        if (c.posted) {
            ASSERT_TRUE(pumpUntil(clock, [&] { return postedFor(QStringLiteral("a4")); }));
        } else {
            ASSERT_TRUE(pumpUntil(clock, [&] { return log.contains("Local approval notification eligibility failed"); }));
            // Twice the longest wait, so a ninth call would have been made by now.
            coarseAdvance(120s);
            EXPECT_EQ(callTimes.size(), calls);
            EXPECT_FALSE(postedFor(QStringLiteral("a4")));
        }
        manager->stopBadgeSubscription();
        generation->advance();
    }
}

TEST_F(ApprovalsTest, SignOutEndsAWaitingDeliveryAndWithdrawsWhatWasPosted)
{
    start();
    setApprovals(fourApprovals);
    ASSERT_TRUE(pumpUntil(clock, [&] { return postedFor(QStringLiteral("a4")); }));

    bool fail = true;
    // Reads fail at each call, so clearing the flag later changes the answer a retry would get.
    eligibility = [&](const QString &) -> AnyCodable {
        if (fail)
            throw standin::FunctionError{"Server Error", std::nullopt};
        return AnyCodable(true);
    };
    // a1 to a4 stay in the list, so a4 is not withdrawn for having left it and a5 is the only new
    // approval.
    setApprovals(R"([{"_id":"a5","action":"x"},{"_id":"a1","action":"x"},{"_id":"a2","action":"x"},
        {"_id":"a3","action":"x"},{"_id":"a4","action":"x"}])");
    ASSERT_TRUE(pumpUntil(clock, [&] { return eligibilityCalls[QStringLiteral("a5")] == 1; }));
    // From here a retry would succeed and post a5. Its absence at the end therefore shows that the
    // retry never ran, not that it failed again.
    fail = false;
    generation->advance();
    manager->stopBadgeSubscription();
    EXPECT_TRUE(desktop.shown.empty()) << "sign-out withdraws the approval notifications";
    // Longer than the first retry wait of 5 s.
    advance(6s);
    settle();
    EXPECT_EQ(eligibilityCalls[QStringLiteral("a5")], 1) << "the retry ends with the sign-in";
    EXPECT_FALSE(postedFor(QStringLiteral("a5")));
}

TEST_F(ApprovalsTest, ADeviceThatShouldNotDeliverPostsNothing)
{
    // The backend answers here, with a no; this is not the failure that leads to retries.
    eligibility = [](const QString &) { return AnyCodable(false); };
    start();
    setApprovals(fourApprovals);
    ASSERT_TRUE(pumpUntil(clock, [&] { return eligibilityCalls[QStringLiteral("a4")] == 1; }));
    settle();
    EXPECT_TRUE(desktop.added.empty());
}

NotificationInboxSnapshot::Item entry(const char *key, const char *kind, std::optional<QString> session,
                                      std::optional<QString> root, const char *path)
{
    NotificationInboxSnapshot::Item item;
    item.key = QString::fromUtf8(key);
    item.kind = QString::fromUtf8(kind);
    item.destinationPath = QString::fromUtf8(path);
    item.sessionId = std::move(session);
    item.rootSessionId = std::move(root);
    return item;
}

TEST(ApprovalOwningItem, TheApprovalsOwnEntryWinsAndAnAttentionEntryNeedsASession)
{
    // attention:s1 stands before approval:a1 and shares its session, so taking the first match
    // would pick the wrong entry for a1. attention:s2 can be found by its root session only, as
    // its own session is "child".
    const std::vector<NotificationInboxSnapshot::Item> items = {
        entry("attention:s1", "attention", QStringLiteral("s1"), std::nullopt, "/assistant/s1"),
        entry("attention:s2", "attention", QStringLiteral("child"), QStringLiteral("s2"), "/assistant/s2"),
        entry("approval:a1", "approval", QStringLiteral("s1"), std::nullopt, "/approvals/a1"),
    };
    struct Case {
        const char *approval;
        std::optional<QString> session;
        std::optional<QString> key;
    };
    // An approval without its own entry falls back to an attention entry by session. With no
    // session, or one that matches no entry, there is no result.
    const Case cases[] = {
        {"a1", QStringLiteral("s1"), QStringLiteral("approval:a1")},
        {"a9", QStringLiteral("s1"), QStringLiteral("attention:s1")},
        {"a9", QStringLiteral("s2"), QStringLiteral("attention:s2")},
        {"a9", std::nullopt, std::nullopt},
        {"a9", QStringLiteral("s3"), std::nullopt},
    };
    for (const auto &c : cases) {
        const auto found = ApprovalNotificationPolicy::owningItem(QString::fromUtf8(c.approval), c.session, items);
        EXPECT_EQ(found ? std::optional<QString>(found->key) : std::nullopt, c.key) << c.approval;
    }
}

TEST_F(ManagerFixture, InboxItemsWaitsBrieflyForTheInboxToLearnOfTheApproval)
{
    observe(*store);
    store->setAccess(true);
    // The next wait reads through snapshot() without checking it, so a first snapshot has to be
    // there.
    ASSERT_TRUE(pumpUntil(clock, [&] { return store->snapshot().has_value(); }));

    // Known already: at once, without a load.
    inbox = inboxJson(1, true,
                      R"({"key":"approval:a1","kind":"approval","title":"t","message":"m","destinationPath":"/x",
                          "createdAt":1})");
    // Assigning inbox changes only what the backend will serve; the store has to be invalidated to
    // load it.
    store->invalidate();
    ASSERT_TRUE(advanceUntil([&] { return !store->snapshot()->items.empty(); }));
    settle();
    // Taken after settle(), so that loads caused by invalidate() are not charged to the calls
    // below.
    int before = loads;
    auto known = realtime::testing::launch(
        ApprovalNotificationPolicy::inboxItems(QStringLiteral("a1"), std::nullopt, store.get(), &clock));
    // Nothing is pumped after launch(), so the call must have finished within it.
    ASSERT_TRUE(known->done);
    EXPECT_EQ(known->value->size(), 1u);
    EXPECT_EQ(loads, before);

    // Never learns: one refresh, then about 5 s of polls.
    const auto started = clock.now();
    auto unknown = realtime::testing::launch(
        ApprovalNotificationPolicy::inboxItems(QStringLiteral("a2"), std::nullopt, store.get(), &clock));
    ASSERT_TRUE(advanceUntil([&] { return unknown->done; }));
    // When the wait runs out, the caller still gets the entries the inbox has, here the one for
    // a1, and not an empty result.
    EXPECT_EQ(unknown->value->size(), 1u);
    EXPECT_NEAR(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count(), 5000, 200);
    // The polls look at the store's snapshot; only the single refresh at the start costs a load.
    EXPECT_EQ(loads, before + 1);

    // Learns during the wait: it returns once the entry is there.
    inbox = inboxJson(2, true,
                      R"({"key":"approval:a3","kind":"approval","title":"t","message":"m","destinationPath":"/y",
                          "createdAt":1})");
    // The inbox was replaced above without invalidate(), so the new entry arrives through the
    // refresh that inboxItems() makes itself.
    auto learns = realtime::testing::launch(
        ApprovalNotificationPolicy::inboxItems(QStringLiteral("a3"), std::nullopt, store.get(), &clock));
    ASSERT_TRUE(advanceUntil([&] { return learns->done; }));
    EXPECT_EQ(learns->value->at(0).destinationPath, QStringLiteral("/y"));

    // A legacy inbox answers without waiting.
    store->setAccess(false);
    auto legacy = realtime::testing::launch(
        ApprovalNotificationPolicy::inboxItems(QStringLiteral("a4"), std::nullopt, store.get(), &clock));
    ASSERT_TRUE(pumpUntil(clock, [&] { return legacy->done; }));
    // Empty although the inbox had an entry a moment ago, so callers have to cope with a list that
    // has no items.
    EXPECT_TRUE(legacy->value->empty());
}

} // namespace
} // namespace zelm::notifications::test

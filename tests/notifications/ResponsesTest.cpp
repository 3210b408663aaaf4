// Answering notifications: Approve and Reject decide the approval on the
// stand-in backend for the sign-in that posted it; a click or "Open thread"
// navigates the web app and brings the window forward; the web app's own
// notifications. Clicks go through the fake desktop service.
#include "ManagerFixture.h"

#include "notifications/ApprovalCategory.h"
#include "notifications/ApprovalDecisions.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>

namespace zelm::notifications::test {
namespace {

using namespace std::chrono_literals;

// The approvals the sign-in starts from. The first answer of the subscription only sets what is
// already known, so a1 gets no notification; a test that needs one must add an approval later.
const char *baseline = R"([{"_id":"a1","action":"send_email"}])";
// Keeps a1 and adds a4, so the difference from the baseline is exactly one approval and one
// notification, approval-a4. Its agentSlug is not the personal assistant's, and its session is s4.
const char *withNew = R"([{"_id":"a1","action":"send_email"},{"_id":"a4","action":"send_email","sessionId":"s4",
    "agentSlug":"scout"}])";

// Each test acts as the user through the fake desktop and then waits for the responder's handled
// signal. That signal also comes for responses that were refused, failed or overtaken by a newer
// click, so it marks the end of the work and says nothing of its outcome; the tests read that from
// decisions, navigations, events and forwards.
class ResponsesTest : public ManagerFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first, since the lines below already use the manager.
        ManagerFixture::SetUp();
        manager->start();
        connectGuarded(&manager->responder(), &NotificationResponder::handled, &context, zelm::test::waitLogger(),
                       "handled", [this](const QString &id) { handled.push_back(id); });
    }

    // Signed in, legacy inbox, with approval a4 on screen.
    void postApproval()
    {
        // Set before the subscription starts, so that its first answer is the baseline.
        approvals = AnyCodable::fromJson(baseline);
        manager->startBadgeSubscription();
        store->setAccess(false);
        // Without this wait a4 could arrive as part of the first answer, count as already known
        // and never be shown.
        ASSERT_TRUE(pumpUntil(clock, [&] { return manager->approvals().hasLoadedInitialApprovals(); }));
        setApprovals(withNew);
        ASSERT_TRUE(pumpUntil(clock, [&] { return desktop.shownById(QStringLiteral("approval-a4")) != nullptr; }));
    }

    bool clickAndWait(const QString &id, const char *action)
    {
        // Counted before the click, so a response that is handled while click() is still running
        // is not missed. A click the fake desktop does not accept returns false at once instead of
        // waiting for the bound.
        const auto before = handled.size();
        if (!desktop.click(id, QString::fromLatin1(action)))
            return false;
        return pumpUntil(clock, [&] { return handled.size() > before; });
    }

    // A response to a notification that is not (or no longer) on screen.
    bool respond(QMap<QString, QString> userInfo, const char *action = platform::NotificationResponse::defaultAction)
    {
        const auto before = handled.size();
        platform::NotificationResponse response{QString::fromLatin1(action), QStringLiteral("R1"),
                                                std::move(userInfo)};
        // Emitting the signal directly skips the fake's look-up of a shown notification, so the
        // userInfo can be any mix of keys. The wait uses advanceUntil because some responses
        // finish only once the clock has moved.
        Q_EMIT desktop.responded(response);
        return advanceUntil([&] { return handled.size() > before; });
    }

    QObject context;
    // Grows by one for each response dealt with. The tests compare its size before and after, not
    // the ids.
    std::vector<QString> handled;
};

TEST_F(ResponsesTest, StartRegistersTheApprovalCategoryOnceAndLogsTheSettingsOnce)
{
    // Started by the fixture already.
    manager->start();
    // The settings are logged some time after start() returns. Once the first line is there,
    // settle() gives a second one the chance to turn up, which is what makes the count of 1 below
    // mean something.
    ASSERT_TRUE(pumpUntil(clock, [&] { return logged(QStringLiteral("Notification settings")); }));
    settle();
    EXPECT_EQ(std::count(appLogs.begin(), appLogs.end(), QStringLiteral("Notification settings")), 1);
    // The position in appLogs is used as the index into appLogMetadata, so the fixture has to fill
    // both in step.
    const auto at = std::find(appLogs.begin(), appLogs.end(), QStringLiteral("Notification settings")) - appLogs.begin();
    EXPECT_EQ(appLogMetadata[at].value(QStringLiteral("authorization")), QStringLiteral("authorized"));
    EXPECT_EQ(appLogMetadata[at].value(QStringLiteral("badge")), QStringLiteral("notSupported"));
    EXPECT_EQ(desktop.categoryRegistrations, 1);
    ASSERT_EQ(desktop.categories.size(), 2);
    const auto &category = desktop.categories.front();
    EXPECT_EQ(category.identifier, QStringLiteral("APPROVAL"));
    ASSERT_EQ(category.actions.size(), 3);
    EXPECT_EQ(category.actions[0].title, QStringLiteral("Approve"));
    // Approve works in the background, which is why the decision tests expect no forwards from it.
    // The button at index 2 needs the app in front.
    EXPECT_FALSE(category.actions[0].foreground);
    EXPECT_TRUE(category.actions[1].destructive);
    EXPECT_TRUE(category.actions[2].foreground);
    // The web app's own approval notifications: "Open thread" alone.
    const auto &threadOnly = desktop.categories.back();
    EXPECT_EQ(threadOnly.identifier, QStringLiteral("APPROVAL_THREAD"));
    ASSERT_EQ(threadOnly.actions.size(), 1);
    EXPECT_EQ(threadOnly.actions[0].identifier, QStringLiteral("OPEN_THREAD_ACTION"));
    EXPECT_EQ(threadOnly.actions[0].title, QStringLiteral("Open thread"));
    EXPECT_TRUE(threadOnly.actions[0].foreground);
}

TEST_F(ResponsesTest, ADecisionCarriesTheAttributionTheBackendTakesAndWithdrawsTheNotification)
{
    // An empty supported means that attribution is still undecided, which is different from false.
    // args is the complete argument object, not a subset of it.
    struct Case {
        const char *action;
        std::optional<bool> supported;
        std::optional<QString> foreground;
        const char *mutation;
        const char *args;
        const char *event;
    };
    // With attribution supported, the platform, the scope and the foreground session go along;
    // without a foreground session that key is left out rather than sent as null. With attribution
    // unsupported, approvalId goes alone, although fg1 is set in that case too.
    const Case cases[] = {
        {ApprovalCategory::approveAction, true, QStringLiteral("fg1"), "approvals/mutations:approveAction",
         R"({"approvalId":"a4","decisionPlatform":"desktop","foregroundSessionId":"fg1","scope":"single"})",
         "notification_approve_action"},
        {ApprovalCategory::approveAction, true, std::nullopt, "approvals/mutations:approveAction",
         R"({"approvalId":"a4","decisionPlatform":"desktop","scope":"single"})", "notification_approve_action"},
        {ApprovalCategory::rejectAction, false, QStringLiteral("fg1"), "approvals/mutations:rejectAction",
         R"({"approvalId":"a4"})", "notification_reject_action"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        attributionSupported = c.supported;
        foregroundSessionId = c.foreground;
        postApproval();
        // Cleared after the notification is up, so that what follows belongs to the press alone
        // and not to the posting or the round before.
        decisions.clear();
        events.clear();
        ASSERT_TRUE(clickAndWait(QStringLiteral("approval-a4"), c.action));
        ASSERT_EQ(decisions.size(), 1u);
        EXPECT_EQ(decisions[0].path, QString::fromLatin1(c.mutation));
        // Both sides go through AnyCodable, so the spacing of the literal does not matter, while
        // an extra or a missing key still fails.
        EXPECT_EQ(decisions[0].args.toJson(), AnyCodable::fromJson(c.args).toJson());
        EXPECT_EQ(events, (std::vector<QString>{QString::fromLatin1(c.event)}));
        EXPECT_EQ(eventMetadata.back().value(QStringLiteral("approvalId")), QStringLiteral("a4"));
        EXPECT_TRUE(desktop.removed.contains(QStringLiteral("approval-a4")));
        EXPECT_EQ(forwards, 0) << "deciding does not bring the app forward";
        // Ends this sign-in. The next round calls postApproval() again and needs a new baseline of
        // a1 alone, or a4 would not count as new.
        manager->stopBadgeSubscription();
        generation->advance();
    }
}

TEST_F(ResponsesTest, ADecisionWaitsForTheAttributionDecisionButNotForever)
{
    attributionSupported = std::nullopt;
    // The session in front when the button is pressed. It is changed to "later" before the
    // decision goes out, and the decision must still carry this one: the value is taken at the
    // press, not at the sending.
    foregroundSessionId = QStringLiteral("fg-at-press");
    postApproval();
    const auto before = handled.size();
    ASSERT_TRUE(desktop.click(QStringLiteral("approval-a4"), QString::fromLatin1(ApprovalCategory::approveAction)));
    // One second is still inside the wait, so the press is held back and neither sent without
    // attribution nor dropped.
    advance(1s);
    settle();
    EXPECT_TRUE(decisions.empty()) << "nothing goes out while attribution is undecided";
    foregroundSessionId = QStringLiteral("later");
    attributionSupported = true;
    ASSERT_TRUE(advanceUntil([&] { return handled.size() > before; }));
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(*decisions[0].args.find("foregroundSessionId")->string(), "fg-at-press");

    // Never decided: after the bound it goes out without attribution.
    attributionSupported = std::nullopt;
    decisions.clear();
    // a1 is a real approval, but it was in the baseline and so had no notification from this
    // sign-in. The approval id in a response is not enough to decide it.
    ASSERT_TRUE(respond({{QStringLiteral("approvalId"), QStringLiteral("a1")}}, ApprovalCategory::approveAction));
    EXPECT_TRUE(decisions.empty()) << "a notification this sign-in did not post is refused";
    // a5 is the one approval not seen before, so it gets a notification that this sign-in posted
    // and may decide.
    setApprovals(R"([{"_id":"a1","action":"x"},{"_id":"a5","action":"x"}])");
    ASSERT_TRUE(pumpUntil(clock, [&] { return desktop.shownById(QStringLiteral("approval-a5")) != nullptr; }));
    const auto pressed = clock.now();
    ASSERT_TRUE(desktop.click(QStringLiteral("approval-a5"), QString::fromLatin1(ApprovalCategory::rejectAction)));
    // Waits for the decision itself, since its time is what is measured. The lower bound below
    // shows that it did not leave before the wait was used up.
    ASSERT_TRUE(advanceUntil([&] { return !decisions.empty(); }));
    EXPECT_GE(clock.now() - pressed, ApprovalDecisions::attributionWaitBound);
    // The same short form as for unsupported attribution, even though a foreground session is
    // still set.
    EXPECT_EQ(decisions[0].args.toJson(), AnyCodable::fromJson(R"({"approvalId":"a5"})").toJson());
}

TEST_F(ResponsesTest, AFailedDecisionIsLoggedAndRaisesAFollowUpThatOpensTheApproval)
{
    postApproval();
    failDecision = true;
    // The wait ends although the backend refuses, because handled is emitted for a failed decision
    // as well.
    ASSERT_TRUE(clickAndWait(QStringLiteral("approval-a4"), ApprovalCategory::approveAction));
    ASSERT_EQ(decisions.size(), 1u);
    ASSERT_FALSE(appLogs.empty());
    EXPECT_TRUE(appLogs.back().startsWith(QStringLiteral("Failed to approve from notification: ")));
    EXPECT_TRUE(appLogs.back().contains(QStringLiteral("Approval already decided")));
    // The approve event counts decisions that went through, so a refused one leaves no event.
    EXPECT_TRUE(events.empty());
    // The follow-up has an id of its own, made from the approval's id, so it does not depend on
    // the notification that was clicked.
    const auto *followUp = desktop.shownById(QStringLiteral("approval-failed-a4"));
    ASSERT_NE(followUp, nullptr);
    EXPECT_TRUE(followUp->categoryIdentifier.isEmpty()) << "no buttons on the follow-up";
    // A plain click on the follow-up goes to the list of approvals. The one forward below comes
    // from this click; the failed Approve added none.
    ASSERT_TRUE(clickAndWait(QStringLiteral("approval-failed-a4"), platform::NotificationResponse::defaultAction));
    EXPECT_EQ(navigations, (std::vector<QString>{QStringLiteral("/approvals")}));
    EXPECT_EQ(forwards, 1);
}

TEST_F(ResponsesTest, ANotificationOfAnotherSignInCannotDecide)
{
    postApproval();
    // A new sign-in before this one's sign-out reached the notifications.
    generation->advance();
    ASSERT_TRUE(clickAndWait(QStringLiteral("approval-a4"), ApprovalCategory::approveAction));
    EXPECT_TRUE(decisions.empty());
    EXPECT_TRUE(events.empty());

    // Buttons on a notification without an approval do nothing.
    ASSERT_TRUE(respond({{QStringLiteral("sessionId"), QStringLiteral("s1")}}, ApprovalCategory::rejectAction));
    EXPECT_TRUE(decisions.empty());
    EXPECT_TRUE(navigations.empty());
}

TEST_F(ResponsesTest, AClickOpensTheRightInternalPath)
{
    // With the legacy inbox the path has to come from the userInfo alone, which the unchanged load
    // count at the end of each case confirms.
    store->setAccess(false);
    struct Case {
        const char *what;
        QMap<QString, QString> info;
        const char *action;
        // Empty means that no navigation is expected, which is separate from forward: a click with
        // nothing to open still raises the window.
        std::optional<QString> path;
        bool clickedEvent;
        bool forward;
    };
    const QString a = QStringLiteral("approvalId"), s = QStringLiteral("sessionId"), g = QStringLiteral("agentSlug"),
                  d = QStringLiteral("destinationPath");
    const char *click = platform::NotificationResponse::defaultAction;
    const char *thread = ApprovalCategory::openThreadAction;
    // A click tries destinationPath first, then the session, then the approvals list.
    // "//evil.example/x" starts with a slash but names a host to a browser, so the session s1 is
    // used instead. An approval of another agent goes to /approvals despite its session. In
    // "s/1?x" the slash and the question mark are encoded, so the id stays one path segment. "Open
    // thread" is not counted as a click, and without a session it does nothing.
    const Case cases[] = {
        {"the web app's path", {{d, "/tasks/7"}, {s, "s1"}}, click, QStringLiteral("/tasks/7"), true, true},
        {"a path to another host is ignored", {{d, "//evil.example/x"}, {s, "s1"}}, click,
         QStringLiteral("/assistant/s1"), true, true},
        {"personal assistant's thread, id encoded", {{a, "a1"}, {s, "s/1?x"}, {g, "zelm-personal-assistant"}}, click,
         QStringLiteral("/assistant/s%2F1%3Fx"), true, true},
        {"another agent", {{a, "a1"}, {s, "s1"}, {g, "scout"}}, click, QStringLiteral("/approvals"), true, true},
        {"no session", {{a, "a1"}, {g, "zelm-personal-assistant"}}, click, QStringLiteral("/approvals"), true, true},
        {"nothing to open", {}, click, std::nullopt, true, true},
        {"open thread of a session", {{s, "s1"}}, thread, QStringLiteral("/assistant/s1"), false, true},
        {"open thread without a session", {{a, "a1"}}, thread, std::nullopt, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        navigations.clear();
        events.clear();
        forwards = 0;
        const int before = loads;
        ASSERT_TRUE(respond(c.info, c.action));
        EXPECT_EQ(navigations, c.path ? std::vector<QString>{*c.path} : std::vector<QString>{});
        // The check for empty comes first because back() on an empty vector is undefined.
        EXPECT_EQ(!events.empty() && events.back() == "notification_clicked", c.clickedEvent);
        EXPECT_EQ(forwards, c.forward ? 1 : 0);
        EXPECT_EQ(loads, before) << "a legacy inbox is not consulted";
    }
}

TEST_F(ResponsesTest, TheApprovalsInboxEntryDecidesAndOnlyTheLatestClickOfTheCurrentSignInActs)
{
    observe(*store);
    store->setAccess(true);
    ASSERT_TRUE(pumpUntil(clock, [&] { return store->snapshot().has_value(); }));
    // Changed after the first snapshot, so these entries can reach the store only through a later
    // load. The click below fits both of them, s1 by its session and a1 by its approval, and the
    // approval's entry has to win.
    inbox = inboxJson(2, true,
                      R"({"key":"attention:s1","kind":"attention","title":"t","message":"m",
                          "destinationPath":"/assistant/s1","createdAt":1,"sessionId":"s1"},
                         {"key":"approval:a1","kind":"approval","title":"t","message":"m",
                          "destinationPath":"/approvals/a1","createdAt":2})");
    const QMap<QString, QString> info = {{QStringLiteral("approvalId"), QStringLiteral("a1")},
                                         {QStringLiteral("sessionId"), QStringLiteral("s1")}};
    ASSERT_TRUE(respond(info));
    EXPECT_EQ(navigations, (std::vector<QString>{QStringLiteral("/approvals/a1")}));

    // Two clicks, the first still waiting for an approval the inbox never
    // learns of: only the second acts.
    navigations.clear();
    // Base for both counts below: two clicks make before + 2, and the one made while signing out
    // makes before + 3. An overtaken click is still reported as handled, it just has no effect.
    const auto before = handled.size();
    Q_EMIT desktop.responded({QString::fromLatin1(platform::NotificationResponse::defaultAction), QStringLiteral("R1"),
                              {{QStringLiteral("approvalId"), QStringLiteral("a9")}}});
    // Has its path in the userInfo and needs no inbox, so it can act while the first click is
    // still waiting.
    Q_EMIT desktop.responded({QString::fromLatin1(platform::NotificationResponse::defaultAction), QStringLiteral("R2"),
                              {{QStringLiteral("destinationPath"), QStringLiteral("/second")}}});
    ASSERT_TRUE(advanceUntil([&] { return handled.size() == before + 2; }));
    EXPECT_EQ(navigations, (std::vector<QString>{QStringLiteral("/second")}));

    // Signing out while a click waits: nothing at all.
    navigations.clear();
    forwards = 0;
    Q_EMIT desktop.responded({QString::fromLatin1(platform::NotificationResponse::defaultAction), QStringLiteral("R3"),
                              {{QStringLiteral("approvalId"), QStringLiteral("a9")}}});
    // Lets the click get into its wait for a9, so that the sign-in changes in the middle of it and
    // not before it began.
    advance(300ms);
    generation->advance();
    ASSERT_TRUE(advanceUntil([&] { return handled.size() == before + 3; }));
    EXPECT_TRUE(navigations.empty());
    EXPECT_EQ(forwards, 0);
}

TEST_F(ResponsesTest, ANotificationShownWhileTheAppIsInFrontRefreshesTheInbox)
{
    store->setAccess(true);
    manager->startBadgeSubscription();
    ASSERT_TRUE(pumpUntil(clock, [&] { return store->snapshot().has_value(); }));
    // The subscriptions' first answers ask for a refresh of their own.
    advance(200ms);
    settle();
    // The same notification in both states: in the background it leaves the inbox alone, in front
    // it marks it stale.
    for (const bool active : {false, true}) {
        SCOPED_TRACE(active);
        ASSERT_FALSE(store->hasPendingInvalidation());
        appActive = active;
        const int before = loads;
        const auto shownBefore = desktop.shown.size();
        manager->send(QStringLiteral("Done"), QStringLiteral("Your task finished"));
        ASSERT_TRUE(pumpUntil(clock, [&] { return desktop.shown.size() > shownBefore; }));
        // Checked before the clock moves, while the refresh is only noted. The 200 ms that follow
        // let it run, and loads then grows by one if the app was active and by none if not.
        EXPECT_EQ(store->hasPendingInvalidation(), active);
        advance(200ms);
        settle();
        EXPECT_EQ(loads, before + (active ? 1 : 0));
    }
}

TEST_F(ResponsesTest, APermissionRequestIsCountedAndAFailedOneIsLoggedAndRefused)
{
    using Authorization = platform::NotificationAuthorization;
    struct Case {
        Authorization status;
        std::optional<QString> refuse;
        bool granted;
        std::vector<QString> events;
    };
    // The last case is a request that fails, not a user who says no: the status reads authorized,
    // but the answer is still false, and neither the granted nor the denied event is counted.
    const Case cases[] = {
        {Authorization::authorized, std::nullopt, true, {QStringLiteral("notification_permission_granted")}},
        {Authorization::denied, std::nullopt, false, {QStringLiteral("notification_permission_denied")}},
        {Authorization::authorized, QStringLiteral("no notification server"), false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.refuse.value_or(QStringLiteral("answered")).toStdString());
        desktop.status = c.status;
        desktop.refuseRequest = c.refuse;
        events.clear();
        appLogs.clear();
        EXPECT_EQ(realtime::testing::await(clock, manager->requestPermission()), c.granted);
        EXPECT_EQ(events, c.events);
        // The line must carry the server's own text besides the prefix, so that the reason for the
        // failure can be found in the log.
        const bool failureLogged = std::any_of(appLogs.begin(), appLogs.end(), [](const QString &line) {
            return line.startsWith(QStringLiteral("Notification permission request failed: "))
                   && line.contains(QStringLiteral("no notification server"));
        });
        EXPECT_EQ(failureLogged, c.refuse.has_value());
    }
}

TEST_F(ResponsesTest, TheWebAppsNotificationsAreEachNewAndAnApprovalTagKeepsOpenThread)
{
    // Same title and same text twice. The ids must differ, or the second would replace the first
    // and three notifications would never be on screen together.
    const QString first = manager->send(QStringLiteral("Done"), QStringLiteral("Your task finished"));
    const QString second = manager->send(QStringLiteral("Done"), QStringLiteral("Your task finished"));
    const QString tagged = manager->send(QStringLiteral("Look"), QStringLiteral("b"), QStringLiteral("APPROVAL"),
                                         QStringLiteral("s1"), QStringLiteral("/tasks/1"));
    ASSERT_TRUE(pumpUntil(clock, [&] { return desktop.shown.size() == 3; }));
    EXPECT_NE(first, second);
    // Upper-case and without braces, unlike what QUuid::toString() gives by default.
    const QRegularExpression uuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(uuid.match(first).hasMatch()) << first.toStdString();
    const auto *plain = desktop.shownById(first);
    // Session and path were not given, so their keys are absent rather than present with empty
    // values.
    EXPECT_TRUE(plain->userInfo.isEmpty());
    EXPECT_TRUE(plain->threadIdentifier.isEmpty());
    EXPECT_TRUE(plain->categoryIdentifier.isEmpty());
    const auto *withTag = desktop.shownById(tagged);
    EXPECT_EQ(withTag->categoryIdentifier, QStringLiteral("APPROVAL_THREAD"))
        << "no approval id, so no Approve or Reject; Open thread stays";
    EXPECT_EQ(withTag->threadIdentifier, QStringLiteral("s1"));
    EXPECT_EQ(withTag->userInfo.value(QStringLiteral("destinationPath")), QStringLiteral("/tasks/1"));

    // The click has both /tasks/1 and the session s1 to go by, and the path given by the web app
    // wins.
    store->setAccess(false);
    ASSERT_TRUE(clickAndWait(tagged, platform::NotificationResponse::defaultAction));
    EXPECT_EQ(navigations, (std::vector<QString>{QStringLiteral("/tasks/1")}));

    // send() hands back an id without waiting for the delivery, so a refusal by the desktop can
    // show up only in the log.
    desktop.refuseNext = QStringLiteral("no server");
    manager->send(QStringLiteral("t"), QStringLiteral("b"));
    ASSERT_TRUE(pumpUntil(clock, [&] { return !appLogs.empty(); }));
    EXPECT_EQ(appLogs.back(), QStringLiteral("Failed to deliver notification: no server"));
}

} // namespace
} // namespace zelm::notifications::test

// The sidebar's state against the stand-in service: live lists, failures,
// team renewal, thread actions and the account caches.
#include "SidebarFixture.h"

#include "sidebar/SidebarLiveQuery.h"

namespace zelm::sidebar::test {
namespace {

using namespace std::chrono_literals;

class SidebarModelTest : public SidebarFixture {};

TEST_F(SidebarModelTest, ThreadChangesOnTheBackendReachTheListsWithTheirTransition)
{
    StandInAccount &alice = standIn->account(QStringLiteral("alice"));
    alice.threads = {{"t1", "First", false}};
    model->startSubscriptions();
    ASSERT_TRUE(pumpUntil(clock, [&] { return recentIds() == QStringList{QStringLiteral("t1=First")}; }));

    // Added outside any function: the next Transition carries it.
    alice.threads.insert(alice.threads.begin(), StandInThread{"t2", "Second", true});
    // The account was edited directly, so the change must be announced here. The mutations further
    // down need no such call.
    standIn->changed();
    ASSERT_TRUE(pumpUntil(clock, [&] { return recentIds().size() == 2; }));
    EXPECT_EQ(recentIds().first(), QStringLiteral("t2=Second"));

    // A mutation resolves once its write is visible: the lists have it then.
    const SidebarThread second = model->recentThreads().front();
    realtime::testing::await(clock, client->assistantMutationsPinThread("t2"));
    EXPECT_EQ(pinnedIds(), QStringList{QStringLiteral("t2")});
    realtime::testing::await(clock, client->assistantMutationsRenameThread("t2", "Renamed"));
    EXPECT_EQ(recentIds().first(), QStringLiteral("t2=Renamed"));
    realtime::testing::await(clock, client->assistantMutationsDeleteThread("t2"));
    EXPECT_EQ(recentIds(), QStringList{QStringLiteral("t1=First")});
    // t2 was pinned and never unpinned. Deleting the thread is what takes it out of the pinned
    // list too.
    EXPECT_TRUE(pinnedIds().isEmpty());

    // Through the model's own actions.
    const SidebarThread first = model->recentThreads().front();
    // Unlike the awaited client calls above, the model's actions hand back nothing to wait for, so
    // each result is found by pumping.
    model->pinThread(first);
    ASSERT_TRUE(pumpUntil(clock, [&] { return pinnedIds() == QStringList{QStringLiteral("t1")}; }));
    // The title is trimmed on both sides before it is sent, the line break included: "  New name
    // \n" arrives as "New name".
    model->renameThread(first, QStringLiteral("  New name \n"));
    ASSERT_TRUE(pumpUntil(clock, [&] { return recentIds() == QStringList{QStringLiteral("t1=New name")}; }));
    // A title of blanks alone is dropped without a call. settle() gives a wrongly sent one time to
    // reach the service before the count is taken.
    model->renameThread(first, QStringLiteral("   "));
    settle();
    // The two calls are the direct client rename to "Renamed" and the model's rename to "New
    // name". A third would be the blank title.
    EXPECT_EQ(std::count(standIn->calls.begin(), standIn->calls.end(), "assistant/mutations:renameThread"), 2);
    // first is a copy taken before the pin and the rename, so its title is still "First". The
    // action reaches t1 all the same.
    model->unpinThread(first);
    ASSERT_TRUE(pumpUntil(clock, [&] { return pinnedIds().isEmpty(); }));
    EXPECT_FALSE(model->threadActionError());
}

TEST_F(SidebarModelTest, RecentsAreTheFirstPageWithExplicitNullCursor)
{
    model->startSubscriptions();
    // Waiting for the entry matters because reading a map with [] would add an empty one and hide
    // that the query was not yet made.
    ASSERT_TRUE(pumpUntil(clock, [&] { return standIn->lastArgs.count("assistant/queries:listThreadsPaginated") > 0; }));
    // The whole JSON text is compared, so a cursor that is left out instead of written as null
    // fails here.
    EXPECT_EQ(standIn->lastArgs["assistant/queries:listThreadsPaginated"].toJson(),
              R"({"includeTaskThreads":true,"paginationOpts":{"cursor":null,"numItems":50}})");
    EXPECT_EQ(standIn->lastArgs["assistant/queries:listPinnedThreads"].toJson(), R"({"includeTaskThreads":true})");
}

TEST_F(SidebarModelTest, AFailedSubscriptionIsOpenedAgainAfterAWait)
{
    StandInAccount &alice = standIn->account(QStringLiteral("alice"));
    alice.threads = {{"t1", "First", false}};
    // Set before the subscriptions start, so that the very first attempt fails.
    standIn->failing.insert("assistant/queries:listThreadsPaginated");
    model->startSubscriptions();
    const SidebarLiveQuery *query = model->query(QStringLiteral("assistant/queries:listThreadsPaginated"));
    ASSERT_TRUE(query);
    // The wait must be pending before the failure is lifted and the clock moved. Otherwise the
    // clock could pass the delay before the retry was scheduled.
    ASSERT_TRUE(pumpUntil(clock, [&] { return query->isRetryPending(); }));
    EXPECT_TRUE(model->recentThreads().empty());
    standIn->failing.clear();
    clock.advance(SidebarLiveQuery::retryDelay(0));
    ASSERT_TRUE(pumpUntil(clock, [&] { return recentIds() == QStringList{QStringLiteral("t1=First")}; }));
    // A good result sets the count back to zero, so a later failure starts again from the shortest
    // delay.
    EXPECT_EQ(query->failures(), 0);
    // The delays fit one second doubled for each earlier failure, with a ceiling: 0 gives 1 s, 3
    // gives 8 s, and 40 stops at 30 s.
    EXPECT_EQ(SidebarLiveQuery::retryDelay(0), 1s);
    EXPECT_EQ(SidebarLiveQuery::retryDelay(3), 8s);
    EXPECT_EQ(SidebarLiveQuery::retryDelay(40), 30s);
}

TEST_F(SidebarModelTest, UnreadableResultsKeepTheLists)
{
    model->startSubscriptions();
    model->applyApprovals(AnyCodable(std::int64_t(3)));
    // A string is not read as a number, even when it holds digits. The count stays at 3 and
    // becomes neither 7 nor 0.
    model->applyApprovals(AnyCodable(std::string("7")));
    EXPECT_EQ(model->approvalCount(), 3);
    StandInAccount &alice = standIn->account(QStringLiteral("alice"));
    alice.threads = {{"t1", "First", false}};
    standIn->changed();
    ASSERT_TRUE(pumpUntil(clock, [&] { return recentIds().size() == 1; }));
    alice.squaresJson = R"([{"_id":"s1"}])"; // no name: the whole list is unreadable
    // This thread travels with the unreadable team list. Once it shows, that change has been
    // handled, and one bad list has not held up the other.
    alice.threads.push_back({"t2", "Second", false});
    standIn->changed();
    ASSERT_TRUE(pumpUntil(clock, [&] { return recentIds().size() == 2; }));
    EXPECT_TRUE(model->teamSquares().empty());
}

TEST_F(SidebarModelTest, TheConfigurationFollowsTheActiveTeam)
{
    StandInAccount &alice = standIn->account(QStringLiteral("alice"));
    // One plain item and two groups. The team group's child gets its link rebuilt for the active
    // team, while the library group opens and closes by path.
    alice.configJson = R"({"navItems":[{"id":"home","label":"Home","icon":"house","route":"/"},
        {"id":"team","label":"Team","icon":"x","route":"/team","children":[{"id":"members","label":"Members","icon":"x","route":"/team/members"}]},
        {"id":"library","label":"Library","icon":"book","route":"/library","children":[{"id":"shared","label":"Shared","icon":"x","route":"/library/shared","badgeCount":2}]}],
        "footerModules":[{"kind":"shareZelm","title":"Share","route":"/invite","presentation":"row"}],
        "threadSections":{"showRecents":true,"showPinned":true,"filters":{"showUnread":true,"showRead":true,"includeTaskThreads":false,"includeRecordingThreads":true}}})";
    // Set before the start, so the first configuration already finds the path inside the library
    // group. The query does not prevent the match.
    path = QStringLiteral("/library/shared?x=1");
    model->startSubscriptions();
    ASSERT_TRUE(pumpUntil(clock, [&] { return model->navItems().size() == 3; }));
    EXPECT_TRUE(model->isGroupExpanded(QStringLiteral("library")));
    EXPECT_TRUE(model->shareModule());
    // With no team known yet, exactly one request has gone out, with an empty team.
    EXPECT_EQ(standIn->configTeams, std::vector<std::string>{""});

    // The team list supplies a fallback team: the configuration is renewed for it.
    alice.squaresJson = R"([{"_id":"s1","name":"One"},{"_id":"s2","name":"Two"}])";
    standIn->changed();
    // The first team of the list, s1, becomes the fallback because the path names none.
    ASSERT_TRUE(pumpUntil(clock, [&] { return standIn->configTeams.size() >= 2 && standIn->configTeams.back() == "s1"; }));

    // A team page of another team.
    path = QStringLiteral("/square/s2/members");
    // Changing the path variable alone tells the model nothing. This call makes it read the path
    // again.
    model->currentPathChanged();
    ASSERT_TRUE(pumpUntil(clock, [&] { return standIn->configTeams.back() == "s2"; }));
    EXPECT_TRUE(model->teamSubnavExpanded());
    // The configured child route /team/members is moved onto /team/s2, and the /square/ spelling
    // of the path still matches it.
    EXPECT_EQ(model->activeTeamSubnavHref(), std::optional<QString>(QStringLiteral("/team/s2/members")));
    EXPECT_FALSE(model->teamRowActive());
    EXPECT_FALSE(model->isGroupExpanded(QStringLiteral("library")));

    // Clicks.
    model->handleSelection(QStringLiteral("home"));
    EXPECT_EQ(model->selection(), std::optional<QString>(QStringLiteral("home")));
    // The effective path is "/" straight after the click, with no call to currentPathChanged in
    // between.
    EXPECT_EQ(model->effectivePath(), QStringLiteral("/"));
    // "members" is the id of a group's child. It opens nothing here, as the list of navigations
    // below shows; children go through openChild.
    model->handleSelection(QStringLiteral("members"));
    model->handleSelection(QStringLiteral("action-search"));
    // The search action is recorded in the same list as the routes, under the name "quick-launch".
    EXPECT_EQ(navigations, (QStringList{QStringLiteral("/"), QStringLiteral("quick-launch")}));
    model->openFooterModule(*model->shareModule());
    EXPECT_EQ(navigations.last(), QStringLiteral("/invite?invite_source=native_navigation"));

    // A configured route that would leave the web app opens nothing.
    SidebarConfig hostile;
    // The route starts with a slash, yet a browser reads "//" as the start of a host name.
    hostile.navItems = {NavItem{QStringLiteral("evil"), QStringLiteral("Evil"), QStringLiteral("x"),
                                QStringLiteral("//evil.example/x"), std::nullopt, std::nullopt, std::nullopt}};
    model->applyConfig(hostile);
    // Taken after applyConfig, so that just the two refused clicks are measured.
    const qsizetype before = navigations.size();
    const std::optional<QString> selected = model->selection();
    model->handleSelection(QStringLiteral("evil"));
    // This child is in no configuration and is handed over directly, so openChild has to check the
    // route itself. Browsers treat the backslash like a slash.
    model->openChild(NavChild{QStringLiteral("c"), QStringLiteral("C"), QStringLiteral("x"),
                              QStringLiteral("/\\evil.example"), std::nullopt, std::nullopt});
    EXPECT_EQ(navigations.size(), before);
    EXPECT_EQ(model->selection(), selected);
}

TEST_F(SidebarModelTest, DeletingTheOpenThreadLeavesItsPageFirst)
{
    // One id begins with the other, so a plain prefix test would take the page of abcdef for the
    // page of abc.
    standIn->account(QStringLiteral("alice")).threads = {{"abc", "A", false}, {"abcdef", "B", false}};
    model->startSubscriptions();
    ASSERT_TRUE(pumpUntil(clock, [&] { return model->recentThreads().size() == 2; }));
    path = QStringLiteral("/assistant/abcdef");
    model->deleteThread(model->recentThreads().front());
    ASSERT_TRUE(pumpUntil(clock, [&] { return model->recentThreads().size() == 1; }));
    EXPECT_TRUE(navigations.isEmpty());
    model->deleteThread(model->recentThreads().front());
    // Checked with no pumping after the call: the model leaves the page at once and does not wait
    // for the deletion to finish.
    EXPECT_EQ(navigations, QStringList{QStringLiteral("/assistant")});
    ASSERT_TRUE(pumpUntil(clock, [&] { return model->recentThreads().empty(); }));
}

TEST_F(SidebarModelTest, AFailedActionReportsTheLatestFailure)
{
    // The thread is unread, so that marking all as read has something to send.
    standIn->account(QStringLiteral("alice")).threads = {{"t1", "A", true}};
    model->startSubscriptions();
    ASSERT_TRUE(pumpUntil(clock, [&] { return model->recentThreads().size() == 1; }));
    standIn->failing.insert("assistant/mutations:pinThread");
    standIn->failing.insert("assistant/mutations:markThreadAsRead");
    std::vector<std::optional<QString>> reported;
    QObject::connect(model.get(), &SidebarModel::threadActionErrorChanged,
                     [&](const std::optional<QString> &m) { reported.push_back(m); });
    const SidebarThread thread = model->recentThreads().front();
    model->pinThread(thread);
    ASSERT_TRUE(pumpUntil(clock, [&] { return model->threadActionError().has_value(); }));
    EXPECT_TRUE(model->threadActionError()->contains(QStringLiteral("Server Error")));
    model->clearThreadActionError();
    EXPECT_FALSE(model->threadActionError());
    // Mark all as read reports nothing.
    model->markAllThreadsRead();
    settle();
    EXPECT_FALSE(model->threadActionError());
    // One report for the failed pin and one for the clearing. A third would come from marking as
    // read.
    EXPECT_EQ(reported.size(), 2u);
}

TEST_F(SidebarModelTest, PinnedTaskUnpinWaitsABoundedTimeForAttribution)
{
    standIn->account(QStringLiteral("alice")).tasksJson = R"([{"_id":"k1","title":"Task","pinnedAt":1}])";
    // No value means that support for attribution is not known yet, which is the case that makes
    // the unpin wait.
    attribution = std::nullopt;
    model->startSubscriptions();
    ASSERT_TRUE(pumpUntil(clock, [&] { return model->pinnedTasks().size() == 1; }));
    model->unpinTask(model->pinnedTasks().front());
    settle();
    // count() is used since [] would add the entry that must be absent.
    EXPECT_EQ(standIn->lastArgs.count("tasks/mutations:setTaskPinnedFromUI"), 0u);
    // Just past the limit the unpin goes out without the attribution fields, so the user's action
    // is not lost.
    clock.advance(SidebarModel::attributionWaitLimit + 100ms);
    ASSERT_TRUE(pumpUntil(clock, [&] { return model->pinnedTasks().empty(); }));
    EXPECT_EQ(standIn->lastArgs["tasks/mutations:setTaskPinnedFromUI"].toJson(), R"({"pinned":false,"taskId":"k1"})");

    // Known as supported: the attribution goes along.
    standIn->account(QStringLiteral("alice")).tasksJson = R"([{"_id":"k2","title":"","pinnedAt":1}])";
    standIn->changed();
    ASSERT_TRUE(pumpUntil(clock, [&] { return model->pinnedTasks().size() == 1; }));
    // Must be set before the unpin. The clock is not moved this time, as there is nothing to wait
    // for.
    attribution = true;
    model->unpinTask(model->pinnedTasks().front());
    ASSERT_TRUE(pumpUntil(clock, [&] { return model->pinnedTasks().empty(); }));
    EXPECT_EQ(standIn->lastArgs["tasks/mutations:setTaskPinnedFromUI"].toJson(),
              R"({"analyticsPlatform":"desktop","foregroundSessionId":"episode-1","pinned":false,"taskId":"k2"})");
}

TEST_F(SidebarModelTest, ProfileCachesAndASecondAccount)
{
    StandInAccount &alice = standIn->account(QStringLiteral("alice"));
    alice.threads = {{"a1", "Alice's thread", false}};
    alice.nimbetName = "Nim";
    standIn->account(QStringLiteral("bob")).threads = {{"b1", "Bob's thread", false}};
    model->startSubscriptions();
    ASSERT_TRUE(pumpUntil(clock, [&] { return !model->recentThreads().empty() && model->nimbetRow(); }));
    EXPECT_EQ(model->userDisplayName(), QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(model->userInitials(), QStringLiteral("AL"));
    EXPECT_TRUE(defaults->contains(SidebarCacheKeys::cachedNimbetRow));

    // Sign-out clears the account's caches; the next account starts empty.
    model.reset();
    SidebarCacheKeys::clearAccountCaches(*defaults);
    signIn(QStringLiteral("bob"));
    // Looked at before the subscriptions start, when a row could come from nothing but a cache
    // left behind.
    EXPECT_FALSE(model->nimbetRow());
    EXPECT_TRUE(model->recentThreads().empty());
    model->startSubscriptions();
    ASSERT_TRUE(pumpUntil(clock, [&] { return !model->recentThreads().empty(); }));
    EXPECT_EQ(recentIds(), QStringList{QStringLiteral("b1=Bob's thread")});
    // Gives a late result for the first account time to arrive, which must not replace the second
    // account's list.
    settle();
    EXPECT_EQ(recentIds(), QStringList{QStringLiteral("b1=Bob's thread")});
}

TEST_F(SidebarModelTest, AvatarsOnlyOverHttps)
{
    for (const auto &[url, shown] : std::vector<std::pair<const char *, bool>>{
             {"https://img.example/a.png", true},
             {"http://img.example/a.png", false},
             {"file:///etc/passwd", false},
             {"javascript:alert(1)", false},
             {"not a url", false}}) {
        // A new profile for each address, so no other field differs between the rows.
        CurrentUserProfile profile;
        profile.profileImageUrl = QString::fromLatin1(url);
        model->applyProfile(profile);
        EXPECT_EQ(model->resolvedAvatarUrl().has_value(), shown) << url;
    }
    // With no profile the cached address is emptied, and the name and initials fall back to
    // "Account" and a bullet.
    model->applyProfile(std::nullopt);
    EXPECT_EQ(model->cachedProfileImageUrl(), QString());
    EXPECT_EQ(model->userDisplayName(), QStringLiteral("Account"));
    EXPECT_EQ(model->userInitials(), QString(QChar(0x2022)));
}

} // namespace
} // namespace zelm::sidebar::test

// The launcher's live lists and rows against the stand-in backend: the
// empty-query menu around the pinned section, a typed query's rows, the
// pinned section's failure and retry, the content search's minimum, and the
// command-menu cache that belongs to one account.
#include "DataSourceFixture.h"

namespace zelm::quicklaunch::test {
namespace {

using Type = QuickLaunchResultKind::Type;

// The result points into `rows`. When the argument is a temporary, as in
// find(source->results(...), ...), it may only be tested for null within that same expression.
const QuickLaunchResult *find(const std::vector<QuickLaunchResult> &rows, const QString &id)
{
    for (const QuickLaunchResult &r : rows)
        if (r.id == id)
            return &r;
    return nullptr;
}

TEST_F(DataSourceFixture, EmptyMenuGivesNewChatAndNewTaskThenPinned)
{
    // The answers have to be in place before startAndSettle(), which waits for the first results.
    // The empty title is there to draw out the "Untitled task" fallback.
    answers["tasks/queries:listPinnedTasks"] = json(R"([{"_id":"k1","title":"","pinnedAt":1}])");
    answers["assistant/queries:listPinnedThreads"] =
        json(R"([{"_id":"t1","title":"Pinned one","isUnread":true},{"_id":"t2","title":"Two"}])");
    startAndSettle();
    const auto rows = source->results(QString());
    // The configured menu is empty here, so the first two rows are the built-in ones. Pinned tasks
    // come before pinned threads, each list in the order the backend gave.
    EXPECT_EQ(ids(rows), (QStringList{"new-chat", "action-new-task", "task-k1", "thread-t1", "thread-t2"}));
    EXPECT_EQ(rows[0].title, QStringLiteral("New Chat"));
    EXPECT_EQ(rows[0].subtitle, QStringLiteral("Start a new conversation"));
    EXPECT_EQ(rows[1].title, QStringLiteral("New Task"));
    EXPECT_FALSE(rows[1].subtitle);
    EXPECT_EQ(rows[2].title, QStringLiteral("Untitled task"));
    EXPECT_EQ(rows[2].subtitle, QStringLiteral("Task"));
    EXPECT_EQ(rows[3].subtitle, QStringLiteral("Unread"));
    EXPECT_EQ(rows[3].icon, QStringLiteral("pin"));
    EXPECT_FALSE(rows[4].subtitle);
    EXPECT_EQ(source->pinnedSectionPresentation(), PinnedSectionPresentation::Items);
}

TEST_F(DataSourceFixture, ConfiguredActionsSurroundThePinnedSection)
{
    answers["commandMenu/config:getCommandMenuConfig"] = json(actionsMenu);
    answers["assistant/queries:listPinnedThreads"] = json(R"([{"_id":"t1","title":"P"}])");
    startAndSettle();
    const auto rows = source->results(QString());
    // The pinned rows go right after the new-task item, which leaves "theme" below them. The
    // new-chat and new-task items take fixed ids in place of the configured "chat" and "task", but
    // keep their configured titles; other actions keep their own ids.
    EXPECT_EQ(ids(rows), (QStringList{"new-chat", "shot", "action-new-task", "thread-t1", "theme"}));
    EXPECT_EQ(rows[0].title, QStringLiteral("Ask anything"));
    EXPECT_EQ(rows[2].title, QStringLiteral("Make a task"));
    EXPECT_EQ(rows[2].subtitle, QStringLiteral("Delegate"));
    EXPECT_EQ(rows[1].icon, QStringLiteral("camera-01"));
}

TEST_F(DataSourceFixture, ActionsWithoutNewTaskGetOneAfterNewChat)
{
    answers["commandMenu/config:getCommandMenuConfig"] = json(R"({"sections":[{"kind":"group","id":"actions","heading":"A","items":[
        {"id":"theme","label":"Theme","icon":"sun","keywords":[],"action":{"type":"invoke","actionId":"switchTheme"}},
        {"id":"chat","label":"Chat","icon":"plusCircle","keywords":[],"action":{"type":"invoke","actionId":"newChat"}}]}]})");
    answers["assistant/queries:listPinnedThreads"] = json(R"([{"_id":"t1","title":"P"}])");
    startAndSettle();
    // With no new-task item configured, one is added straight after new chat and the pinned rows
    // follow it. "theme" stays on top because it comes first in the configuration.
    EXPECT_EQ(ids(source->results(QString())), (QStringList{"theme", "new-chat", "action-new-task", "thread-t1"}));
}

TEST_F(DataSourceFixture, TypedQueryRowsInMenuOrder)
{
    answers["commandMenu/config:getCommandMenuConfig"] = json(actionsMenu);
    // The first id holds a space and an ampersand to show that ids reach the row unescaped, as
    // "person-p 1&x".
    answers["researchedPeople:listResearchedPeopleForMention"] = json(
        R"([{"id":"p 1&x","name":"Dora Lightfoot","email":"dora@example.com","connectionState":null,"isTeammate":false},
            {"id":"p2","name":"Bob","connectionState":null,"isTeammate":true}])");
    answers["agents/agents:listAgents"] = json(
        R"([{"_id":"w1","name":"Light digest"},{"_id":"w2","name":"Other","description":"lights off","isEnabled":false},{"_id":"w3","name":"None"}])");
    // The first hit's snippet equals its title and it has a marked-up title. The second has no
    // title, only a snippet. Between them they cover both the title and the subtitle fallbacks.
    sessionHits = {{"s1", QStringLiteral("Light plan"), "task", "now", false, QStringLiteral("Light plan"),
                    QStringLiteral("<mark>Light</mark> plan")},
                   {"s2", std::nullopt, "recording", "now", false, QStringLiteral("the <mark>light</mark> was on"), {}}};
    startAndSettle();
    source->updateQuery(QStringLiteral("light"));
    // The search starts only after a pause in typing, and the virtual clock must be moved past it.
    // The answer then still needs the pump below to arrive.
    clock.advance(180ms);
    ASSERT_TRUE(pumpUntil(clock, [this] { return source->sessionSearch().hits().has_value(); }));
    const auto rows = source->results(QStringLiteral("light"));
    // Each row matches in its own way: "theme" through its keyword "light", the person by name, w1
    // by name and w2 by the description "lights off". Bob and w3 contain no "light" and are left
    // out.
    EXPECT_EQ(ids(rows), (QStringList{"new-chat", "action-new-task", "session-s1", "session-s2", "theme",
                                      "person-p 1&x", "workflow-w1", "workflow-w2"}));
    EXPECT_EQ(rows[0].title, QStringLiteral("light"));
    EXPECT_EQ(rows[0].subtitle, QStringLiteral("Chat about \"light\""));
    EXPECT_EQ(rows[1].subtitle, QStringLiteral("Create task \"light\""));
    // The snippet restates the title: no subtitle; the highlighted title wins.
    EXPECT_EQ(rows[2].title, QStringLiteral("Light plan"));
    EXPECT_FALSE(rows[2].subtitle);
    EXPECT_EQ(rows[2].icon, QStringLiteral("checkmark-square-02"));
    ASSERT_TRUE(rows[2].titleHighlight);
    EXPECT_EQ(rows[3].title, QStringLiteral("(untitled)"));
    // The <mark> tags are stripped from the snippet before it is used as a plain subtitle.
    EXPECT_EQ(rows[3].subtitle, QStringLiteral("the light was on"));
    EXPECT_EQ(rows[3].icon, QStringLiteral("audio-wave-01"));
    EXPECT_EQ(rows[5].subtitle, QStringLiteral("dora@example.com"));
    // w1 carries no isEnabled field and counts as active; only the explicit false on w2 makes it
    // "Disabled".
    EXPECT_EQ(rows[6].subtitle, QStringLiteral("Active"));
    EXPECT_EQ(rows[7].subtitle, QStringLiteral("Disabled"));

    // Keywords match both ways: "screenshot" holds "shot", "dark mode theme" holds "dark mode".
    EXPECT_TRUE(find(source->results(QStringLiteral("shot")), QStringLiteral("shot")));
    EXPECT_TRUE(find(source->results(QStringLiteral("dark mode theme")), QStringLiteral("theme")));
    // A new-task item never shows among a query's group rows.
    EXPECT_FALSE(find(source->results(QStringLiteral("task")), QStringLiteral("task2")));
    // Both configured new-task items contain "task" in their labels, yet neither shows under its
    // own id, since the fixed "action-new-task" row already covers that action.
    EXPECT_FALSE(find(source->results(QStringLiteral("task")), QStringLiteral("task")));
}

TEST_F(DataSourceFixture, RowRulesReadAtBuildTime)
{
    answers["commandMenu/config:getCommandMenuConfig"] = json(actionsMenu);
    startAndSettle();
    // `before` sets the fixture's fields just before the rows are built. The subtitle is compared
    // only when the row is expected and found.
    struct Case {
        const char *query;
        const char *id;
        bool present;
        std::optional<QString> subtitle;
        std::function<void()> before;
    };
    // With a badge count of 0 the approvals row has no subtitle, not even the configured one, and
    // a count of 2 gives "2 pending". "weird" is looked up both with and without the "page-"
    // prefix, because an unknown action type could have been taken for either sort of row.
    const std::vector<Case> cases = {
        {"approvals", "page-approvals", true, std::nullopt, [this] { badge = 0; }},
        {"approvals", "page-approvals", true, QStringLiteral("2 pending"), [this] { badge = 2; }},
        {"record", "rec", true, std::nullopt, [this] { canStartRecording = true; }},
        {"record", "rec", false, std::nullopt, [this] { canStartRecording = false; }},
        {"area", "sel", true, QStringLiteral("Pick a region"), [this] { captureAvailable = true; }},
        {"area", "sel", true, QStringLiteral("Screen capture permission required"), [this] { captureAvailable = false; }},
        {"copy", "mail", true, std::nullopt, [] {}},
        {"copy", "nomail", false, std::nullopt, [] {}},
        {"odd", "odd", false, std::nullopt, [] {}},
        {"nowhere", "page-noroute", false, std::nullopt, [] {}},
        {"weird", "page-weird", false, std::nullopt, [] {}},
        {"weird", "weird", false, std::nullopt, [] {}},
    };
    // All cases share one started source, so a field changed by one case stays changed for the
    // ones after it. A new case should set each field it depends on.
    for (const Case &c : cases) {
        c.before();
        const auto rows = source->results(QString::fromLatin1(c.query));
        const QuickLaunchResult *r = find(rows, QString::fromLatin1(c.id));
        EXPECT_EQ(r != nullptr, c.present) << c.query << " " << c.id;
        if (r && c.present) {
            EXPECT_EQ(r->subtitle, c.subtitle) << c.query << " " << c.id;
        }
    }
    const auto rows = source->results(QStringLiteral("home"));
    // Navigate items get the prefix "page-" before their configured id, while invoke items such as
    // "rec" keep the id as it is.
    const QuickLaunchResult *home = find(rows, QStringLiteral("page-home"));
    ASSERT_TRUE(home);
    ASSERT_TRUE(home->kind.as<QuickLaunchResultKind::Page>());
    EXPECT_EQ(home->kind.as<QuickLaunchResultKind::Page>()->path, QStringLiteral("/"));
    EXPECT_EQ(home->icon, QStringLiteral("home-01"));
    // Icon keys are case-sensitive: "house" gives "home-01" just above, but "House" falls through
    // to the default circle.
    EXPECT_EQ(QuickLaunchDataSource::iconForKey(QStringLiteral("House")), QStringLiteral("circle"));
}

TEST_F(DataSourceFixture, PinnedFailureKeepsRowsAndOffersRetry)
{
    answers["assistant/queries:listPinnedThreads"] = json(R"([{"_id":"t1","title":"A"},{"_id":"t2","title":"B"}])");
    answers["tasks/queries:listPinnedTasks"] = json(R"([{"_id":"k1","title":"K","pinnedAt":1}])");
    startAndSettle();
    // The lists have already been answered once, so this makes a later run fail, not the first.
    // That is what lets the test check that the old rows survive.
    failing.insert("assistant/queries:listPinnedThreads");
    backend.invalidate();
    ASSERT_TRUE(pumpUntil(clock, [this] { return source->pinnedThreadsState() == PinnedItemsState::Failed; }));
    EXPECT_EQ(source->pinnedSectionPresentation(), PinnedSectionPresentation::Failed);
    // The retry row is added after the rows kept from the last good answer; it doesn't replace
    // them.
    EXPECT_EQ(ids(source->pinnedSectionResults()), (QStringList{"task-k1", "thread-t1", "thread-t2", "retry-pinned-items"}));
    EXPECT_EQ(source->pinnedSectionResults().back().title, QStringLiteral("Couldn\u2019t load pinned items"));
    ASSERT_FALSE(warnings.isEmpty());
    // Only the prefix is compared, as the rest is the error's own text.
    EXPECT_TRUE(warnings.back().startsWith(QStringLiteral("Failed to load pinned threads: ")));

    source->retryPinnedItems();
    // Checked before anything is pumped, so this sees the state the call itself sets: the retry
    // row is gone and the old rows are still there.
    EXPECT_EQ(source->pinnedSectionPresentation(), PinnedSectionPresentation::Retrying);
    EXPECT_EQ(ids(source->pinnedSectionResults()), (QStringList{"task-k1", "thread-t1", "thread-t2"}));
    // Cleared before the next pump, so the retried query can succeed.
    failing.clear();
    ASSERT_TRUE(pumpUntil(clock, [this] { return !source->isRetryingPinnedItems(); }));
    EXPECT_EQ(source->pinnedSectionPresentation(), PinnedSectionPresentation::Items);
}

TEST_F(DataSourceFixture, PinnedListsBothEmptyAfterAnswersAndLoadingBefore)
{
    // Separates "not answered yet" from "answered with nothing". Before start() the section is
    // Loading, two empty answers make it Empty, and stop() takes it back to Loading.
    EXPECT_EQ(source->pinnedSectionPresentation(), PinnedSectionPresentation::Loading);
    startAndSettle();
    EXPECT_EQ(source->pinnedSectionPresentation(), PinnedSectionPresentation::Empty);
    source->stop();
    EXPECT_EQ(source->pinnedSectionPresentation(), PinnedSectionPresentation::Loading);
}

TEST_F(DataSourceFixture, ContentSearchCountsCharactersTheUserSees)
{
    answers["commandMenu/config:getCommandMenuConfig"] = json(actionsMenu); // content minimum 3
    answers["contentLibrary/queries:searchContent"] =
        json(R"([{"_id":"c1","name":"Doc","contentType":"document","origin":"zelm"}])");
    startAndSettle();
    // The cases below are chosen around a minimum of three, so the test stops here if the
    // configured value was not picked up.
    ASSERT_EQ(source->contentMinQueryLength(), 3);
    struct Case {
        QString query;
        bool searches;
    };
    // UTF-16 length would say otherwise for every line but the last two.
    const std::vector<Case> cases = {
        {QStringLiteral("e\u0301e\u0301"), false},           // 4 units, 2 characters
        {QStringLiteral("\U0001F44D\U0001F3FD\U0001F44D"), false}, // 6 units, 2 characters
        {QStringLiteral("  ab  "), false},                   // trimmed: 2
        {QStringLiteral("abc"), true},
        {QStringLiteral("e\u0301e\u0301e\u0301"), true},
    };
    for (const Case &c : cases) {
        // The list grows over the whole test, so it is emptied for each case; otherwise one search
        // would make all later cases look as if they had searched.
        contentQueries.clear();
        source->updateQuery(c.query);
        clock.advance(250ms);
        // The barrier makes an empty list meaningful: a search sent before it would have reached
        // the backend by now.
        roundTrip();
        EXPECT_EQ(!contentQueries.isEmpty(), c.searches) << c.query.toStdString();
        // Going back to an empty query makes the next case a fresh change and not an edit of this
        // one.
        source->updateQuery(QString());
    }
}

TEST_F(DataSourceFixture, ContentSearchWaitsAndSkipsAnUnchangedQuery)
{
    answers["contentLibrary/queries:searchContent"] =
        json(R"([{"_id":"c1","name":"Doc","contentType":"document","origin":"zelm"}])");
    startAndSettle();
    source->updateQuery(QStringLiteral("do"));
    // One millisecond short of the wait, so together with the 1ms step below this pins the delay
    // at exactly 250ms.
    clock.advance(249ms);
    roundTrip();
    EXPECT_TRUE(contentQueries.isEmpty());
    clock.advance(1ms);
    ASSERT_TRUE(pumpUntil(clock, [this] { return !source->contentResults().empty(); }));
    EXPECT_EQ(contentQueries, QStringList{QStringLiteral("do")});
    // A trailing space goes to the session search, not to a new content search.
    searched.clear();
    source->updateQuery(QStringLiteral("do "));
    clock.advance(250ms);
    roundTrip();
    // The list was not cleared after the first search, so a size of 1 means that "do " sent
    // nothing new: trimmed, it is still "do".
    EXPECT_EQ(contentQueries.size(), 1);
    // Content rows stay for a query they no longer match, until the new answer.
    EXPECT_TRUE(find(source->results(QStringLiteral("zzz")), QStringLiteral("content-c1")) == nullptr);
    // One character is below the minimum, so the results are dropped at once, without the clock
    // moving.
    source->updateQuery(QStringLiteral("d"));
    EXPECT_TRUE(source->contentResults().empty());
}

TEST_F(DataSourceFixture, CommandMenuCacheBelongsToOneAccount)
{
    answers["commandMenu/config:getCommandMenuConfig"] = json(actionsMenu);
    startAndSettle();
    EXPECT_EQ(defaults->stringValue(QString::fromLatin1(QuickLaunchDataSource::commandMenuCacheAccountKey)),
              QStringLiteral("ada@example.com"));
    const std::optional<QByteArray> cached =
        defaults->dataValue(QString::fromLatin1(QuickLaunchDataSource::commandMenuCacheKey));
    ASSERT_TRUE(cached);
    // What is stored is the bare array of sections, not the {"sections":...} object the backend
    // sends.
    EXPECT_TRUE(cached->startsWith("[{")) << cached->toStdString();

    // The same account sees the cached menu before the backend answers.
    failing.insert("commandMenu/config:getCommandMenuConfig");
    // The new source is complete before the assignment destroys the old one, so for a moment both
    // exist on the same client and defaults.
    source = makeSource();
    source->start();
    // The query is set to fail and nothing has been pumped since start(), so these seven sections
    // can only come from the stored copy.
    EXPECT_EQ(source->commandMenuSections().size(), 7u);

    // Another account never sees it, and its lists start empty.
    source->setAccount(QStringLiteral("bob@example.com"));
    EXPECT_TRUE(source->commandMenuSections().empty());
    EXPECT_TRUE(source->threads().empty());
    // With neither a menu nor lists left, only the two built-in rows remain.
    EXPECT_EQ(ids(source->results(QString())), (QStringList{"new-chat", "action-new-task"}));

    // Signing out drops the cache.
    source->setAccount(std::nullopt);
    // Both keys have to go together: the account key says whose menu the other one holds.
    EXPECT_FALSE(defaults->dataValue(QString::fromLatin1(QuickLaunchDataSource::commandMenuCacheKey)));
    EXPECT_FALSE(defaults->contains(QString::fromLatin1(QuickLaunchDataSource::commandMenuCacheAccountKey)));
}

TEST_F(DataSourceFixture, AccountChangeEmptiesListsAndLateAnswersAreDropped)
{
    // The entry "b" has no title, so three entries give two threads.
    answers["assistant/queries:listThreads"] = json(R"([{"_id":"a","title":"A"},{"_id":"b"},{"_id":"c","title":"C"}])");
    answers["researchedPeople:listResearchedPeopleForMention"] =
        json(R"([{"id":"p","name":"P","connectionState":null,"isTeammate":false}])");
    startAndSettle();
    EXPECT_EQ(source->threads().size(), 2u); // the malformed one is skipped
    EXPECT_EQ(source->people().size(), 1u);
    source->setAccount(QStringLiteral("bob@example.com"));
    // Checked straight after setAccount(), with no pump between, so the old account's rows must be
    // gone by the time the call returns.
    EXPECT_TRUE(source->threads().empty());
    EXPECT_TRUE(source->people().empty());
    EXPECT_TRUE(source->isLoading());
    // Restarted for the new account.
    ASSERT_TRUE(pumpUntil(clock, [this] { return !source->isLoading(); }));
    EXPECT_EQ(source->threads().size(), 2u);
}

TEST_F(DataSourceFixture, StopKeepsMenuAndListsButDropsPanelState)
{
    answers["commandMenu/config:getCommandMenuConfig"] = json(actionsMenu);
    startAndSettle();
    source->setRecordingStartError(QStringLiteral("no microphone"));
    // The clock is not advanced after this, so stop() comes while the query is newly typed, and
    // the session search must not be left searching.
    source->updateQuery(QStringLiteral("x"));
    source->stop();
    EXPECT_FALSE(source->recordingStartError());
    EXPECT_FALSE(source->sessionSearch().isSearching());
    EXPECT_EQ(source->commandMenuSections().size(), 7u);
    // Unlike the pinned section, which goes back to Loading on stop(), the thread list still
    // counts as loaded because its rows are kept.
    EXPECT_FALSE(source->isLoading());
}

TEST_F(DataSourceFixture, ThreadListFailureLeavesLoading)
{
    failing.insert("assistant/queries:listThreads");
    // startAndSettle() can't be used here: it waits for isLoading() to turn false, which this
    // failure prevents.
    source->start();
    ASSERT_TRUE(pumpUntil(clock, [this] { return runs["assistant/queries:listThreads"] > 0; }));
    // The run count rises before the handler throws, so the error may still be on its way. The
    // barrier lets it reach the source before the state is checked.
    roundTrip();
    EXPECT_TRUE(source->isLoading());
}

} // namespace
} // namespace zelm::quicklaunch::test

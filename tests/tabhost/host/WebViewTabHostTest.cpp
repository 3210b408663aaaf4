/*
 * Checks how a tab host turns paths into tabs and keeps that set of tabs in step with the
 * signed-in session. The first three tests run static rules as tables, and the rest drive a live
 * host through the fixture, which records the tabs made, log lines, tracked events and notices.
 * Activations go in through open() or activate(), and the checks read back the host's state and
 * what the fake tabs were told. Sign-in, session generation and the desktop shell are switches a
 * test flips between calls, so the order of flips and calls matters. Work put off to a later turn
 * shows after runLater().
 */
#include "HostFixture.h"

#include "core/Coro.h"

#include <QCoro/QCoroTask>

#include <chrono>

using namespace std::chrono_literals;

namespace zelm::tabhost::test {
namespace {

using Host = WebViewTabHost;

// The id comes from the path's first non-empty piece, with the query left out. After "assistant"
// the whole rest counts, so "/assistant/j57x/branch" keeps its slash in "thread-j57x/branch". A
// trailing slash matters there: "/assistant/" is a new chat, while "/assistant" is an ordinary
// tab. A leading "?" is skipped like an empty piece, which is how "?/assistant/abc" still finds
// its conversation.
TEST(TabIdentifier, MapsPathsToTabs)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"/", "home"},
        {"", "home"},
        {"/?tab=1", "home"},
        {"?", "tab-?"}, // no non-empty piece: the path itself
        {"/assistant/j57x", "thread-j57x"},
        {"/assistant/j57x?focus=1", "thread-j57x"},
        {"/assistant/j57x/branch", "thread-j57x/branch"},
        {"/assistant/", "new-chat"},
        {"/assistant", "tab-assistant"},
        {"/messages?channel=c1", "tab-messages"},
        {"/content/document/d9", "tab-content"},
        {"settings/profile", "tab-settings"},
        {"//messages//x", "tab-messages"},
        {"?/assistant/abc", "thread-abc"},
    };
    for (const auto &[path, id] : cases)
        EXPECT_EQ(Host::tabId(path), id) << path.toStdString();
    EXPECT_TRUE(Host::isPinned("home"));
    // "thread-" counts only at the start of the id, so an id that merely contains it stays pinned.
    EXPECT_TRUE(Host::isPinned("tab-thread-x"));
    EXPECT_FALSE(Host::isPinned("thread-x"));
}

// A path is worth returning to when something beyond a single bare section is left after
// "isWebView" is taken out: a deeper path, another query item or a fragment.
// "/messages?isWebView=true" shrinks to "/messages" and gives nothing, while
// "/messages?channel=c1&isWebView=true" keeps its channel. Repeated "isWebView" items all go, and
// the "%20" in a kept value must stay encoded.
TEST(DestinationAfterInterfaceChange, KeepsWhatStillMeansSomething)
{
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {"/", std::nullopt},
        {"/messages", std::nullopt},
        {"/messages?isWebView=true", std::nullopt},
        {"/?isWebView=1&isWebView=2", std::nullopt},
        {"/messages#latest", QString("/messages#latest")},
        {"/messages?channel=c1&isWebView=true", QString("/messages?channel=c1")},
        {"/assistant/j57x?isWebView=true", QString("/assistant/j57x")},
        {"/content/document/d9", QString("/content/document/d9")},
        {"/messages?channel=c%201&isWebView=true", QString("/messages?channel=c%201")},
        {"/a b", std::nullopt}, // not a URL
    };
    for (const auto &[path, destination] : cases)
        EXPECT_EQ(Host::destinationAfterInterfaceChange(path), destination) << path.toStdString();
}

// The request's generation must equal the current one in both phases. Signed in, that is enough,
// even with the deferral window closed or no active tab. Signed out, the window must also be open
// and no tab may be active.
TEST(ComposerAcceptance, Table)
{
    struct Case {
        bool signedIn, closed;
        quint64 request, current;
        bool hasActive, accepted;
    };
    // The rows are positional: signedIn, closed, request, current, hasActive, accepted. The last
    // four signed-out rows start from the accepted one and break one condition at a time: an
    // active tab, a closed window, another generation.
    const Case cases[] = {
        {true, false, 1, 1, true, true},   {true, true, 1, 1, false, true},  {true, false, 0, 1, true, false},
        {false, false, 1, 1, false, true}, {false, false, 1, 1, true, false}, {false, true, 1, 1, false, false},
        {false, false, 2, 1, false, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Host::shouldAcceptComposerRequest(c.signedIn, c.closed, c.request, c.current, c.hasActive), c.accepted);
}

using TabSet = HostFixture;

// Tabs are found by id, so a second activation with the same id returns the same object and just
// gives it the new path. The tab counts one navigation after both calls.
TEST_F(TabSet, ReactivationReusesTheTabAndUpdatesItsPath)
{
    auto first = open("/assistant/a1");
    auto second = host->activate("thread-a1", "/assistant/a1?focus=1");
    EXPECT_EQ(first, second);
    EXPECT_EQ(tabIds(), QStringList{"thread-a1"});
    EXPECT_EQ(second->path(), "/assistant/a1?focus=1");
    EXPECT_EQ(fake(second)->navigations, 1);
    EXPECT_EQ(host->activeTabId(), QString("thread-a1"));
    EXPECT_EQ(host->activeTab(), first);
}

// Notices follow changes of the active tab, not calls to activate. Going back to home is a third
// change, yet home keeps its first place in the list because reuse does not move a tab.
TEST_F(TabSet, ActivationOrderIsCreationOrderAndOnlyChangesNotify)
{
    open("/");
    open("/messages");
    EXPECT_EQ(didNavigate, 2);
    EXPECT_EQ(mainDocumentChanges, 2);
    open("/");
    EXPECT_EQ(tabIds(), (QStringList{"home", "tab-messages"}));
    EXPECT_EQ(didNavigate, 3);
    // Same tab again: no change of value, no notices.
    open("/?x=1");
    // "/?x=1" also maps to "home", which is already active, so both counters stay at 3.
    EXPECT_EQ(didNavigate, 3);
    EXPECT_EQ(mainDocumentChanges, 3);
}

// With messaging on, different paths share the id "desktop". The second open therefore reuses the
// first tab and moves its path on, instead of adding "tab-messages".
TEST_F(TabSet, DesktopShellKeepsOneDesktopTab)
{
    messaging = true;
    auto a = open("/assistant/j57x");
    auto b = open("/messages?channel=c1");
    EXPECT_EQ(a, b);
    EXPECT_EQ(tabIds(), QStringList{"desktop"});
    EXPECT_EQ(b->path(), "/messages?channel=c1");
    EXPECT_EQ(made.front()->m_path, "/messages?channel=c1");
}

TEST_F(TabSet, EvictsEarliestCreatedConversationBeyondTwelve)
{
    open("/");
    open("/messages");
    for (int i = 1; i <= 12; ++i)
        open(QString("/assistant/c%1").arg(i));
    // Two pinned tabs plus the twelve conversations allowed.
    EXPECT_EQ(host->tabs().size(), 14u);
    // Using the oldest conversation again does not protect it.
    open("/assistant/c1");
    // Moves activity away from c1, so that its eviction below is not a matter of which tab is
    // active.
    open("/");
    open("/assistant/c13");
    // c13 came in and c1 went out, so the total is again 2 + 12.
    EXPECT_EQ(host->tabs().size(), 14u);
    EXPECT_EQ(tab("thread-c1"), nullptr);
    // Tabs are recorded in the order they were made: home, messages, then c1 at index 2. The
    // record outlives the eviction, so the removed tab can still be asked how often it was
    // prepared.
    EXPECT_EQ(made[2]->m_id, "thread-c1");
    EXPECT_EQ(made[2]->preparedForRemoval, 1);
    EXPECT_NE(tab("home"), nullptr);
    EXPECT_NE(tab("tab-messages"), nullptr);
    EXPECT_EQ(host->activeTabId(), QString("thread-c13"));
    // Pinned tabs never count.
    open("/content/document/d9");
    // This opens "new-chat", which lacks the "thread-" prefix and so takes none of the twelve
    // places. c2, now the oldest conversation, must survive it.
    open("/assistant/");
    EXPECT_NE(tab("thread-c2"), nullptr);
}

TEST_F(TabSet, EvictionTable)
{
    // (conversations opened, which stay) — the newest is never removed.
    struct Case {
        int conversations;
        int kept;
        int firstKept;
    };
    for (const Case c : {Case{12, 12, 1}, Case{13, 12, 2}, Case{20, 12, 9}}) {
        // Each row needs an empty host. The list of made tabs is cleared as well, or the removals
        // of an earlier row would be added to this row's sum.
        host = makeHost();
        made.clear();
        for (int i = 1; i <= c.conversations; ++i)
            open(QString("/assistant/c%1").arg(i));
        EXPECT_EQ(int(host->tabs().size()), c.kept) << c.conversations;
        EXPECT_EQ(host->tabs().front()->id(), QString("thread-c%1").arg(c.firstKept));
        EXPECT_EQ(host->tabs().back()->id(), QString("thread-c%1").arg(c.conversations));
        int prepared = 0;
        for (const auto &t : made)
            prepared += t->preparedForRemoval;
        // One preparation per evicted tab: with 20 opened and 12 kept, c1 to c8 are gone and the
        // sum is 8.
        EXPECT_EQ(prepared, c.conversations - c.kept);
    }
}

// While signed out, an activation makes no tab and is stored instead. There is one slot, so
// "/messages" replaces "/assistant/a".
TEST_F(TabSet, SignedOutActivationsWaitInTheDeferralWindow)
{
    signedIn = false;
    EXPECT_EQ(open("/assistant/a"), nullptr);
    EXPECT_EQ(open("/messages"), nullptr);
    EXPECT_EQ(host->pendingActivation(), (Host::PendingActivation{"tab-messages", "/messages"}));
    EXPECT_TRUE(log.contains("activate(tab-messages) deferred — signed out"));
    EXPECT_TRUE(host->tabs().empty());
    // Signing in does not replay it by itself.
    signedIn = true;
    EXPECT_TRUE(host->pendingActivation().has_value());
    EXPECT_EQ(host->takePendingActivation(), (Host::PendingActivation{"tab-messages", "/messages"}));
    // Taking the activation empties the slot, so it cannot be replayed twice.
    EXPECT_FALSE(host->takePendingActivation().has_value());

    signedIn = false;
    // From here a signed-out activation is dropped instead of stored. The slot was emptied above,
    // so the check that it has no value really tests this call.
    host->stopDeferringActivations();
    EXPECT_EQ(open("/"), nullptr);
    EXPECT_FALSE(host->pendingActivation().has_value());
    EXPECT_TRUE(log.contains("activate(home) dropped — deferral window closed"));
}

// Without an active tab the request is stored, and it counts as a pending desktop command until it
// is replayed. Opening a tab is not enough: replayPendingComposerIfAny() hands it over.
TEST_F(TabSet, ComposerRequestWaitsForAnActiveTabOnce)
{
    host->openComposerOverlay(QString("task"), QString("hello"));
    ASSERT_TRUE(host->pendingComposerRequest().has_value());
    EXPECT_TRUE(log.contains("openComposerOverlay deferred — no active tab"));
    EXPECT_TRUE(host->hasPendingDesktopCommands());
    auto home = open("/");
    host->replayPendingComposerIfAny();
    // The second replay finds the slot empty, which is why one overlay is expected and not two.
    host->replayPendingComposerIfAny();
    ASSERT_EQ(fake(home)->composerOverlays.size(), 1u);
    EXPECT_EQ(fake(home)->composerOverlays[0].first, QString("task"));
    EXPECT_EQ(fake(home)->composerOverlays[0].second, QString("hello"));
    EXPECT_TRUE(log.contains("Replaying deferred composer overlay"));
    EXPECT_FALSE(host->hasPendingDesktopCommands());

    // With an active tab it goes straight through.
    host->openComposerOverlay(std::nullopt, std::nullopt, generation.current());
    EXPECT_EQ(fake(home)->composerOverlays.size(), 2u);
}

// Covers two ways to refuse a request on arrival. The first carries generation 0 while the current
// one is 1; the second has no stale generation but comes while signed out with a tab still active.
TEST_F(TabSet, StaleOrMisplacedComposerRequestsAreDropped)
{
    generation.bump();
    host->openComposerOverlay(std::nullopt, QString("x"), 0);
    EXPECT_FALSE(host->pendingComposerRequest().has_value());
    EXPECT_TRUE(log.contains("openComposerOverlay dropped — session changed"));

    // Signed out with a tab still active: not kept.
    auto home = open("/");
    signedIn = false;
    // Both refusals log the same line, so without this the last check would pass on the first
    // one's entry.
    log.clear();
    host->openComposerOverlay(std::nullopt, QString("x"));
    EXPECT_FALSE(host->pendingComposerRequest().has_value());
    EXPECT_TRUE(fake(home)->composerOverlays.empty());
    EXPECT_TRUE(log.contains("openComposerOverlay dropped — session changed"));
}

// The stored request keeps the generation it was made under. It is compared at replay, not just on
// arrival, and a mismatch also empties the slot.
TEST_F(TabSet, ReplayedComposerRequestOfAnOldSessionIsDropped)
{
    host->openComposerOverlay(std::nullopt, QString("x"));
    generation.bump();
    auto home = open("/");
    host->replayPendingComposerIfAny();
    EXPECT_TRUE(fake(home)->composerOverlays.empty());
    EXPECT_FALSE(host->pendingComposerRequest().has_value());
    EXPECT_TRUE(log.contains("Deferred composer overlay dropped — session changed"));
}

// Readiness is tied to the generation it was recorded for and also needs the signed-in phase.
// Recording for generation 0 is refused because the bump has made 1 current.
TEST_F(TabSet, ReadinessFollowsGenerationAndPhase)
{
    generation.bump();
    EXPECT_FALSE(host->recordAuthenticatedSession(0));
    open("/");
    EXPECT_FALSE(host->canReuseAuthenticatedTabs());
    EXPECT_TRUE(host->recordAuthenticatedSession(1));
    EXPECT_TRUE(host->canReuseAuthenticatedTabs());
    host->recordDesktopPresentation(1);
    EXPECT_TRUE(host->hasPresentedDesktopWorkspace());
    signedIn = false;
    EXPECT_FALSE(host->canReuseAuthenticatedTabs());
    EXPECT_FALSE(host->hasPresentedDesktopWorkspace());
    // Signing in again first makes sure that the next two checks fail on the generation alone.
    signedIn = true;
    generation.bump();
    EXPECT_FALSE(host->canReuseAuthenticatedTabs());
    EXPECT_FALSE(host->hasPresentedDesktopWorkspace());
}

TEST_F(TabSet, ForwardsToTheActiveTabOnly)
{
    // These calls come before there is any tab. The counts of 1 further down show that they were
    // discarded and not saved for the first tab that opens.
    host->goBack();
    host->reload();
    host->openCreateTeam();
    auto home = open("/");
    auto other = open("/messages");
    host->goBack();
    host->goForward();
    host->reload();
    host->openCommandPalette(QString("q"));
    host->openCreateTeam();
    host->setUiPref("sidebar", true);
    auto *active = fake(other);
    EXPECT_EQ(active->backs, 1);
    EXPECT_EQ(active->forwards, 1);
    EXPECT_EQ(active->reloads, std::vector<QString>{"manual"});
    EXPECT_EQ(active->commandPalettes.size(), 1u);
    EXPECT_EQ(active->createTeams, 1);
    EXPECT_EQ(active->uiPrefs.size(), 1u);
    EXPECT_EQ(fake(home)->backs + fake(home)->createTeams + int(fake(home)->reloads.size()), 0);
}

using Visibility = HostFixture;

// The argument means "hidden": true builds the script for a tab in the background, false the one
// for the tab on show.
const QString hiddenScript = DocumentVisibilityPush::script(true);
const QString shownScript = DocumentVisibilityPush::script(false);

// Opening messages puts home in the background, so home has received "shown" then "hidden" and
// messages just "shown". Further syncs with the same values push nothing, since each tab compares
// with what it was last sent.
TEST_F(Visibility, PushesOnlyChanges)
{
    auto home = open("/");
    auto messages = open("/messages");
    EXPECT_EQ(fake(home)->pushedScripts, (std::vector<QString>{shownScript, hiddenScript}));
    EXPECT_EQ(fake(messages)->pushedScripts, std::vector<QString>{shownScript});
    host->syncDocumentVisibility();
    host->syncDocumentVisibility();
    EXPECT_EQ(fake(home)->pushedScripts.size(), 2u);
    EXPECT_EQ(fake(messages)->pushedScripts.size(), 1u);
    // A new document in a tab gets its value again.
    fake(home)->commitDocument();
    host->syncDocumentVisibility();
    EXPECT_EQ(fake(home)->pushedScripts, (std::vector<QString>{shownScript, hiddenScript, hiddenScript}));
    EXPECT_EQ(fake(messages)->pushedScripts.size(), 1u);
}

// An inactive application hides the active tab too. Home was hidden already, so its two pushes
// remain two in both directions.
TEST_F(Visibility, InactiveApplicationHidesEverything)
{
    auto home = open("/");
    auto messages = open("/messages");
    host->applicationActivityChanged(false);
    EXPECT_TRUE(host->appIsActive()); // on a later turn
    runLater();
    EXPECT_FALSE(host->appIsActive());
    EXPECT_EQ(fake(messages)->pushedScripts.back(), hiddenScript);
    EXPECT_EQ(fake(home)->pushedScripts.size(), 2u);
    host->applicationActivityChanged(true);
    runLater();
    EXPECT_EQ(fake(messages)->pushedScripts.back(), shownScript);
    EXPECT_EQ(fake(home)->pushedScripts.size(), 2u);
}

// A window counts when its identifier is "main" or starts with "main-". "mainly" is there to show
// that a bare "main" prefix does not qualify.
TEST_F(Visibility, OnlyMainWindowsCount)
{
    auto home = open("/");
    // Changed without telling the host: the new value is picked up when a main window reports, so
    // home stays shown until "main-2" does.
    windowVisible = false;
    const int before = host->containerAttachGeneration();
    host->windowOcclusionChanged("settings");
    host->windowOcclusionChanged("mainly");
    runLater();
    EXPECT_EQ(host->containerAttachGeneration(), before);
    EXPECT_EQ(fake(home)->pushedScripts.back(), shownScript);
    host->windowOcclusionChanged("main-2");
    runLater();
    EXPECT_EQ(host->containerAttachGeneration(), before + 1);
    EXPECT_EQ(fake(home)->pushedScripts.back(), hiddenScript);
    EXPECT_TRUE(Host::isMainWindowIdentifier("main"));
}

using Staleness = HostFixture;

// An inactive tab is stale past 24 hours and the active one past 72. Both limits are exclusive:
// the tab loaded exactly 86400 s ago is left alone.
TEST_F(Staleness, ThresholdsDependOnBeingActive)
{
    const WallTime now = scheduler.wallNow();
    auto old = open("/messages");
    auto active = open("/");
    auto threshold = open("/content/x");
    auto conversation = open("/assistant/c1");
    // The opens above moved activity to the conversation; home has to be active again for its 30
    // hours to be judged by the longer limit.
    host->activate("home", "/");
    fake(active)->loadedAt = now - 30h;
    fake(old)->loadedAt = now - 25h - 59min;
    fake(threshold)->loadedAt = now - 86400s;
    fake(conversation)->loadedAt = now - 73h;
    host->reloadStaleTabs(now);
    EXPECT_TRUE(fake(active)->reloads.empty());
    EXPECT_TRUE(fake(threshold)->reloads.empty());
    EXPECT_EQ(fake(old)->reloads, std::vector<QString>{"manual"});
    EXPECT_EQ(fake(conversation)->reloads, std::vector<QString>{"manual"});
    ASSERT_EQ(tracked.size(), 2u);
    EXPECT_EQ(tracked[0].first, "webview_stale_reload");
    // Hours are cut, not rounded, so 25 h 59 min is reported as 25. For a conversation the kind is
    // plain "thread", without its id.
    EXPECT_EQ(tracked[0].second, (Metadata{{"tabKind", "tab-messages"}, {"ageHours", "25"}, {"active", "false"}}));
    EXPECT_EQ(tracked[1].second, (Metadata{{"tabKind", "thread"}, {"ageHours", "73"}, {"active", "false"}}));

    fake(active)->loadedAt = now - 72h - 1s;
    tracked.clear();
    host->reloadStaleTabs(now);
    EXPECT_EQ(fake(active)->reloads, std::vector<QString>{"manual"});
    // The fakes' load times do not change on reload, so messages and the conversation are stale
    // again. Events follow creation order, which puts home at index 1 between them.
    ASSERT_EQ(tracked.size(), 3u);
    EXPECT_EQ(tracked[1].second, (Metadata{{"tabKind", "home"}, {"ageHours", "72"}, {"active", "true"}}));
}

// A busy recorder blocks both the reload and its event, even at 100 hours. In the desktop shell a
// stale tab gets an optional reload request with the reason "bundle_age" instead of a direct
// reload, and the event name says it was queued.
TEST_F(Staleness, RecordingHoldsReloadsAndDesktopShellQueuesThem)
{
    const WallTime now = scheduler.wallNow();
    auto home = open("/");
    fake(home)->loadedAt = now - 100h;
    recorderBusy = true;
    host->reloadStaleTabs(now);
    EXPECT_TRUE(fake(home)->reloads.empty());
    EXPECT_TRUE(tracked.empty());

    recorderBusy = false;
    // A fresh host, so that the stale home tab from the first half cannot add to the counts.
    host = makeHost();
    messaging = true;
    auto desktop = open("/messages");
    fake(desktop)->loadedAt = now - 100h;
    host->reloadStaleTabs(now);
    EXPECT_TRUE(fake(desktop)->reloads.empty());
    EXPECT_EQ(fake(desktop)->optionalReloads, std::vector<QString>{"bundle_age"});
    EXPECT_EQ(fake(desktop)->optionalReloadDocuments.front(), std::nullopt);
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0].first, "webview_stale_reload_queued");
    EXPECT_EQ(tracked[0].second.value("tabKind"), "desktop");
}

using InterfaceChange = HostFixture;

// The reset drops the tabs and raises the generation, but leaves the active conversation as a
// pending activation with "isWebView" removed. Unlike tear-down it keeps the deferral window open.
TEST_F(InterfaceChange, RemembersTheConversationAndRestampsTheComposerRequest)
{
    auto home = open("/");
    auto conversation = open("/assistant/j57x?isWebView=true");
    host->recordAuthenticatedSession(generation.current());
    host->resetForInterfaceChange();
    EXPECT_EQ(fake(home)->preparedForRemoval, 1);
    EXPECT_EQ(fake(conversation)->preparedForRemoval, 1);
    EXPECT_TRUE(host->tabs().empty());
    EXPECT_EQ(host->activeTabId(), std::nullopt);
    EXPECT_EQ(generation.current(), 1u);
    EXPECT_EQ(reloadCoordinatorResets, 1);
    EXPECT_EQ(panelTearDowns, 1);
    EXPECT_EQ(host->pendingActivation(), (Host::PendingActivation{"thread-j57x", "/assistant/j57x"}));
    EXPECT_FALSE(host->canReuseAuthenticatedTabs());
    EXPECT_EQ(host->sessionReadiness(), WebViewSessionReadiness{});
    EXPECT_FALSE(host->deferralWindowClosed());
}

// The request was stored under generation 0 and the reset moves on to 1. It has to be stamped
// anew, or the next replay would take it for one of an old session.
TEST_F(InterfaceChange, ComposerRequestSurvivesOnlyFromTheCurrentGeneration)
{
    host->openComposerOverlay(QString("v"), std::nullopt);
    host->resetForInterfaceChange();
    ASSERT_TRUE(host->pendingComposerRequest().has_value());
    EXPECT_EQ(host->pendingComposerRequest()->sessionGeneration, generation.current());
    EXPECT_EQ(host->pendingComposerRequest()->view, QString("v"));
    EXPECT_EQ(host->pendingActivation(), std::nullopt);

    // From a pending activation with only "isWebView" in its query: nothing.
    signedIn = false;
    // Signed out, this lands in the pending slot. The reset then works from that path, finds
    // nothing worth keeping and clears the slot, while the composer request passes through a
    // second reset.
    open("/messages?isWebView=true");
    signedIn = true;
    host->resetForInterfaceChange();
    EXPECT_EQ(host->pendingActivation(), std::nullopt);
    EXPECT_TRUE(host->pendingComposerRequest().has_value());
}

TEST_F(InterfaceChange, OldComposerRequestIsDropped)
{
    signedIn = false;
    host->openComposerOverlay(QString("v"), std::nullopt);
    ASSERT_TRUE(host->pendingComposerRequest().has_value());
    // The request now belongs to an earlier generation than the one the reset starts from, so it
    // is dropped and not restamped.
    generation.bump();
    signedIn = true;
    host->resetForInterfaceChange();
    EXPECT_FALSE(host->pendingComposerRequest().has_value());
}

using HostTearDown = HostFixture;

// Turns the end of the tear-down into a flag that plain test code can read. Host and flag are held
// by reference and must outlive the coroutine.
QCoro::Task<void> runTearDown(WebViewTabHost &host, bool &done)
{
    auto task = host.tearDown();
    co_await task;
    done = true;
}

TEST_F(HostTearDown, DropsEverythingAndClosesTheDeferralWindow)
{
    auto home = open("/");
    // Commands waiting inside a tab also count for the host, so hasPendingDesktopCommands() is
    // true with no composer request stored.
    fake(home)->pendingCommands = true;
    host->recordAuthenticatedSession(0);
    EXPECT_TRUE(host->hasPendingDesktopCommands());
    bool done = false;
    auto task = runTearDown(*host, done);
    runLater();
    EXPECT_TRUE(done);
    EXPECT_EQ(fake(home)->preparedForRemoval, 1);
    EXPECT_TRUE(host->tabs().empty());
    EXPECT_EQ(generation.current(), 1u);
    EXPECT_EQ(reloadCoordinatorResets, 1);
    EXPECT_TRUE(log.contains("tearDown complete — tabs dropped, website data cleared"));
    EXPECT_FALSE(host->canReuseAuthenticatedTabs());
    EXPECT_FALSE(host->hasPendingDesktopCommands());
    // A signed-out activation would normally be stored; after tear-down it must leave no trace for
    // the next account.
    signedIn = false;
    EXPECT_EQ(open("/"), nullptr);
    EXPECT_EQ(host->pendingActivation(), std::nullopt);
}

TEST_F(TabSet, ThemeGoesToEveryTabAndToThePanelInTheDesktopShell)
{
    auto home = open("/");
    auto other = open("/messages");
    host->applyTheme("dark");
    EXPECT_EQ(fake(home)->themes, std::vector<QString>{"dark"});
    EXPECT_EQ(fake(other)->themes, std::vector<QString>{"dark"});
    EXPECT_TRUE(panelThemes.isEmpty());
    // The shell is looked up when the theme is applied, so the panel gets "light" but not the
    // earlier "dark".
    messaging = true;
    host->applyTheme("light");
    EXPECT_EQ(panelThemes, QStringList{"light"});
}

} // namespace
} // namespace zelm::tabhost::test

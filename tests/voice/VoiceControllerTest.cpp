/*
 * Drives the voice call controller through whole calls in a fake world and checks what it asks of
 * the page, the compact control, the tabs and the sheets. A test plays the main window through
 * show() and handleMainMessage(), and the call page through documentEvents(). A call first needs
 * show() and then the page's ready message; only after that does the start event go out. Events
 * are read back from the scripts recorded in the world, and deadlines are reached by advancing its
 * scheduler.
 */
#include "FakeVoiceWorld.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace zelm;
using namespace zelm::voice;
using namespace zelm::voice::testing;
using namespace std::chrono_literals;

// The members are built in this order: the world, then its first and active tab, then the
// controller, whose callbacks point into the world. Destruction runs the other way, so the
// controller never outlives what it calls.
class VoiceController : public ::testing::Test {
protected:
    FakeVoiceWorld world;
    FakeTab &tab = world.addTab();
    DesktopVoicePanel panel{world.environment()};

    // Reads the id without a check, so it may only be used while a call exists. Once a call has
    // ended, a message about it needs an id saved beforehand.
    QString call() const { return callIdText(*panel.callID()); }
    // Speaks as the main frame. Tests for sub-frames call pageMessage() themselves.
    void pageSays(const webview::BridgeBody &message, QUrl url = voiceUrl)
    {
        panel.documentEvents().pageMessage(url, true, message);
    }
    void ready() { pageSays(body({{"action", "desktopVoiceReady"}})); }
    // Opens with autoStart, so no consent is asked for and the ready message starts the call at
    // once.
    void openAndRun(const QString &origin = QStringLiteral("dialog"))
    {
        panel.show(requestText(true), origin);
        ready();
    }
    // Reports for the current call only. The extra fields follow the last one directly and need a
    // leading comma.
    void state(bool live, bool muted, const QString &extra = {})
    {
        pageSays(body({{"action", "desktopVoiceState"},
                       {"state", QStringLiteral(R"({"callId":"%1","live":%2,"muted":%3%4})")
                                     .arg(call(), live ? "true" : "false", muted ? "true" : "false", extra)}}));
    }
};

// The lifecycle, one row per transition, in virtual time.
TEST_F(VoiceController, CallLifecycleTable)
{
    // no call -> loading: "connecting" published, the page loaded through the hand-over.
    panel.show(requestText(true), std::nullopt);
    // An assertion that stops the test, since the steps below read the call's id.
    ASSERT_TRUE(panel.hasSession());
    // No origin was passed, so this is the controller's default.
    EXPECT_EQ(panel.origin(), QStringLiteral("dialog"));
    EXPECT_EQ(panel.connectionState(), QStringLiteral("connecting"));
    ASSERT_EQ(world.document.loads.size(), 1u);
    EXPECT_EQ(world.document.loads[0], voiceUrl);
    EXPECT_FALSE(panel.ready());
    // The page has not yet said that it is ready, and an event dispatched now could be missed by
    // it.
    EXPECT_TRUE(world.document.events(QStringLiteral("zelm:desktop-voice-start")).isEmpty());

    // loading -> running: ready starts the call with callId and origin, holds the activity.
    ready();
    const auto starts = world.document.events(QStringLiteral("zelm:desktop-voice-start"));
    ASSERT_EQ(starts.size(), 1);
    EXPECT_EQ(starts[0].value("callId").toString(), call());
    EXPECT_EQ(starts[0].value("origin").toString(), QStringLiteral("dialog"));
    EXPECT_EQ(world.activity, true);
    EXPECT_TRUE(world.document.revealed);

    // running -> ending: "end" command, window of 6 s.
    panel.endCall();
    EXPECT_TRUE(panel.ending());
    EXPECT_EQ(panel.menuStatus(), QStringLiteral("Ending…"));
    const auto commands = world.document.events(QStringLiteral("zelm:desktop-voice-command"));
    ASSERT_EQ(commands.size(), 1);
    EXPECT_EQ(commands[0].value("command").toString(), QStringLiteral("end"));
    panel.endCall(); // the second sees ending
    EXPECT_EQ(world.document.events(QStringLiteral("zelm:desktop-voice-command")).size(), 1);

    // ending -> finished: the page's ended message; document kept, ready kept.
    pageSays(body({{"action", "desktopVoiceEnded"}, {"callId", call()}}));
    // Ending the call removes the session but not the page, which is what makes the quick second
    // call below possible.
    EXPECT_FALSE(panel.hasSession());
    EXPECT_TRUE(panel.documentExists());
    EXPECT_TRUE(panel.ready());
    EXPECT_EQ(world.activity, false);
    EXPECT_EQ(panel.connectionState(), QStringLiteral("ended"));

    // finished, a new call within 6 s reuses the document and starts at once.
    world.scheduler.advance(5s);
    EXPECT_EQ(world.document.keepRunning, true);
    panel.show(requestText(true), std::nullopt);
    EXPECT_EQ(world.document.loads.size(), 1u);
    // The log covers both calls: two starts but one load show that the page was used again.
    EXPECT_EQ(world.document.events(QStringLiteral("zelm:desktop-voice-start")).size(), 2);

    // finished, 6 s without a call: the document may be frozen.
    pageSays(body({{"action", "desktopVoiceEnded"}, {"callId", call()}}));
    // The first call ended at 0 s and the second at 5 s, so this looks at 10.9 s. The wait begun
    // by the first call would have run out at 6 s, so starting the second call must have cancelled
    // it. The next step crosses 11 s, six after the second end.
    world.scheduler.advance(5900ms);
    EXPECT_EQ(world.document.keepRunning, true);
    world.scheduler.advance(200ms);
    EXPECT_EQ(world.document.keepRunning, false);
    EXPECT_TRUE(panel.documentExists());
}

// If the page never confirms the end, the controller gives up after exactly 6000 ms and destroys
// the page. This differs from a confirmed end, after which the page is kept and merely no longer
// held awake.
TEST_F(VoiceController, EndingWithASilentPageTearsDownAfterSixSeconds)
{
    openAndRun();
    panel.endCall();
    world.scheduler.advance(5999ms);
    EXPECT_TRUE(panel.documentExists());
    world.scheduler.advance(1ms);
    EXPECT_FALSE(panel.documentExists());
    EXPECT_FALSE(panel.hasSession());
    EXPECT_FALSE(world.document.alive);
}

// A page that is not ready could not act on an end command, so there is no confirmation to wait
// for and everything goes at once.
TEST_F(VoiceController, EndBeforeReadyTearsDownAtOnce)
{
    panel.show(requestText(true), std::nullopt);
    panel.endCall();
    EXPECT_FALSE(panel.documentExists());
    EXPECT_FALSE(panel.hasSession());
}

// Without autoStart the start needs two things, the ready page and the user's consent. Here the
// page is ready first, and only the answer to the sheet sends the start event.
TEST_F(VoiceController, InvitationWaitsForConsent)
{
    panel.show(requestText(false, R"(,"topic":"Plan the week")"), std::nullopt);
    ASSERT_EQ(world.sheets.size(), 1u);
    EXPECT_EQ(world.sheets[0].sheet.message, QStringLiteral("Ready to talk?"));
    EXPECT_EQ(world.sheets[0].sheet.informativeText, QStringLiteral("Plan the week"));
    // A session waiting for consent does not yet count as connecting to the outside.
    EXPECT_EQ(panel.connectionState(), QStringLiteral("ended"));
    ready();
    EXPECT_TRUE(world.document.events(QStringLiteral("zelm:desktop-voice-start")).isEmpty());
    EXPECT_FALSE(world.compact.exists); // waiting for consent shows no compact control
    world.sheets[0].done(0);
    EXPECT_EQ(panel.connectionState(), QStringLiteral("connecting"));
    EXPECT_EQ(world.document.events(QStringLiteral("zelm:desktop-voice-start")).size(), 1);
    EXPECT_TRUE(world.compact.visible);
}

TEST_F(VoiceController, InvitationCancelEndsTheCall)
{
    panel.show(requestText(false), std::nullopt);
    ASSERT_EQ(world.sheets.size(), 1u);
    // The request carries no topic, so the sheet falls back to its general text.
    EXPECT_EQ(world.sheets[0].sheet.informativeText, QStringLiteral("Start a live conversation with your Nimbet."));
    world.sheets[0].done(1);
    EXPECT_FALSE(panel.hasSession());
}

// A busy microphone prevents a call from being created at all. The controller then watches the
// recording and publishes whether it still stands in the way.
TEST_F(VoiceController, BusyMicrophoneRefusesAndWatchesTheRecording)
{
    world.microphoneBusy = true;
    world.recording = true;
    panel.show(requestText(true), std::nullopt);
    EXPECT_FALSE(panel.hasSession());
    EXPECT_EQ(world.alerts, QStringList{QStringLiteral("Finish recording before starting Diri Rezo")});
    EXPECT_TRUE(panel.stateJSON()->contains(QStringLiteral("\"recordingBlocked\":true")));
    // With an invitation no alert, but the watch still publishes.
    panel.show(requestText(true, R"(,"invitationId":"inv-1")"), std::nullopt);
    EXPECT_EQ(world.alerts.size(), 1);
    // The controller learns of these changes only through recordingStateDidChange(); setting the
    // fields alone publishes nothing.
    world.recording = false;
    world.microphoneBusy = false;
    panel.recordingStateDidChange();
    EXPECT_TRUE(panel.stateJSON()->contains(QStringLiteral("\"recordingBlocked\":false")));
    // A new web session ends the watch.
    world.recording = true;
    ++world.generation;
    panel.recordingStateDidChange();
    EXPECT_TRUE(panel.stateJSON()->contains(QStringLiteral("\"recordingBlocked\":false")));
}

// Two separate conditions, each tried through another entry: the interface is wrong for show(),
// then the user is signed out for a message from the main window. Signed out, no state is
// published either.
TEST_F(VoiceController, RequestsOutsideTheDesktopInterfaceOrSignedOutAreIgnored)
{
    world.messaging = false;
    panel.show(requestText(true), std::nullopt);
    EXPECT_FALSE(panel.hasSession());
    world.messaging = true;
    world.signedIn = false;
    panel.handleMainMessage(body({{"action", "desktopVoiceOpen"}, {"request", requestText(true)}}));
    EXPECT_FALSE(panel.hasSession());
    EXPECT_FALSE(panel.stateJSON());
}

TEST_F(VoiceController, NewWebSessionTearsTheOldDocumentDown)
{
    openAndRun();
    // The call ends but its page stays, so without the new session the next call would use it
    // again, as in the lifecycle test.
    pageSays(body({{"action", "desktopVoiceEnded"}, {"callId", call()}}));
    ++world.generation;
    panel.show(requestText(true), std::nullopt);
    // The second load shows that a new page was made. It has not reported in yet, so the ready
    // flag of the old page must not carry over.
    EXPECT_EQ(world.document.loads.size(), 2u);
    EXPECT_FALSE(panel.ready());
}

TEST_F(VoiceController, SecondOpenRevealsTheRunningCall)
{
    openAndRun();
    const QString first = call();
    // Opening may itself have shown the main window, so only the increase counts.
    const int shown = world.mainWindowShown;
    // The request text cannot be parsed on purpose: while a call runs, it is shown again without
    // the request being needed, and a bad one must not disturb it.
    panel.handleMainMessage(body({{"action", "desktopVoiceOpen"}, {"request", "not even json"}}));
    EXPECT_EQ(call(), first);
    EXPECT_EQ(world.mainWindowShown, shown + 1);
}

// The path is taken from the active tab when the call opens. Only the path and query are handed
// on, without the origin, so /chat/42?x=1 is what the tab is asked to open.
TEST_F(VoiceController, ComposerCallReturnsToItsInternalPath)
{
    tab.url = QUrl(QStringLiteral("https://app.zelm.test/chat/42?x=1"));
    panel.show(requestText(true), QStringLiteral("composer"));
    panel.revealCall();
    ASSERT_EQ(world.activatedTabs.size(), 1u);
    EXPECT_EQ(world.activatedTabs[0], std::make_pair(QStringLiteral("home"), QStringLiteral("/chat/42?x=1")));
}

TEST_F(VoiceController, LoadFailureShowsTheSheetAndTryAgainReloads)
{
    // The hand-over returns no address, so the attempt fails before any page is loaded.
    world.handoffFails = true;
    panel.show(requestText(true), std::nullopt);
    EXPECT_TRUE(panel.documentFailed());
    ASSERT_EQ(world.sheets.size(), 1u);
    EXPECT_EQ(world.sheets[0].sheet.message, QStringLiteral("Diri Rezo couldn’t connect"));
    EXPECT_TRUE(world.compact.snapshot.failed);
    EXPECT_TRUE(world.compact.snapshot.canRetry);
    world.handoffFails = false;
    world.sheets[0].done(0);
    EXPECT_FALSE(panel.documentFailed());
    // One load and not two, since the failed attempt never got as far as loading.
    EXPECT_EQ(world.document.loads.size(), 1u);
}

// An address from the hand-over is loaded only if it belongs to the app's own origin. Later
// navigations are held to the call page's path too, and once the page is ready even its own
// address is refused, because loading it again would cut off the call.
TEST_F(VoiceController, ForeignHandOffResultIsDroppedAndNavigationAwayIsRefused)
{
    world.handoffUrl = QUrl(QStringLiteral("https://evil.test/desktop-voice"));
    panel.show(requestText(true), std::nullopt);
    EXPECT_TRUE(world.document.loads.empty());
    auto &events = panel.documentEvents();
    EXPECT_TRUE(events.decideNavigation(voiceUrl, true));
    EXPECT_FALSE(events.decideNavigation(QUrl(QStringLiteral("https://app.zelm.test/other")), true));
    EXPECT_TRUE(panel.documentFailed()); // before ready this is a load failure
    ready();
    EXPECT_FALSE(events.decideNavigation(voiceUrl, true)); // no reload of a running call
}

// Reloading by itself would start the page without the running call's state. The failure is shown
// instead, and the session and its document stay in place for the user to decide.
TEST_F(VoiceController, PageProcessEndDuringACallFailsWithoutReloading)
{
    openAndRun();
    panel.documentEvents().processEnded();
    EXPECT_TRUE(panel.documentFailed());
    EXPECT_FALSE(panel.ready());
    EXPECT_EQ(world.document.loads.size(), 1u);
    EXPECT_TRUE(panel.documentExists());
}

TEST_F(VoiceController, StateFeedLevelRelay)
{
    openAndRun(QStringLiteral("composer"));
    state(true, false);
    EXPECT_EQ(panel.connectionState(), QStringLiteral("listening"));
    auto states = tab.events(QStringLiteral("zelm:desktop-voice-state"));
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(states.last().value("callId").toString(), call());
    EXPECT_EQ(states.last().value("live").toBool(), true);
    // Fixes the number of fields the tabs receive, so a field added to the state event has to be
    // counted here.
    EXPECT_EQ(states.last().keys().size(), 8);
    EXPECT_EQ(world.searchPanelStates.last(), *panel.stateJSON());

    // "live": 1 is no boolean; another call's state is dropped.
    pageSays(body({{"action", "desktopVoiceState"},
                   {"state", QStringLiteral(R"({"callId":"%1","live":1,"muted":false})").arg(call())}}));
    pageSays(body({{"action", "desktopVoiceState"},
                   {"state", QStringLiteral(R"({"callId":"%1","live":false,"muted":true})")
                                 .arg(callIdText(QUuid::createUuid()))}}));
    // Had either message been taken, one of these would have changed: the second one carries live
    // false and muted true under another call's id.
    EXPECT_TRUE(panel.live());
    EXPECT_FALSE(panel.muted());

    const QString feed =
        QStringLiteral(R"({"callId":"%1","status":"Listening","transcript":[{"id":"a","role":"user","text":"hi"}],)"
                       R"("error":null,"voice":"nova","voiceSaveError":false,"voiceLocked":false,"canRetry":false})")
            .arg(call());
    pageSays(body({{"action", "desktopVoiceFeed"}, {"feed", feed}}));
    ASSERT_TRUE(panel.feedJSON());
    EXPECT_EQ(tab.events(QStringLiteral("zelm:desktop-voice-feed")).size(), 1);

    // Levels go to the compact control; the tab gets them only as a card destination.
    world.appActive = false;
    panel.windowsDidChange(false);
    pageSays(body({{"action", "desktopVoiceLevel"}, {"callId", call()}, {"level", "0.5"}}));
    EXPECT_EQ(world.compact.level, 0.5);
    EXPECT_TRUE(tab.events(QStringLiteral("zelm:desktop-voice-level")).isEmpty());
    // Levels arrive as text and must be a whole number text within 0 to 1. These fail for being
    // above, below, empty, not numeric, or followed by a stray character, and the last good value
    // stays.
    for (const char *bad : {"1.01", "-0.1", "", "abc", "0.5x"})
        pageSays(body({{"action", "desktopVoiceLevel"}, {"callId", call()}, {"level", bad}}));
    EXPECT_EQ(world.compact.level, 0.5);

    // Messages from another path or a sub-frame are dropped.
    panel.documentEvents().pageMessage(voiceUrl, false, body({{"action", "desktopVoiceEnded"}}));
    pageSays(body({{"action", "desktopVoiceEnded"}, {"callId", call()}}),
             QUrl(QStringLiteral("https://app.zelm.test/other")));
    EXPECT_TRUE(panel.hasSession());
}

// The context ends up inside a script run in the call page, so it is parsed and written out again
// rather than pasted in as it came.
TEST_F(VoiceController, ContextIsReserialisedNotSpliced)
{
    openAndRun();
    // A context that would break out of a script if spliced as text.
    const QString hostile = QStringLiteral(R"({"a":"</script>'}));alert(1)//", "b" : [1, 2]})");
    panel.handleMainMessage(body({{"action", "desktopVoiceContext"}, {"source", hostile}}));
    ASSERT_TRUE(panel.contextJSON());
    EXPECT_EQ(*panel.contextJSON(), encode(*jsonObject(hostile, 1024)));
    const QString script = world.document.scripts.last();
    EXPECT_TRUE(script.contains(*panel.contextJSON()));
    EXPECT_FALSE(script.contains(hostile));
    // Not an object: dropped.
    panel.handleMainMessage(body({{"action", "desktopVoiceContext"}, {"source", "[1,2]"}}));
    EXPECT_EQ(*panel.contextJSON(), encode(*jsonObject(hostile, 1024)));
}

// The menu sends its mute command although the page has not reported the call as live, unlike the
// compact control below. Muting and choosing a voice both travel as the same command event.
TEST_F(VoiceController, MenuActionsAndCommands)
{
    openAndRun();
    EXPECT_EQ(panel.menuCallID(), panel.callID());
    panel.toggleMuteFromMenu();
    panel.handleMainMessage(body({{"action", "desktopVoiceVoice"}, {"callId", call()}, {"voice", "Nova"}}));
    const auto commands = world.document.events(QStringLiteral("zelm:desktop-voice-command"));
    ASSERT_EQ(commands.size(), 2);
    EXPECT_EQ(commands[0].value("command").toString(), QStringLiteral("mute"));
    EXPECT_EQ(commands[1].value("voice").toString(), QStringLiteral("Nova"));
    // The call still exists, but it belongs to the earlier web session, so the menu no longer
    // offers it.
    ++world.generation;
    EXPECT_EQ(panel.menuCallID(), std::nullopt);
}

// An action carries the id of the call the control was showing, and the controller compares it
// with the current one, so a late click cannot act on a different call.
TEST_F(VoiceController, CompactActionsFollowTheCurrentCall)
{
    openAndRun();
    ASSERT_TRUE(world.compact.visible);
    const QUuid first = *panel.callID();
    // Mute only while live.
    world.compact.action(first, CompactVoiceAction::toggleMute);
    EXPECT_TRUE(world.document.events(QStringLiteral("zelm:desktop-voice-command")).isEmpty());
    state(true, false);
    world.compact.action(first, CompactVoiceAction::toggleMute);
    EXPECT_EQ(world.document.events(QStringLiteral("zelm:desktop-voice-command")).size(), 1);
    // An action for another call does nothing.
    world.compact.action(QUuid::createUuid(), CompactVoiceAction::end);
    EXPECT_FALSE(panel.ending());
    world.compact.action(first, CompactVoiceAction::end);
    EXPECT_TRUE(panel.ending());
    EXPECT_FALSE(world.compact.visible); // hidden while ending
}

TEST_F(VoiceController, ThemeAppliesOnlyKnownValues)
{
    openAndRun();
    const auto before = world.document.scripts.size();
    // An unknown name is ignored completely: no script is run, and the appearance is left as it
    // was.
    panel.applyTheme(QStringLiteral("sepia"));
    EXPECT_EQ(world.document.scripts.size(), before);
    panel.applyTheme(QStringLiteral("dark"));
    EXPECT_TRUE(world.document.scripts.last().contains(QStringLiteral("toggle('dark', true)")));
    EXPECT_EQ(panel.darkAppearance(), true);
    panel.applyTheme(QStringLiteral("system"));
    // Following the system is expressed as no value, which is distinct from an explicit light or
    // dark.
    EXPECT_EQ(panel.darkAppearance(), std::nullopt);
}

// The seed is what the page gets at creation, before any event can reach it. No theme has been
// applied yet, so it names the system's.
TEST_F(VoiceController, SeedCarriesOriginTokenAndTheme)
{
    panel.show(requestText(true), std::nullopt);
    ASSERT_TRUE(world.document.seed);
    EXPECT_EQ(world.document.seed->origin, QStringLiteral("https://app.zelm.test"));
    EXPECT_EQ(world.document.seed->token, QStringLiteral("root-token"));
    EXPECT_EQ(world.document.seed->theme, QStringLiteral("system"));
}

// Where the call shows, one row per situation.
TEST_F(VoiceController, PresentationTable)
{
    struct Row {
        const char *name;
        bool hasSession, ending, appActive;
        std::optional<QString> origin;
        bool focus;
        CompactVoicePresentation expected;
    };
    const auto compact = CompactVoicePresentation::compact;
    const auto hidden = CompactVoicePresentation::hidden;
    const Row rows[] = {
        {"no call", false, false, true, QStringLiteral("dialog"), false, hidden},
        {"ending", true, true, false, QStringLiteral("dialog"), false, hidden},
        {"dialog while active", true, false, true, QStringLiteral("dialog"), false, compact},
        {"rail while active", true, false, true, QStringLiteral("coordinator-rail"), false, compact},
        {"no origin", true, false, true, std::nullopt, false, compact},
        {"composer while active", true, false, true, QStringLiteral("composer"), false, hidden},
        {"composer in background", true, false, false, QStringLiteral("composer"), false, compact},
        {"composer with compact focus", true, false, true, QStringLiteral("composer"), true, compact},
    };
    // Only a composer call depends on the application being active, because it can be seen in the
    // main window. It is hidden there unless the compact control holds the keyboard focus. No call
    // or an ending one hides the control in each case listed.
    for (const Row &row : rows)
        EXPECT_EQ(compactPresentation(row.hasSession, row.ending, row.appActive, row.origin, row.focus), row.expected)
            << row.name;
}

// The card lease: each report against the tab's stored presence.
TEST_F(VoiceController, CardLeaseTable)
{
    openAndRun(QStringLiteral("composer"));
    const QUuid callId = *panel.callID();
    const QUuid document = QUuid::createUuid();
    const QUuid leaseA = QUuid::createUuid();
    const QUuid leaseB = QUuid::createUuid();
    // The two presences share call and document and differ in the lease alone, so the table can
    // show that an old card's farewell does not remove its successor. The generation 1 is the one
    // a new FakeTab has.
    const CardPresence a{callId, document, leaseA, 1};
    const CardPresence b{callId, document, leaseB, 1};

    struct Row {
        const char *name;
        CardPresence report;
        bool present;
        std::optional<CardPresence> stored;
    };
    const Row rows[] = {
        {"A present", a, true, a},
        {"B present replaces A", b, true, b},
        {"stale absent from A leaves B", a, false, b},
        {"absent from B, other document", CardPresence{callId, QUuid::createUuid(), leaseB, 1}, false, b},
        {"absent from B, other generation", CardPresence{callId, document, leaseB, 2}, false, b},
        {"absent from B, other call", CardPresence{QUuid::createUuid(), document, leaseB, 1}, false, b},
        {"absent from B clears", b, false, std::nullopt},
        {"present from an old generation is ignored", CardPresence{callId, document, leaseA, 0}, true, std::nullopt},
    };
    // The rows build on each other: each report meets the presence left by the row before, so
    // their order must not change. An absence clears the stored presence only if call, document,
    // lease and generation all match.
    for (const Row &row : rows) {
        panel.receiveCardPresence(&tab, row.report, row.present);
        EXPECT_EQ(tab.presence, row.stored) << row.name;
    }
}

// Follows one card from its first report until it stops being a destination. Only a tab that is on
// screen and whose presence fits its current document gets levels.
TEST_F(VoiceController, CardDestinationGetsCatchUpAndLevels)
{
    openAndRun(QStringLiteral("composer"));
    EXPECT_FALSE(world.compact.visible); // composer call while the app is active
    EXPECT_EQ(world.document.place, VoiceDocumentPlace::mainWindow);
    const CardPresence presence{*panel.callID(), QUuid::createUuid(), QUuid::createUuid(), tab.generation};
    // Opening has already sent states to this tab. Clearing them lets the count below show what
    // the card's report alone brought.
    tab.scripts.clear();
    panel.receiveCardPresence(&tab, presence, true);
    EXPECT_EQ(panel.cardDestination(), &tab);
    EXPECT_EQ(tab.events(QStringLiteral("zelm:desktop-voice-state")).size(), 1); // catch-up
    pageSays(body({{"action", "desktopVoiceLevel"}, {"callId", call()}, {"level", "1"}}));
    EXPECT_EQ(tab.events(QStringLiteral("zelm:desktop-voice-level")).size(), 1);

    // Minimising the window removes the destination.
    tab.onScreen = false;
    panel.windowsDidChange(false);
    EXPECT_EQ(panel.cardDestination(), nullptr);
    pageSays(body({{"action", "desktopVoiceLevel"}, {"callId", call()}, {"level", "0"}}));
    // Still the one level from before: the 0 was not passed to a tab that is off screen. The
    // controller keeps it and sends it when the tab returns.
    EXPECT_EQ(tab.events(QStringLiteral("zelm:desktop-voice-level")).size(), 1);

    // Back on screen: the cached state, level are sent again.
    tab.onScreen = true;
    tab.scripts.clear();
    panel.mainDocumentDidChange();
    EXPECT_EQ(tab.events(QStringLiteral("zelm:desktop-voice-state")).size(), 1);
    EXPECT_EQ(tab.events(QStringLiteral("zelm:desktop-voice-level")).size(), 1);

    // A new document generation of the tab: the old presence no longer counts.
    tab.generation = 2;
    panel.mainDocumentDidChange();
    EXPECT_EQ(panel.cardDestination(), nullptr);

    // Hiding the app shows the compact control for a composer call.
    world.appHidden = true;
    panel.windowsDidChange(false);
    EXPECT_TRUE(world.compact.visible);
    EXPECT_EQ(world.document.place, VoiceDocumentPlace::compactControl);
}

// The second tab shows another origin and must not learn anything about the call, so its whole
// script list is checked, not just the state events.
TEST_F(VoiceController, BroadcastSkipsForeignTabs)
{
    FakeTab &foreign = world.addTab();
    foreign.url = QUrl(QStringLiteral("https://elsewhere.test/"));
    openAndRun();
    EXPECT_FALSE(tab.events(QStringLiteral("zelm:desktop-voice-state")).isEmpty());
    EXPECT_TRUE(foreign.scripts.isEmpty());
}

// The microphone is granted only if all conditions hold together. Each of the later rows breaks a
// single one.
TEST_F(VoiceController, MicrophoneOnlyForTheCallsOwnMainFrame)
{
    openAndRun();
    struct Row {
        const char *name;
        QUrl url;
        bool mainFrame, microphoneOnly;
        bool expected;
    };
    const Row rows[] = {
        {"the call page", voiceUrl, true, true, true},
        {"a sub-frame", voiceUrl, false, true, false},
        {"camera too", voiceUrl, true, false, false},
        {"another path", QUrl(QStringLiteral("https://app.zelm.test/x")), true, true, false},
    };
    for (const Row &row : rows) {
        // Left empty until the handler answers, so a request that is never answered fails the
        // comparison just as a wrong answer does.
        std::optional<bool> answer;
        panel.documentEvents().mediaRequested(row.url, row.mainFrame, row.microphoneOnly,
                                              [&answer](bool grant) { answer = grant; });
        EXPECT_EQ(answer, row.expected) << row.name;
    }
    // The same request that was granted in the first row is refused once the call is ending, and
    // it must be answered rather than left open.
    panel.endCall();
    std::optional<bool> answer;
    panel.documentEvents().mediaRequested(voiceUrl, true, true, [&answer](bool grant) { answer = grant; });
    EXPECT_EQ(answer, false);
}

TEST_F(VoiceController, StatePublicationPostsTheNotification)
{
    int posts = 0;
    world.center.addObserver(desktopVoiceStateChanged, nullptr, [&posts](const auto &) { ++posts; });
    openAndRun();
    // Only that there was a notification is checked, since the number of publications while
    // opening is not part of the contract.
    EXPECT_GT(posts, 0);
}

// Without a call there is nothing to show a failure for, so the page is given up. The controller
// forgets it at once but hands its destruction to the scheduler, because deleting it inside its
// own signal would return into a destroyed object.
TEST_F(VoiceController, PageProcessEndWithoutACallTearsDownOnceItsSignalReturned)
{
    openAndRun();
    pageSays(body({{"action", "desktopVoiceEnded"}, {"callId", call()}}));
    panel.documentEvents().processEnded();
    EXPECT_FALSE(panel.documentExists());
    EXPECT_TRUE(world.document.alive); // still inside the page's own signal
    world.scheduler.runDue();
    EXPECT_FALSE(world.document.alive);
}

// Builds its own world instead of using the fixture, because the reload callback has to be set
// before the controller takes the environment.
TEST(VoiceControllerReload, DeploymentUpdateReloadsTheCallPageOnlyWhileCurrent)
{
    FakeVoiceWorld world;
    world.addTab();
    // Collects the pairs without running them, so the test decides when the reload happens and can
    // ask again later whether it is still current.
    std::vector<std::pair<std::function<bool()>, std::function<void()>>> requests;
    VoicePanelEnvironment env = world.environment();
    env.requestDeploymentReload = [&requests](VoiceCallDocument &, const QString &, std::function<bool()> isCurrent,
                                              std::function<void()> reload) {
        requests.emplace_back(std::move(isCurrent), std::move(reload));
    };
    DesktopVoicePanel panel(std::move(env));
    panel.show(requestText(true), std::nullopt);
    panel.documentEvents().pageMessage(voiceUrl, true, body({{"action", "desktopVoiceReady"}}));
    panel.documentEvents().pageMessage(
        voiceUrl, true, body({{"action", "desktopRequestReload"}, {"reason", "bundle_age"}, {"documentID", "d"}}));
    // A request to reload for another reason is not passed on.
    EXPECT_TRUE(requests.empty());
    panel.documentEvents().pageMessage(
        voiceUrl, true,
        body({{"action", "desktopRequestReload"}, {"reason", "deployment_update"}, {"documentID", "d"}}));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].first());
    requests[0].second();
    // The page is loaded a second time in the same session and has to report ready again.
    EXPECT_EQ(world.document.loads.size(), 2u);
    EXPECT_FALSE(panel.ready());
    // A reload asked for in an earlier web session is out of date, so the stored check must look
    // at the state now and not when the request was made.
    ++world.generation;
    EXPECT_FALSE(requests[0].first());
}

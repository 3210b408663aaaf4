// The status menu's rows in each state, and what choosing them does.
#include "TrayHarness.h"

#include "desktop/tray/TrayCallView.h"
#include "desktop/tray/TrayUpdateDriver.h"

#include <gtest/gtest.h>

#include <QTest>

#include <functional>
#include <iostream>

using namespace std::chrono_literals;

namespace zelm::test {
namespace {

// The lists use the harness's text form of a menu: the shortcut stands in brackets, "(off)" marks
// a disabled row, ">" a submenu, two leading spaces a row inside it, "#" a header and "[view]" a
// row drawn by its own view. choose() and find() take the plain title, without the shortcut.
const QStringList signedInTail = {
    QStringLiteral("—"),
    QStringLiteral("Settings… [Ctrl+,]"),
    QStringLiteral("Sign Out"),
    QStringLiteral("—"),
    QStringLiteral("Quit Zelm [Ctrl+Q]"),
};

// The rows of the classic interface, with "New Recording" off when the recorder is taken. The
// messaging cases spell out their own rows, because there "New thread" replaces the task, chat and
// document rows.
QStringList classicMain(bool recordingFree = true)
{
    return {
        QStringLiteral("Open Zelm [Ctrl+O]"),
        QStringLiteral("Search Zelm [Ctrl+K]"),
        QStringLiteral("> New"),
        QStringLiteral("  New Task [Ctrl+T]"),
        QStringLiteral("  New Chat [Ctrl+N]"),
        QStringLiteral("  New Document"),
        recordingFree ? QStringLiteral("  New Recording [Ctrl+R]") : QStringLiteral("  New Recording [Ctrl+R] (off)"),
        QStringLiteral("> Capture"),
        QStringLiteral("  Selection"),
        QStringLiteral("  Full Screen"),
    };
}

// Signing out and quitting are off while the recorder is busy; Settings stays on. A call alone
// does not lead here: the call cases below end in signedInTail.
QStringList busyTail()
{
    return {
        QStringLiteral("—"),
        QStringLiteral("Settings… [Ctrl+,]"),
        QStringLiteral("Sign Out (off)"),
        QStringLiteral("—"),
        QStringLiteral("Quit Zelm [Ctrl+Q] (off)"),
    };
}

// One row of the table below. The tooltip stands last and has a default, so cases without a
// running time can leave it out.
struct MenuCase {
    const char *name;
    // Runs after the controller has started, so each state is reached by changes to a live menu
    // and not by its initial set-up.
    std::function<void(TrayHarness &)> arrange;
    QStringList expected;
    // The tooltip, which carries the recording time.
    QString toolTip = QStringLiteral("Zelm menu");
};

TEST(TrayMenu, RowsInEachState)
{
    const QStringList recordingRows = {
        QStringLiteral("# Recording · 1:05"),
        QStringLiteral("Done"),
        QStringLiteral("Pause"),
        QStringLiteral("Open Transcript"),
        QStringLiteral("Discard Recording"),
        QStringLiteral("—"),
    };
    // Pausing changes two rows only, the header at index 0 and "Pause" at index 2; the order of
    // recordingRows must keep them there.
    QStringList pausedRows = recordingRows;
    pausedRows[0] = QStringLiteral("# Paused · 1:05");
    pausedRows[2] = QStringLiteral("Resume");

    // Signed out, a running recording gets no section of its own, yet it still turns "Quit Zelm"
    // off and puts its time in the tooltip.
    const std::vector<MenuCase> cases = {
        {"signed out",
         [](TrayHarness &) {},
         {QStringLiteral("Open Zelm [Ctrl+O]"), QStringLiteral("Settings… [Ctrl+,]"), QStringLiteral("—"),
          QStringLiteral("Quit Zelm [Ctrl+Q]")}},
        {"signed out while a recording runs",
         [](TrayHarness &h) { h.recording.begin(65); },
         {QStringLiteral("Open Zelm [Ctrl+O]"), QStringLiteral("Settings… [Ctrl+,]"), QStringLiteral("—"),
          QStringLiteral("Quit Zelm [Ctrl+Q] (off)")},
         QStringLiteral("Zelm menu — 1:05")},
        {"signed in, classic, idle", [](TrayHarness &h) { h.signIn(); }, classicMain() + signedInTail},
        {"signed in, messaging",
         [](TrayHarness &h) {
             h.messaging = true;
             h.signIn();
         },
         QStringList{QStringLiteral("Open Zelm [Ctrl+O]"), QStringLiteral("Search Zelm [Ctrl+K]"),
                     QStringLiteral("> New"), QStringLiteral("  New thread [Ctrl+N]"),
                     QStringLiteral("  New Recording [Ctrl+R]"), QStringLiteral("> Capture"),
                     QStringLiteral("  Selection"), QStringLiteral("  Full Screen")}
             + signedInTail},
        {"badge 3",
         [](TrayHarness &h) {
             h.signIn();
             // "Notifications" goes in directly after "Open Zelm", which is why the expected list
             // takes classicMain() from index 1 on.
             h.badge.setCount(3);
         },
         QStringList{QStringLiteral("Open Zelm [Ctrl+O]"), QStringLiteral("Notifications")}
             + classicMain().mid(1) + signedInTail},
        {"recording at 65 s",
         [](TrayHarness &h) {
             h.signIn();
             // 65.7 s still reads 1:05 and not 1:06, so the time is cut to whole seconds and not
             // rounded.
             h.recording.begin(65.7);
         },
         recordingRows + classicMain(false) + busyTail(), QStringLiteral("Zelm menu — 1:05")},
        {"paused at 65 s",
         [](TrayHarness &h) {
             h.signIn();
             h.recording.begin(65.2);
             // Pausing keeps the recording's id and duration, so the section and the time in the
             // tooltip stay.
             h.recording.setState(TrayRecorderState::Paused);
         },
         pausedRows + classicMain(false) + busyTail(), QStringLiteral("Zelm menu — 1:05")},
        {"recording starting",
         [](TrayHarness &h) {
             h.signIn();
             // Nothing is recorded yet, so there is no section and the tooltip has no time, but
             // the rows that would clash with a recording are off already.
             h.recording.setStarting(true);
         },
         classicMain(false) + busyTail()},
        {"call connected, muted",
         [](TrayHarness &h) {
             h.messaging = true;
             h.signIn();
             h.voice.startCall();
             // Muting turns the "Mute" row into "Unmute". The call also takes the recorder's
             // place: "New Recording" is off although no recording runs.
             h.voice.setMuted(true);
         },
         QStringList{QStringLiteral("[view] Diri Rezo"), QStringLiteral("> Call Controls"),
                     QStringLiteral("  Show Call"), QStringLiteral("  Unmute"), QStringLiteral("  End Call"),
                     QStringLiteral("—"), QStringLiteral("Open Zelm [Ctrl+O]"), QStringLiteral("Search Zelm [Ctrl+K]"),
                     QStringLiteral("> New"), QStringLiteral("  New thread [Ctrl+N]"),
                     QStringLiteral("  New Recording [Ctrl+R] (off)"), QStringLiteral("> Capture"),
                     QStringLiteral("  Selection"), QStringLiteral("  Full Screen")}
             + signedInTail},
        {"call ending",
         [](TrayHarness &h) {
             h.messaging = true;
             h.signIn();
             h.voice.startCall();
             // The rows under "Call Controls" keep their plain look while the call ends; it is the
             // call view's buttons that go off, as CallRowShowsTheCallState checks.
             h.voice.setEnding(true);
         },
         QStringList{QStringLiteral("[view] Diri Rezo"), QStringLiteral("> Call Controls"),
                     QStringLiteral("  Show Call"), QStringLiteral("  Mute"), QStringLiteral("  End Call"),
                     QStringLiteral("—"), QStringLiteral("Open Zelm [Ctrl+O]"), QStringLiteral("Search Zelm [Ctrl+K]"),
                     QStringLiteral("> New"), QStringLiteral("  New thread [Ctrl+N]"),
                     QStringLiteral("  New Recording [Ctrl+R] (off)"), QStringLiteral("> Capture"),
                     QStringLiteral("  Selection"), QStringLiteral("  Full Screen")}
             + signedInTail},
        {"call in the classic interface is not shown",
         [](TrayHarness &h) {
             h.signIn();
             // With messaging off, the call adds no section and leaves "New Recording" on.
             h.voice.startCall();
         },
         classicMain() + signedInTail},
    };

    for (const MenuCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness for each case keeps one case's recording, call or badge out of the next;
        // SCOPED_TRACE puts the case's name into a failure.
        TrayHarness h;
        h.start();
        c.arrange(h);
        // Pending work is run before opening, so the rows are read from a menu that has caught up
        // with the arranged state.
        h.settle();
        h.item->open();
        const QStringList lines = h.item->lines();
        std::cout << "== " << c.name << " (tooltip \"" << h.item->toolTip().toStdString() << "\")\n"
                  << lines.join(QLatin1Char('\n')).toStdString() << "\n";
        EXPECT_EQ(lines, c.expected);
        EXPECT_EQ(h.item->toolTip(), c.toolTip);
    }
}

TEST(TrayMenu, CallRowShowsTheCallState)
{
    TrayHarness h;
    h.start();
    h.messaging = true;
    h.signIn();
    h.voice.startCall();
    h.item->open();
    // The cast gives null both when the row is missing and when its view has another type, and the
    // next line stops the test in either case.
    auto *view = qobject_cast<TrayCallView *>(h.item->view(TrayController::callRowKey));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->subtitle().text(), QStringLiteral("Connected"));
    EXPECT_TRUE(view->muteButton().isEnabled());

    // Ending, while the menu is open: the row changes in place.
    const int builds = h.item->menuBuilds;
    // There is no settle() between the change and the checks: the fake posts its notification and
    // the row has to be up to date when setEnding() returns. An equal build count shows that the
    // row was changed in place, so `view` is still the one in the open menu.
    h.voice.setEnding(true);
    EXPECT_EQ(h.item->menuBuilds, builds);
    EXPECT_EQ(view->subtitle().text(), QStringLiteral("Ending…"));
    EXPECT_FALSE(view->muteButton().isEnabled());
    EXPECT_FALSE(view->endButton().isEnabled());

    // The call ends while the menu stays open: "Call ended", buttons off.
    h.voice.finishCall();
    // The call's id is gone by now, but the row stays until the menu closes, so the menu does not
    // shift under the pointer.
    EXPECT_TRUE(h.item->isOpen());
    EXPECT_EQ(view->subtitle().text(), QStringLiteral("Call ended"));
    EXPECT_FALSE(view->endButton().isEnabled());
    // At the next opening the call section is gone.
    h.item->closeMenu();
    // `view` belongs to the earlier menu and is not used from here on; the new menu is searched by
    // title instead.
    h.item->open();
    EXPECT_EQ(h.item->find(QStringLiteral("Diri Rezo")), nullptr);
    EXPECT_EQ(h.item->find(QStringLiteral("Call Controls")), nullptr);
}

// A call row remembers the call it was built for and compares it with the current one when its
// command runs. The fake logs each operation with the id of the call it reached, so the log shows
// which call was meant.
TEST(TrayMenu, CallRowsActOnlyOnTheCallTheyWereMadeFor)
{
    TrayHarness h;
    h.start();
    h.messaging = true;
    h.signIn();
    h.voice.startCall();
    // Taken before anything is chosen, since id() always speaks of the current call.
    const QString first = h.voice.id();
    h.item->open();
    // A slash in the path leads into a submenu. The choice only queues the command, which settle()
    // then runs.
    ASSERT_TRUE(h.item->choose(QStringLiteral("Call Controls/Mute")));
    h.settle();
    EXPECT_EQ(h.voice.calls, QStringList{QStringLiteral("mute ") + first});
    EXPECT_FALSE(h.item->isOpen());

    // Built for the first call; a second one replaces it before the choice.
    h.item->open();
    // startCall() makes a new id, so the open menu's "End Call" row now belongs to a call that no
    // longer exists.
    h.voice.finishCall();
    h.voice.startCall();
    ASSERT_TRUE(h.item->choose(QStringLiteral("Call Controls/End Call")));
    h.settle();
    // Still just the "mute" entry from before: no "end" was sent to the second call.
    EXPECT_EQ(h.voice.calls.size(), 1);
}

TEST(TrayMenu, RecordingHeaderTicksWhileOpenAndPausingClosesTheMenu)
{
    TrayHarness h;
    h.start();
    h.signIn();
    h.recording.begin(65);
    h.settle();
    // The button's time has a space on either side, and 65 s reads 1:05.
    EXPECT_EQ(h.controller->buttonTitle(), QStringLiteral(" 1:05 "));
    h.item->open();
    // The count is taken after opening, since opening may itself build the menu; any later rise
    // would mean a rebuild under the user's eyes.
    const int builds = h.item->menuBuilds;
    ASSERT_NE(h.item->find(QStringLiteral("Recording · 1:05")), nullptr);

    // The durations are 66.1, 67.1 and 68.1 s. Setting them sends no signal, so each new time must
    // be picked up by the tick in the advanced second, ending at 1:08.
    for (int second = 66; second <= 68; ++second) {
        h.recording.setDuration(second + 0.1);
        h.advance(1s);
    }
    EXPECT_TRUE(h.item->isOpen());
    EXPECT_EQ(h.item->menuBuilds, builds) << "an open menu is never rebuilt by the tick";
    EXPECT_NE(h.item->find(QStringLiteral("Recording · 1:08")), nullptr);
    EXPECT_EQ(h.controller->buttonTitle(), QStringLiteral(" 1:08 "));
    EXPECT_EQ(h.item->toolTip(), QStringLiteral("Zelm menu — 1:08"));

    // Paused by other means: the menu closes; the time stands still.
    h.recording.setState(TrayRecorderState::Paused);
    h.settle();
    EXPECT_FALSE(h.item->isOpen());
    // The fake's duration would stand still in any case, so the button's text alone proves little;
    // isTicking() below shows that the driver has really stopped.
    h.advance(3s);
    EXPECT_EQ(h.controller->buttonTitle(), QStringLiteral(" 1:08 "));
    EXPECT_FALSE(h.controller->updateDriver()->isTicking());
    h.item->open();
    EXPECT_NE(h.item->find(QStringLiteral("Paused · 1:08")), nullptr);
    EXPECT_NE(h.item->find(QStringLiteral("Resume")), nullptr);

    // Stopped: no time on the button, no recording section.
    h.recording.setState(TrayRecorderState::Idle);
    // The menu was opened again above, so this also shows that stopping a recording closes an open
    // menu.
    h.settle();
    EXPECT_FALSE(h.item->isOpen());
    EXPECT_EQ(h.controller->buttonTitle(), QString());
    EXPECT_EQ(h.item->toolTip(), QStringLiteral("Zelm menu"));
    EXPECT_EQ(h.item->find(QStringLiteral("Done")), nullptr);
}

// A recording row is bound to the recording it was built for, and the state is looked at again
// when the command runs. A choice can therefore succeed and still do nothing.
TEST(TrayMenu, RecordingRowsActOnlyOnTheRunningRecording)
{
    TrayHarness h;
    h.start();
    h.signIn();
    h.recording.begin(10);
    h.settle();

    // The fake's togglePause() only writes the call down, so the recording goes on running for the
    // steps below.
    ASSERT_TRUE(h.item->choose(QStringLiteral("Pause")));
    h.settle();
    EXPECT_EQ(h.recording.calls, QStringList{QStringLiteral("togglePause")});

    // Stopping: the rows of the menu built before do nothing.
    h.recording.calls.clear();
    h.item->open();
    // The id and the state stay as they were; isStopping() alone has to hold the row back.
    h.recording.setStopping(true);
    ASSERT_TRUE(h.item->choose(QStringLiteral("Discard Recording")));
    h.settle();
    EXPECT_TRUE(h.recording.calls.isEmpty());

    // A new recording replaced the one the row was built for.
    h.recording.setStopping(false);
    h.item->open();
    // A second begin() gives a new id while the open menu still holds the old one, so "Done" must
    // not stop a recording it was never shown for.
    h.recording.begin(0);
    ASSERT_TRUE(h.item->choose(QStringLiteral("Done")));
    h.settle();
    EXPECT_TRUE(h.recording.calls.isEmpty());

    // Opening the menu again binds the rows to the new recording, and the same choice now goes
    // through: upload first, then the transcript is hidden.
    h.item->open();
    ASSERT_TRUE(h.item->choose(QStringLiteral("Done")));
    h.settle();
    EXPECT_EQ(h.recording.calls, (QStringList{QStringLiteral("stopAndUpload"), QStringLiteral("hideTranscript")}));
}

TEST(TrayMenu, RowsBuiltForASessionDoNothingOnceItEnds)
{
    TrayHarness h;
    h.start();
    h.signIn();
    h.item->open();
    // Chosen, then the session ends before the command's turn comes.
    ASSERT_TRUE(h.item->choose(QStringLiteral("New/New Chat")));
    // Between choose() and settle() the command is queued but has not run, so the session has to
    // be checked when it runs and not only when it is chosen.
    h.authModel.apply(auth::SessionPhase::SignedOut, QStringLiteral("test"));
    h.settle();
    EXPECT_TRUE(h.commands.isEmpty());

    // A replaced web session has the same effect.
    h.signIn();
    h.item->open();
    ASSERT_TRUE(h.item->choose(QStringLiteral("Open Zelm")));
    // The user stays signed in here; only the web session's generation moves on, and that alone
    // must void the row.
    h.webSession.bump();
    h.settle();
    EXPECT_TRUE(h.commands.isEmpty());

    // Built while signed out, a row keeps working after sign-in.
    h.signOut();
    h.item->open();
    ASSERT_TRUE(h.item->choose(QStringLiteral("Open Zelm")));
    // By the time signIn() returns the command has run, so no settle() follows. Going from signed
    // out to signed in does not void a row, unlike the two changes above.
    h.signIn();
    EXPECT_EQ(h.commands, (QStringList{QStringLiteral("surfaceMainWindow"), QStringLiteral("navigateHome")}));
}

TEST(TrayMenu, NewTaskOpensTheComposerOnlyIfTheSessionLasts)
{
    TrayHarness h;
    h.start();
    h.signIn();
    ASSERT_TRUE(h.item->choose(QStringLiteral("New/New Task")));
    h.settle();
    EXPECT_EQ(h.commands, QStringList{QStringLiteral("showOrRecreate")});
    // 299 ms and then 1 ms pin the delay to exactly 300 ms: nothing a moment earlier, one post on
    // time.
    h.advance(299ms);
    EXPECT_TRUE(h.posted.isEmpty());
    h.advance(1ms);
    EXPECT_EQ(h.posted, QStringList{QStringLiteral("openComposerOverlay view=tasks")});

    // Signed out within the 0.3 s: nothing is posted.
    h.posted.clear();
    ASSERT_TRUE(h.item->choose(QStringLiteral("New/New Task")));
    h.settle();
    // Sign-out comes 100 ms into the delay, and the second that follows goes well past the 300 ms
    // mark, so a post that was merely late would show up.
    h.advance(100ms);
    h.signOut();
    h.advance(1s);
    EXPECT_TRUE(h.posted.isEmpty());
}

TEST(TrayMenu, RowsReachTheirNeighbours)
{
    // `messaging` picks the interface. The same row can lead to another neighbour in each, as
    // "Search Zelm" does, and `commands` is compared in order and in full.
    struct Choice {
        bool messaging;
        const char *path;
        QStringList commands;
    };
    const std::vector<Choice> choices = {
        {false, "Search Zelm", {QStringLiteral("toggleQuickLaunch")}},
        {true, "Search Zelm", {QStringLiteral("toggleSearchPanel")}},
        {false, "New/New Document", {QStringLiteral("showOrRecreate"), QStringLiteral("newDocument")}},
        {true, "New/New thread", {QStringLiteral("showOrRecreate"), QStringLiteral("newDesktopMessage")}},
        {false, "Capture/Selection", {QStringLiteral("capture selection")}},
        {false, "Capture/Full Screen", {QStringLiteral("capture fullScreen")}},
        {false, "Quit Zelm", {QStringLiteral("quit")}},
    };
    for (const Choice &choice : choices) {
        SCOPED_TRACE(choice.path);
        TrayHarness h;
        h.messaging = choice.messaging;
        h.start();
        h.signIn();
        ASSERT_TRUE(h.item->choose(QString::fromLatin1(choice.path)));
        h.settle();
        EXPECT_EQ(h.commands, choice.commands);
    }

    // Without an active tab, "New thread" opens the new-message page.
    TrayHarness h;
    h.messaging = true;
    // The window and the new message are still asked for as with a tab; the navigation comes on
    // top, as the last step.
    h.hasActiveTab = false;
    h.start();
    h.signIn();
    ASSERT_TRUE(h.item->choose(QStringLiteral("New/New thread")));
    h.settle();
    EXPECT_EQ(h.commands, (QStringList{QStringLiteral("showOrRecreate"), QStringLiteral("newDesktopMessage"),
                                       QStringLiteral("navigate /messages?new=1")}));

    // "Sign Out" posts the request.
    ASSERT_TRUE(h.item->choose(QStringLiteral("Sign Out")));
    // The row only posts a request and does not end the session itself. It goes to `posted`, so
    // the commands left from "New thread" do not get in the way.
    h.settle();
    EXPECT_EQ(h.posted, QStringList{QStringLiteral("signOutRequested")});
}

TEST(TrayMenu, LeavingIsRefusedWhileARecordingIsBusy)
{
    TrayHarness h;
    h.start();
    h.signIn();
    h.item->open();
    // The menu was built with the recorder idle; a recording starts before
    // "Quit Zelm" is chosen: the quit is refused when it would run.
    h.recording.setStarting(true);
    // Opened while the recorder starts, the menu has these rows off, so choose() returns false and
    // nothing is queued.
    h.item->open();
    EXPECT_FALSE(h.item->choose(QStringLiteral("Quit Zelm"))) << "disabled";
    EXPECT_FALSE(h.item->choose(QStringLiteral("New/New Recording")));
    h.recording.setStarting(false);
    h.settle();
    h.item->open();
    // Here the row is on when chosen, and the recording begins before the command's turn comes.
    // Only a second check at that moment can refuse the quit.
    ASSERT_TRUE(h.item->choose(QStringLiteral("Quit Zelm")));
    h.recording.begin(1);
    h.settle();
    EXPECT_TRUE(h.commands.isEmpty());
}

TEST(TrayMenu, BadgeDotShowsAtOnceAndNotificationsRowFollows)
{
    TrayHarness h;
    h.start();
    h.signIn();
    EXPECT_FALSE(h.controller->buttonState().hasBadge);
    // Start and sign-in may already have drawn the icon, so changes are counted from here.
    const int icons = h.item->iconChanges;
    h.badge.setCount(3);
    EXPECT_TRUE(h.controller->buttonState().hasBadge);
    EXPECT_EQ(h.item->iconChanges, icons + 1);
    EXPECT_NE(h.item->find(QStringLiteral("Notifications")), nullptr);
    // The same count again changes nothing.
    h.badge.setCount(3);
    // The fake announces every setCount(), even an equal one, so the repeat is dropped by the code
    // under test and not by the fake.
    EXPECT_EQ(h.item->iconChanges, icons + 1);

    ASSERT_TRUE(h.item->choose(QStringLiteral("Notifications")));
    h.settle();
    EXPECT_EQ(h.commands, (QStringList{QStringLiteral("showOrRecreate"), QStringLiteral("navigate /approvals")}));

    h.badge.setCount(0);
    EXPECT_FALSE(h.controller->buttonState().hasBadge);
    // Two redraws in all, one when the dot came and one when it went; the count itself, 3 or any
    // other, is not drawn.
    EXPECT_EQ(h.item->iconChanges, icons + 2);
    EXPECT_EQ(h.item->find(QStringLiteral("Notifications")), nullptr);
}

TEST(TrayMenu, SignOutClosesTheOpenMenu)
{
    TrayHarness h;
    h.start();
    h.signIn();
    h.item->open();
    h.signOut();
    EXPECT_FALSE(h.item->isOpen());
    // The four rows of the signed-out menu, separator included: "Open Zelm", "Settings…", the line
    // and "Quit Zelm".
    EXPECT_EQ(h.item->lines().size(), 4);
}

TEST(TrayMenu, SettingsWaitsForTheBridgeAndStartIsOnce)
{
    TrayHarness h;
    h.start();
    // The second start() must not make another status item, or the host would show two.
    h.start();
    EXPECT_EQ(h.itemsMade, 1);
    EXPECT_TRUE(h.item->isShownByHost());

    // Without a settings window there is no row for it; it appears as soon
    // as the bridge installs the opener.
    h.controller->setOpenSettings({});
    // choose() returns false for a row that does not exist, just as it does for a disabled one.
    EXPECT_FALSE(h.item->choose(QStringLiteral("Settings…")));
    h.settle();
    int opened = 0;
    h.controller->setOpenSettings([&opened] { ++opened; });
    // The opener was set a line earlier without settle(), so the row has to return at once.
    ASSERT_TRUE(h.item->choose(QStringLiteral("Settings…")));
    EXPECT_EQ(opened, 0) << "runs after the menu has closed";
    h.settle();
    EXPECT_EQ(opened, 1);
}

TEST(TrayMenu, MissingNeighboursAreSaidOnceAndDoNothing)
{
    TrayHarness h;
    // An empty function stands for a neighbour that was never connected. It is cleared before
    // start(), and the row stays in the menu, so choosing it still succeeds.
    h.controller->commands().toggleQuickLaunch = nullptr;
    h.start();
    h.signIn();
    // The second round shows that the first left the menu usable.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(h.item->choose(QStringLiteral("Search Zelm")));
        h.settle();
    }
    EXPECT_TRUE(h.commands.isEmpty());
}

} // namespace
} // namespace zelm::test

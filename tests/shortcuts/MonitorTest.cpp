/*
 * Drives the hotkey manager with real key presses and checks which hook ran. Most cases run on a
 * private X display: synthetic keys go to the X server, the grabber reports them, the manager
 * picks an action, and the hooks append to string lists the tests read. Key delivery is
 * asynchronous, so tests pump the event loop until a count is reached before comparing. The last
 * case has no grabber and sends keys to a Qt window instead.
 */
#include "ModelFixture.h"
#include "XTestKeyboard.h"
#include "XvfbDisplay.h"

#include "core/NotificationNames.h"
#include "platform/shortcuts/KeyChord.h"
#include "platform/shortcuts/X11KeyGrabber.h"
#include "shortcuts/KeyRecorderView.h"
#include "support/Wait.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

namespace zelm::shortcuts::test {

namespace {
namespace F = platform::ModifierFlag;
using A = HotkeyAction;
using platform::GrabResult;
} // namespace

// The manager over the real X11 grabber on a private Xvfb; the hooks
// record what the handlers did.
class MonitorFixture : public ModelFixture {
protected:
    // The grabber and hooks have to be in place before a test first calls manager(), which builds
    // the manager from them. The display comes first because both the grabber and the keyboard
    // connect to it by name.
    void SetUp() override
    {
        display = xvfb.start().toUtf8();
        ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start; run scripts/setup";
        x11 = std::make_unique<platform::X11KeyGrabber>(display);
        ASSERT_TRUE(x11->isAvailable());
        keyboard = std::make_unique<zelm::test::XTestKeyboard>(display);
        grabber = x11.get();
        hooks.isQuickLaunchVisible = [this] { return launcherVisible; };
        // Flipping the flag makes the next press see the panel as open, as it would be after a
        // real toggle.
        hooks.toggleQuickLaunch = [this] { calls << "toggle"; launcherVisible = !launcherVisible; };
        hooks.startRecordingInQuickLaunch = [this] { calls << "panelRecord"; };
        hooks.quickLaunchNavigate = [this](const QString &path) { calls << "navigate " + path; };
        hooks.surfaceMainWindow = [this] { calls << "surface"; };
        hooks.track = [this](const QString &event, const QMap<QString, QString> &) { events << event; };
        hooks.post = [this](const QString &name) { posted << name; };
        // Joins message, key code and modifiers into one string, so a start with key code 17 is
        // recorded as "GlobalHotkeyManager started 17/524288".
        hooks.breadcrumb = [this](const QString &message, const QMap<QString, QString> &data) {
            crumbs << message + " " + data.value("keyCode") + "/" + data.value("modifiers");
        };
    }

    // The manager is a base class member and would outlive x11, which it reaches through a raw
    // pointer. Resetting it here destroys it while the grabber still exists.
    void TearDown() override { m_manager.reset(); }

    // expectedCalls is the running total since the test began, not the number this chord adds, so
    // a third press waits for 3. False means the keys could not be sent or the wait ran out.
    bool type(const QStringList &keys, int expectedCalls)
    {
        return keyboard->chord(keys) && zelm::test::pumpUntil([&] { return calls.size() >= expectedCalls; });
    }

    // Declared before the grabber and keyboard so that it is destroyed after them, and their
    // connections close while the server object is still there.
    zelm::test::XvfbDisplay xvfb;
    QByteArray display;
    std::unique_ptr<platform::X11KeyGrabber> x11;
    std::unique_ptr<zelm::test::XTestKeyboard> keyboard;
    bool launcherVisible = false;
    QStringList calls, events, posted, crumbs;
};

TEST_F(MonitorFixture, MonitorsPerState)
{
    // Not started: nothing installed; setters install nothing.
    manager().setKeyCode(HotkeyAction::home, 5);
    EXPECT_FALSE(manager().hasLauncherMonitor());
    EXPECT_FALSE(manager().holdsGlobalGrabs());

    // Started, enabled, grabs possible: both global combinations grabbed.
    EXPECT_TRUE(manager().start());
    // A second start reports false and leaves no further breadcrumb, which is why the list below
    // holds a single entry.
    EXPECT_FALSE(manager().start());
    EXPECT_EQ(crumbs, QStringList{"GlobalHotkeyManager started 17/524288"});
    EXPECT_TRUE(manager().hasLauncherMonitor());
    EXPECT_TRUE(manager().holdsGlobalGrabs());
    EXPECT_FALSE(manager().hasInAppMonitor());
    EXPECT_EQ(manager().grabResult(A::summon), GrabResult::grabbed);
    EXPECT_EQ(manager().grabResult(A::openMainWindow), GrabResult::grabbed);
    // An action that was not put up for grabbing has an empty result, as distinct from one whose
    // grab failed.
    EXPECT_FALSE(manager().grabResult(A::home)) << "the launcher's actions are not grabbed desktop-wide";

    // Disabled: only the launcher's monitor; the grabs are released.
    manager().setEnabled(false);
    EXPECT_EQ(events, QStringList{"hotkey_toggled"});
    EXPECT_TRUE(manager().hasLauncherMonitor());
    EXPECT_FALSE(manager().holdsGlobalGrabs());
    EXPECT_FALSE(manager().hasInAppMonitor());
    // A second client on the same display. X gives a key combination to one client at a time, so
    // its grab succeeds only if the manager let go. It stays alive to the end of the test and so
    // keeps summon's combination occupied for the next step.
    platform::X11KeyGrabber other(display);
    EXPECT_EQ(other.grab({17, F::option}), GrabResult::grabbed) << "released for other programs";

    // Enabled again while another program holds summon's combination:
    // reported as taken, and the in-app monitor covers it.
    manager().setEnabled(true);
    EXPECT_EQ(manager().grabResult(A::summon), GrabResult::taken);
    EXPECT_EQ(manager().takenActions(), QList<A>{A::summon});
    EXPECT_EQ(manager().grabResult(A::openMainWindow), GrabResult::grabbed);
    // One missing grab is enough to bring in the in-app monitor, even though openMainWindow was
    // grabbed.
    EXPECT_TRUE(manager().hasInAppMonitor());
}

TEST_F(MonitorFixture, RecheckInstallsOnlyWhenGrabsAreMissing)
{
    QStringList logs;
    // Set before the first manager() call so that the manager is built with it.
    hooks.log = [&](const QString &message, HotkeyLogLevel) { logs << message; };
    manager().recheckAccessibility(); // not started
    manager().start();
    // Drops whatever starting logged, so the check below sees the recheck alone.
    logs.clear();
    manager().recheckAccessibility(); // grabs held
    EXPECT_TRUE(logs.isEmpty());
    // With both global actions unassigned there is nothing left to grab, though the manager is
    // still started and enabled.
    manager().setShortcutAssigned(HotkeyAction::summon, false);
    manager().setShortcutAssigned(HotkeyAction::openMainWindow, false);
    EXPECT_FALSE(manager().holdsGlobalGrabs());
    logs.clear();
    // Assigning summon again restores its grab at once, without a recheck.
    manager().setShortcutAssigned(HotkeyAction::summon, true);
    EXPECT_TRUE(manager().holdsGlobalGrabs());
    manager().setEnabled(false);
    logs.clear();
    manager().recheckAccessibility(); // disabled
    EXPECT_TRUE(logs.isEmpty());
}

TEST_F(MonitorFixture, NeverGrabsTheAccessibilityCheckCombination)
{
    // Ctrl+Alt+Shift+Super+F12 is the permissions' probe.
    manager().setKeyCode(HotkeyAction::openMainWindow, 111);
    // Key and modifiers are both set before start, so the first grab attempt already meets the
    // reserved combination and answers unsupported.
    manager().setModifierFlags(HotkeyAction::openMainWindow, F::command | F::option | F::shift | F::control);
    manager().start();
    EXPECT_EQ(manager().grabResult(A::openMainWindow), GrabResult::unsupported);
    // A separate client can take the combination, which shows that the manager did not hold it
    // behind the unsupported result.
    platform::X11KeyGrabber probe(display);
    EXPECT_EQ(probe.grab({111, F::command | F::option | F::shift | F::control}), GrabResult::grabbed);
}

TEST_F(MonitorFixture, DesktopWidePressesRunTheirHandlers)
{
    manager().start();
    // Alt+T: summon shows the panel.
    ASSERT_TRUE(type({"Alt_L", "t"}, 1));
    EXPECT_EQ(calls, QStringList{"toggle"});
    EXPECT_EQ(posted, QStringList{quickLaunchSummonShortcutTriggered});
    EXPECT_EQ(events, QStringList{"hotkey_summon"});

    // With the panel visible, Alt+T reaches start recording (pinned to
    // summon by default) before summon.
    ASSERT_TRUE(type({"Alt_L", "t"}, 2));
    // The same keys now give a different action, because the first press left launcherVisible
    // true. Recording does not change the flag, so the panel still counts as visible below.
    EXPECT_EQ(calls.last(), "panelRecord");
    EXPECT_EQ(events.last(), "hotkey_start_recording");

    // Caps Lock on: Alt+Shift+T still opens the main window.
    keyboard->chord({"Caps_Lock"});
    // X counts Caps Lock as a modifier when matching grabs, so a grab for Alt+Shift alone would
    // miss this press.
    ASSERT_TRUE(type({"Alt_L", "Shift_L", "t"}, 3));
    keyboard->chord({"Caps_Lock"});
    EXPECT_EQ(calls.last(), "surface");
    EXPECT_EQ(events.last(), "hotkey_open_main_window");

    // Summon turned off: pinned start recording goes with it.
    manager().setShortcutAssigned(HotkeyAction::summon, false);
    // Checked with the panel visible and then hidden, since the visible state is the one in which
    // start recording would answer for Alt+T.
    EXPECT_FALSE(manager().matchGlobal({17, F::option}));
    launcherVisible = false;
    EXPECT_FALSE(manager().matchGlobal({17, F::option}));
}

TEST_F(MonitorFixture, ALayoutChangeMovesTheGrabsWithTheKeys)
{
    // Option+Z: on a German layout Z sits where Y is on a US one.
    manager().setKeyCode(A::summon, 6);
    manager().start();
    // Connected before the layout changes, so the signal cannot arrive unseen.
    QSignalSpy remapped(x11.get(), &platform::KeyGrabber::keyboardMappingChanged);
    QProcess setxkbmap;
    setxkbmap.start(QStringLiteral("setxkbmap"), {QStringLiteral("-display"), QString::fromUtf8(display),
                                                 QStringLiteral("de")});
    ASSERT_TRUE(setxkbmap.waitForFinished(10000));
    ASSERT_EQ(setxkbmap.exitCode(), 0) << setxkbmap.readAllStandardError().toStdString();
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return remapped.count() > 0; }));
    // Lets work queued by the mapping change finish before the new key is pressed.
    zelm::test::drainQueued();
    zelm::test::XTestKeyboard german(display); // its key table read after the change
    // The chord is looked up by name in the new table, so it presses the key where Z is now, not
    // the one grabbed at start.
    ASSERT_TRUE(german.chord({"Alt_L", "z"}));
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return calls.size() == 1; }));
    EXPECT_EQ(calls, QStringList{"toggle"});
}

TEST_F(MonitorFixture, AShortcutSetWhileItsKeysAreHeldRunsOnlyWhenPressedAgain)
{
    manager().start();
    // Counts presses arriving at the grabber whether or not a handler runs, which separates "no
    // key came" from "the key was ignored".
    QSignalSpy grabbedPresses(x11.get(), &platform::KeyGrabber::pressed);
    // Alt+K just recorded and still held as it becomes the summon shortcut.
    ASSERT_TRUE(keyboard->press("Alt_L"));
    ASSERT_TRUE(keyboard->press("k"));
    // The manager is running, so the new combination is grabbed immediately, while K and Alt are
    // still down.
    manager().setKeyCode(A::summon, 40);
    ASSERT_EQ(manager().grabResult(A::summon), GrabResult::grabbed);
    // Auto-repeat delivers the held key as further presses. Waiting for two of them gives the
    // empty calls list below its meaning.
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return grabbedPresses.count() >= 2; })) << "the held key repeats";
    EXPECT_TRUE(calls.isEmpty()) << "the held keys ran the shortcut";
    ASSERT_TRUE(keyboard->release("k"));
    ASSERT_TRUE(keyboard->release("Alt_L"));

    // The total is 1 because the held keys added nothing.
    ASSERT_TRUE(type({"Alt_L", "k"}, 1));
    EXPECT_EQ(calls, QStringList{"toggle"});
}

TEST_F(MonitorFixture, KeysPressedIntoARecorderRunNothing)
{
    manager().start();
    QWidget window;
    auto *recorder = new KeyRecorderView(capture, &window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    recorder->setFocus();
    recorder->beginRecording();
    // The recorder and the manager share this capture object, which is how one learns that the
    // other must stand back.
    ASSERT_TRUE(capture.isActive());
    // Grabs step aside so the keys reach the recorder; handlers refuse.
    EXPECT_FALSE(manager().holdsGlobalGrabs());
    // Calls the handlers directly, bypassing the grabs, to show that they refuse by themselves
    // during a capture.
    manager().handleHotkeyTriggered();
    manager().runHandler(A::approvals);
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(posted.isEmpty());
    recorder->cancelRecording();
    EXPECT_TRUE(manager().holdsGlobalGrabs());
}

// The base fixture leaves the grabber null, so the in-app monitor has to cover the global
// shortcuts.
TEST_F(ModelFixture, InAppMonitorsWithoutDesktopWideGrabs)
{
    bool visible = false;
    QStringList calls;
    hooks.isQuickLaunchVisible = [&] { return visible; };
    hooks.toggleQuickLaunch = [&] { calls << "toggle"; };
    hooks.quickLaunchNavigate = [&](const QString &path) { calls << path; };
    hooks.surfaceMainWindow = [&] { calls << "surface"; };
    hooks.startRecordingInQuickLaunch = [&] { calls << "panelRecord"; };
    manager().start();
    EXPECT_TRUE(manager().hasInAppMonitor());
    EXPECT_TRUE(manager().hasLauncherMonitor());

    QWidget window;
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Alt+H with the launcher hidden: not an in-app shortcut, passed on.
    QTest::keyClick(window.windowHandle(), Qt::Key_H, Qt::AltModifier);
    // Gives a wrongly matched key time to reach a hook before the list is checked for being empty.
    zelm::test::drainQueued();
    EXPECT_TRUE(calls.isEmpty());
    visible = true;
    QTest::keyClick(window.windowHandle(), Qt::Key_H, Qt::AltModifier);
    QTest::keyClick(window.windowHandle(), Qt::Key_A, Qt::AltModifier);
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls, (QStringList{"/", "/approvals"}));
    // Here the toggle hook leaves visible alone, so the test sets it. Shift+Alt+T and Alt+T are
    // sent with the panel open and give surface and panelRecord; the last Alt+T, with it closed,
    // gives toggle.
    QTest::keyClick(window.windowHandle(), Qt::Key_T, Qt::AltModifier | Qt::ShiftModifier);
    QTest::keyClick(window.windowHandle(), Qt::Key_T, Qt::AltModifier);
    visible = false;
    QTest::keyClick(window.windowHandle(), Qt::Key_T, Qt::AltModifier);
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return calls.size() == 5; }));
    EXPECT_EQ(calls.mid(2), (QStringList{"surface", "panelRecord", "toggle"}));

    // Disabled: the launcher's actions still work in the app, summon not.
    manager().setEnabled(false);
    EXPECT_FALSE(manager().hasInAppMonitor());
    visible = true;
    QTest::keyClick(window.windowHandle(), Qt::Key_H, Qt::AltModifier);
    visible = false;
    QTest::keyClick(window.windowHandle(), Qt::Key_T, Qt::AltModifier);
    // Five earlier calls plus Alt+H make six. The drain afterwards lets a stray summon show up as
    // a seventh.
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return calls.size() == 6; }));
    zelm::test::drainQueued();
    EXPECT_EQ(calls.last(), "/");
    EXPECT_EQ(calls.size(), 6);
}

} // namespace zelm::shortcuts::test

/*
 * Runs each action's handler and records what it does to the outside world. The fixture replaces
 * the manager's hooks with functions that append to three lists: calls made, events tracked and
 * notifications posted. The desktopShell flag selects the interface, while panelVisible and the
 * recorder state decide which branch a handler takes. Some hooks change panelVisible themselves,
 * so the order of run() calls within a test is part of the test.
 */
#include "ModelFixture.h"

#include "core/NotificationNames.h"

namespace zelm::shortcuts::test {

namespace {
using A = HotkeyAction;
} // namespace

// Handlers in both interfaces: what they call, post and record.
class HandlersFixture : public ModelFixture {
protected:
    // The hooks are filled in before run() first asks for the manager. They capture this and read
    // the members when called, so a test can change desktopShell or recorder between runs.
    void SetUp() override
    {
        hooks.isDesktopShell = [this] { return desktopShell; };
        // Both panels share one flag, since a test looks at one interface at a time.
        hooks.isQuickLaunchVisible = [this] { return panelVisible; };
        hooks.isSearchPanelVisible = [this] { return panelVisible; };
        // Flips the flag as the real toggle would, so a second summon finds the panel visible and
        // is tracked as hotkey_hide.
        hooks.toggleQuickLaunch = [this] { calls << "toggle"; panelVisible = !panelVisible; };
        hooks.startRecordingInQuickLaunch = [this] { calls << "panelRecord"; };
        hooks.quickLaunchNavigate = [this](const QString &p) { calls << "panelNavigate " + p; };
        hooks.quickLaunchCapture = [this](HotkeyCaptureMode m) {
            calls << (m == HotkeyCaptureMode::fullScreen ? "capture full" : "capture selection");
        };
        hooks.showSearchPanel = [this] { calls << "show"; panelVisible = true; };
        hooks.hideSearchPanel = [this] { calls << "hide"; panelVisible = false; };
        // Starting a recording also brings the panel up, so the flag has to follow or the next
        // handler would see a hidden panel.
        hooks.searchPanelStartRecording = [this] { calls << "searchRecord"; panelVisible = true; };
        hooks.searchPanelSendShortcut = [this](const QString &a) { calls << "send " + a; };
        hooks.searchPanelNavigate = [this](const QString &p) { calls << "searchNavigate " + p; };
        hooks.recorderState = [this] { return recorder; };
        hooks.surfaceMainWindow = [this] { calls << "surface"; };
        // Keeps the event name only; the properties are not checked here.
        hooks.track = [this](const QString &e, const QMap<QString, QString> &) { events << e; };
        hooks.post = [this](const QString &n) { posted << n; };
    }

    struct Outcome {
        QStringList calls, events, posted;
    };
    // Clears the three lists so that each outcome belongs to one action. The panel and recorder
    // states are left alone and carry over to the next run.
    Outcome run(A action)
    {
        calls.clear();
        events.clear();
        posted.clear();
        manager().runHandler(action);
        return {calls, events, posted};
    }

    bool desktopShell = false;
    bool panelVisible = false;
    HotkeyRecorderState recorder = HotkeyRecorderState::idle;
    QStringList calls, events, posted;
};

TEST_F(HandlersFixture, ClassicInterface)
{
    auto o = run(A::summon); // hidden: shown
    EXPECT_EQ(o.calls, QStringList{"toggle"});
    EXPECT_EQ(o.events, QStringList{"hotkey_summon"});
    EXPECT_EQ(o.posted, QStringList{quickLaunchSummonShortcutTriggered});
    o = run(A::summon); // visible: the panel's toggle hides it here
    EXPECT_EQ(o.events, QStringList{"hotkey_hide"});
    EXPECT_EQ(o.posted, QStringList{quickLaunchSummonShortcutTriggered});

    o = run(A::newChat);
    EXPECT_EQ(o.posted, QStringList{NotificationName::spotlightNewChatShortcut});
    EXPECT_EQ(o.events, QStringList{"hotkey_new_chat"});
    o = run(A::newTask);
    EXPECT_EQ(o.posted, QStringList{NotificationName::spotlightNewTaskShortcut});
    EXPECT_EQ(o.events, QStringList{"hotkey_new_task"});
    o = run(A::startRecording);
    EXPECT_EQ(o.calls, QStringList{"panelRecord"});
    EXPECT_EQ(o.events, QStringList{"hotkey_start_recording"});
    // Home and approvals only navigate; home is checked to track no event.
    o = run(A::home);
    EXPECT_EQ(o.calls, QStringList{"panelNavigate /"});
    EXPECT_TRUE(o.events.isEmpty());
    o = run(A::approvals);
    EXPECT_EQ(o.calls, QStringList{"panelNavigate /approvals"});
    o = run(A::captureFullScreen);
    EXPECT_EQ(o.calls, QStringList{"capture full"});
    EXPECT_EQ(o.events, QStringList{"hotkey_capture_full_screen"});
    o = run(A::captureSelection);
    EXPECT_EQ(o.calls, QStringList{"capture selection"});
    EXPECT_EQ(o.events, QStringList{"hotkey_capture_selection"});
    o = run(A::openMainWindow);
    EXPECT_EQ(o.calls, QStringList{"surface"});
    EXPECT_EQ(o.events, QStringList{"hotkey_open_main_window"});
}

// Summon goes through three stages here: hidden shows the panel, visible and idle starts a
// recording, and recording or paused hides it. Each stage relies on the state left by the one
// before.
TEST_F(HandlersFixture, DesktopShellInterface)
{
    desktopShell = true;
    auto o = run(A::summon);
    EXPECT_EQ(o.calls, QStringList{"show"});
    EXPECT_EQ(o.events, QStringList{"hotkey_summon"});
    o = run(A::summon); // visible and idle: a recording starts in it
    EXPECT_EQ(o.calls, QStringList{"searchRecord"});
    EXPECT_EQ(o.events, QStringList{"hotkey_summon"});
    recorder = HotkeyRecorderState::paused;
    o = run(A::summon); // recording or paused: hidden
    EXPECT_EQ(o.calls, QStringList{"hide"});
    EXPECT_EQ(o.events, QStringList{"hotkey_hide"});
    EXPECT_EQ(o.posted, QStringList{quickLaunchSummonShortcutTriggered});

    // The last summon hid the panel, so it is put back up to reach the branch that sends the
    // action to the web launcher.
    panelVisible = true;
    o = run(A::newChat); // sent to the web launcher, nothing recorded
    EXPECT_EQ(o.calls, QStringList{"send newChat"});
    EXPECT_TRUE(o.events.isEmpty());
    EXPECT_TRUE(o.posted.isEmpty());
    o = run(A::newTask);
    EXPECT_EQ(o.calls, QStringList{"send newTask"});
    panelVisible = false;
    o = run(A::newChat); // hidden: the notification and the event
    EXPECT_EQ(o.posted, QStringList{NotificationName::spotlightNewChatShortcut});

    // The panel is hidden at this point, and the recording hook makes it visible. That is what
    // gives the capture at the end something to hide.
    o = run(A::startRecording);
    EXPECT_EQ(o.calls, QStringList{"searchRecord"});
    o = run(A::approvals);
    EXPECT_EQ(o.calls, QStringList{"searchNavigate /approvals"});
    o = run(A::captureSelection); // the web launcher is hidden first
    EXPECT_EQ(o.calls, (QStringList{"hide", "capture selection"}));
}

} // namespace zelm::shortcuts::test

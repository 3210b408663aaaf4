// The controller's menu in a real QMenu (the QSystemTrayIcon item's menu),
// opened offscreen and grabbed.
#include "TrayNeighbourFakes.h"

#include "desktop/tray/TrayController.h"
#include "desktop/tray/TrayCallView.h"
#include "auth/recovery/AuthModel.h"
#include "auth/websession/WebSessionGeneration.h"
#include "core/NotificationCenter.h"
#include "VirtualScheduler.h"
#include "platform/tray/SystemTrayStatusItem.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QTest>
#include <QWidgetAction>

#include <chrono>

using namespace std::chrono_literals;

namespace zelm::test {
namespace {

// Unless ZELM_MENUBAR_SHOTS names a folder, nothing is written, so an ordinary run leaves no files
// behind. The folder is made first because QImage::save does not create missing ones.
void saveShot(const QImage &image, const QString &name)
{
    const QString dir = qEnvironmentVariable("ZELM_MENUBAR_SHOTS");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Compares the whole text and returns the first match, or null, which the test also uses to show
// that an item is absent. The menu keeps ownership of the action.
QAction *actionTitled(const QMenu &menu, const QString &title)
{
    for (QAction *action : menu.actions()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

TEST(TrayQMenu, OpenMenuDuringACallAndARecording)
{
    // The scheduler, the center and the fakes are declared before the controller because it gets
    // plain pointers to them and must be destroyed first.
    VirtualScheduler scheduler;
    NotificationCenter center;
    auth::AuthModel authModel{auth::AuthModel::Dependencies{}};
    auth::WebSessionGeneration webSession;
    FakeRecording recording;
    FakeVoicePanel voice(center);
    FakeBadge badge;
    platform::SystemTrayStatusItem *tray = nullptr;
    TrayController::Dependencies deps;
    deps.authModel = &authModel;
    deps.webSession = &webSession;
    deps.recording = &recording;
    deps.voicePanel = &voice;
    deps.badge = &badge;
    deps.scheduler = &scheduler;
    deps.notifications = &center;
    // The factory hands ownership away and leaves the test a borrowed pointer, which is null until
    // the controller has asked for its status item.
    deps.makeStatusItem = [&tray] {
        auto made = std::make_unique<platform::SystemTrayStatusItem>();
        tray = made.get();
        return made;
    };
    deps.commands.isMessaging = [] { return true; };
    auto controller = std::make_unique<TrayController>(std::move(deps));
    controller->start();
    authModel.apply(auth::SessionPhase::SignedIn, QStringLiteral("test"));
    voice.startCall();
    recording.begin(65);
    scheduler.runDue();

    QMenu &menu = tray->menu();
    menu.popup(QPoint(40, 40));
    ASSERT_TRUE(controller->isTracking());
    // value(0) gives null for an empty list, so a missing row fails the assertion below instead of
    // reading out of range.
    auto *row = qobject_cast<QWidgetAction *>(menu.actions().value(0));
    ASSERT_NE(row, nullptr);
    auto *callView = qobject_cast<TrayCallView *>(row->defaultWidget());
    ASSERT_NE(callView, nullptr);
    EXPECT_EQ(callView->subtitle().text(), QStringLiteral("Connected"));
    QAction *header = actionTitled(menu, QStringLiteral("Recording · 1:05"));
    ASSERT_NE(header, nullptr);
    EXPECT_FALSE(header->isEnabled());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    saveShot(menu.grab().toImage(), QStringLiteral("menu-call-and-recording"));

    // A tick and a mute while open: the same actions change in place.
    recording.setDuration(66.4);
    // 66.4 seconds are cut to 66, shown as 1:06. The new duration reaches the header only when
    // virtual time moves on and the tick runs.
    scheduler.advance(1s);
    voice.setMuted(true);
    EXPECT_TRUE(menu.isVisible());
    // Comparing pointers shows that the row was kept; a rebuilt menu with the same texts would
    // fail here.
    EXPECT_EQ(menu.actions().value(0), row);
    EXPECT_EQ(header->text(), QStringLiteral("Recording · 1:06"));
    EXPECT_EQ(callView->muteSymbol(), QStringLiteral("mic.slash.fill"));
    saveShot(menu.grab().toImage(), QStringLiteral("menu-call-and-recording-later"));

    // Stopping the recording by other means closes the menu.
    recording.setState(TrayRecorderState::Idle);
    scheduler.runDue();
    EXPECT_FALSE(menu.isVisible());
    EXPECT_FALSE(controller->isTracking());
    EXPECT_EQ(actionTitled(menu, QStringLiteral("Done")), nullptr);

    // Destroying the controller by hand lets work still queued at its end run while the fakes
    // exist.
    controller.reset();
    scheduler.runDue();
}

} // namespace
} // namespace zelm::test

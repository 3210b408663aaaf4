// The status item's picture, the call row and the settings bridge.
#include "TrayNeighbourFakes.h"

#include "desktop/tray/TrayController.h"
#include "desktop/tray/TrayCallView.h"
#include "desktop/tray/TrayIcon.h"
#include "desktop/tray/TraySettingsBridge.h"
#include "platform/tray/DummyStatusItem.h"
#include "VirtualScheduler.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QMainWindow>
#include <QTest>
#include <QVBoxLayout>

namespace zelm::test {
namespace {

// Writes <name>.png into $ZELM_MENUBAR_SHOTS when set, for looking at.
void saveTrayShot(const QImage &image, const QString &name)
{
    const QString dir = qEnvironmentVariable("ZELM_MENUBAR_SHOTS");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Counts nearly opaque, clearly red pixels, so blended edge pixels mostly drop out. QRect's bottom
// and right are the last row and column inside it, hence the inclusive loops; the area must lie
// within the image.
int redPixels(const QImage &image, const QRect &area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200 && c.red() > 200 && c.green() < 100 && c.blue() < 100)
                ++count;
        }
    }
    return count;
}

// Counts pixels that are more than half opaque, whatever their colour, as a measure of how much
// was drawn.
int inkPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y).alpha() > 128 ? 1 : 0;
    return count;
}

TEST(TrayIcon, LogoWithAndWithoutTheBadgeDot)
{
    const QImage plain = TrayIcon::logoImage(72, Qt::black);
    ASSERT_FALSE(plain.isNull());
    const QImage dotted = TrayIcon::withBadgeDot(plain, Qt::white);
    saveTrayShot(plain, QStringLiteral("icon-plain"));
    saveTrayShot(dotted, QStringLiteral("icon-badge"));

    // In the 18-unit square at 4 px a unit: the dot spans x 40..64, y 4..28.
    const QRect dot(44, 8, 16, 16);
    EXPECT_EQ(redPixels(plain, plain.rect()), 0);
    // The tested square covers x 44..59 and y 8..23, which is 256 pixels. Its corners are about
    // 11.3 px from the dot's centre at (52, 16), inside the radius of 12, so a bar of 150 leaves
    // room for drawing differences.
    EXPECT_GT(redPixels(dotted, dot), 150);
    // The dot ends at y 28; everything from y 32 down, over the full width, must be free of red.
    EXPECT_EQ(redPixels(dotted, QRect(0, 32, 72, 40)), 0) << "the dot stays in the top-right corner";
    // The logo is drawn and fills a fair part of the square.
    EXPECT_GT(inkPixels(plain), 72 * 72 / 5);

    // The icon the tray gets: several sizes, the dot only with a badge.
    const QIcon withBadge = TrayIcon::icon(true);
    const QIcon without = TrayIcon::icon(false);
    EXPECT_GE(withBadge.availableSizes().size(), 4);
    const QImage tray = withBadge.pixmap(QSize(22, 22)).toImage();
    saveTrayShot(withBadge.pixmap(QSize(64, 64)).toImage(), QStringLiteral("tray-icon-badge-64"));
    saveTrayShot(without.pixmap(QSize(64, 64)).toImage(), QStringLiteral("tray-icon-plain-64"));
    // At 22 px few pixels of the dot stay solid red, so the bar is far lower than for the large
    // image.
    EXPECT_GT(redPixels(tray, tray.rect()), 4);
    const QImage trayPlain = without.pixmap(QSize(22, 22)).toImage();
    EXPECT_EQ(redPixels(trayPlain, trayPlain.rect()), 0);

    EXPECT_TRUE(TrayIcon::logoImage(0, Qt::black).isNull());
}

class CallViewTest : public ::testing::Test {
protected:
    // The test's own views are gone by now, but the members still exist, so callbacks left in the
    // queue run before anything they may refer to is destroyed.
    ~CallViewTest() override { scheduler.runDue(); }

    VirtualScheduler scheduler;
    NotificationCenter center;
    // Must stay below center, since it is built from it and members are initialised in order of
    // declaration.
    FakeVoicePanel voice{center};
    int closes = 0;
    std::unique_ptr<TrayCallView> makeView()
    {
        // The view works on the fixture's voice panel and scheduler, so it must not outlive the
        // fixture. Instead of closing a menu, its close callback counts the requests.
        return std::make_unique<TrayCallView>(voice, scheduler, [this] { ++closes; });
    }
};

TEST_F(CallViewTest, ShowsTheCallItWasMadeFor)
{
    // One arrangement of the voice panel and what the row must show for it. The mute label names
    // what a click would do, so a muted call has the struck-out symbol and the label "Unmute".
    struct Row {
        const char *name;
        std::function<void(FakeVoicePanel &)> arrange;
        QString subtitle;
        bool enabled;
        QString muteSymbol;
        QString muteLabel;
    };
    const std::vector<Row> rows = {
        {"connected", [](FakeVoicePanel &v) { v.startCall(); }, QStringLiteral("Connected"), true,
         QStringLiteral("mic"), QStringLiteral("Mute")},
        {"muted", [](FakeVoicePanel &v) { v.startCall(); v.setMuted(true); }, QStringLiteral("Connected"), true,
         QStringLiteral("mic.slash.fill"), QStringLiteral("Unmute")},
        {"two-word state", [](FakeVoicePanel &v) { v.startCall(QStringLiteral("reconnecting now")); },
         QStringLiteral("Reconnecting Now"), true, QStringLiteral("mic"), QStringLiteral("Mute")},
        {"ending", [](FakeVoicePanel &v) { v.startCall(); v.setEnding(true); }, QStringLiteral("Ending…"), false,
         QStringLiteral("mic"), QStringLiteral("Mute")},
        {"no call", [](FakeVoicePanel &) {}, QStringLiteral("Call ended"), false, QStringLiteral("mic"),
         QStringLiteral("Mute")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Ends the call of the previous round so that each arrangement starts without one; the "no
        // call" round then leaves it that way.
        voice.finishCall();
        row.arrange(voice);
        auto view = makeView();
        EXPECT_EQ(view->title().text(), QStringLiteral("Diri Rezo"));
        EXPECT_EQ(view->subtitle().text(), row.subtitle);
        EXPECT_EQ(view->muteButton().isEnabled(), row.enabled);
        EXPECT_EQ(view->endButton().isEnabled(), row.enabled);
        EXPECT_EQ(view->muteSymbol(), row.muteSymbol);
        EXPECT_EQ(view->muteButton().toolTip(), row.muteLabel);
        EXPECT_EQ(view->endButton().toolTip(), QStringLiteral("End call"));
        EXPECT_EQ(view->size(), QSize(320, 52));
        // Spaces become dashes in the file name: "two-word state" is saved as
        // call-row-two-word-state.png.
        saveTrayShot(view->grab().toImage(), QStringLiteral("call-row-") + QString::fromLatin1(row.name).replace(QLatin1Char(' '), QLatin1Char('-')));
    }
}

TEST_F(CallViewTest, ClicksReachOnlyItsOwnCall)
{
    voice.startCall();
    // The id is kept because voice.id() will answer for a different call once the second one
    // starts.
    const QString first = voice.id();
    auto view = makeView();
    view->show();

    // Mute leaves the menu open.
    QTest::mouseClick(&view->muteButton(), Qt::LeftButton);
    EXPECT_EQ(voice.calls, QStringList{QStringLiteral("mute ") + first});
    EXPECT_EQ(closes, 0);

    // A click on the row outside the buttons closes the menu, then reveals.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(100, 26));
    EXPECT_EQ(closes, 1);
    // Still only the mute: the reveal is queued on the scheduler, so the menu has been told to
    // close before the panel is called.
    EXPECT_EQ(voice.calls.size(), 1);
    scheduler.runDue();
    EXPECT_EQ(voice.calls.last(), QStringLiteral("reveal ") + first);

    // A new call replaced it: the row reads "Call ended" and does nothing.
    voice.finishCall();
    voice.startCall();
    // The view stays tied to the call it was made for, so after a refresh it must not adopt the
    // new one, even though a call is active.
    view->refresh();
    EXPECT_EQ(view->subtitle().text(), QStringLiteral("Call ended"));
    // Forgets the earlier mute and reveal, so that anything found in the list afterwards comes
    // from the outdated row.
    voice.calls.clear();
    view->toggleMute();
    view->endCall();
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(100, 26));
    scheduler.runDue();
    EXPECT_TRUE(voice.calls.isEmpty());

    // End on a live row closes the menu and ends the call.
    auto live = makeView();
    live->show();
    // The clicks above may have added to the counter, so only the difference is compared.
    const int before = closes;
    QTest::mouseClick(&live->endButton(), Qt::LeftButton);
    EXPECT_EQ(closes, before + 1);
    // Comparing the whole list shows that the live row sent one request, with the new call's id,
    // and that nothing else came in.
    EXPECT_EQ(voice.calls, QStringList{QStringLiteral("end ") + voice.id()});
}

TEST(TraySettingsBridge, InstallsTheActionAndKeepsTheMainWindowAsItWas)
{
    VirtualScheduler scheduler;
    // Empty dependencies are enough here, because the test only looks at whether the settings
    // action is installed.
    TrayController controller(TrayController::Dependencies{});
    QMainWindow mainWindow;
    mainWindow.setObjectName(QStringLiteral("main"));
    QStringList log;
    TraySettingsBridge::Dependencies deps;
    deps.controller = &controller;
    deps.scheduler = &scheduler;
    deps.existingMainWindow = [&mainWindow] { return &mainWindow; };
    deps.suppressMainWindowAutoShowOnNextActivate = [&log] { log << QStringLiteral("suppress"); };
    // Opening settings activates the application, which brings the main
    // window forward unless the bridge hides it again.
    deps.openSettings = [&log, &mainWindow] {
        log << QStringLiteral("open settings");
        mainWindow.show();
    };
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    auto *bridge = new TraySettingsBridge(deps);
    // The layout makes the bridge a child of content, which the main window takes over as its
    // central widget, so the raw pointers are not deleted here.
    layout->addWidget(bridge);
    mainWindow.setCentralWidget(content);
    EXPECT_FALSE(controller.hasOpenSettings());

    // Hidden main window: it stays hidden.
    mainWindow.show();
    ASSERT_TRUE(controller.hasOpenSettings()) << "installed when the content appears";
    mainWindow.hide();
    bridge->openSettingsFromMenu();
    // The order matters: the suppression has to be in force before opening the settings activates
    // the application.
    EXPECT_EQ(log, (QStringList{QStringLiteral("suppress"), QStringLiteral("open settings")}));
    // Visibility is checked only after the queued work has run, because the fake openSettings has
    // just shown the window and the bridge hides it again later.
    scheduler.runDue();
    EXPECT_FALSE(mainWindow.isVisible());

    // Visible main window: it stays visible.
    mainWindow.show();
    bridge->openSettingsFromMenu();
    scheduler.runDue();
    EXPECT_TRUE(mainWindow.isVisible());
    // The bridge sits in a layout but must take up no room in the window.
    EXPECT_EQ(bridge->size(), QSize(0, 0));
}

} // namespace
} // namespace zelm::test

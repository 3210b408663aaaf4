// The whole menu-bar item on a desktop with a StatusNotifierItem host: the
// controller's menu, tooltip and picture as a panel reads them over D-Bus.
#include "TrayNeighbourFakes.h"
#include "SniSession.h"

#include "desktop/tray/TrayController.h"
#include "auth/recovery/AuthModel.h"
#include "auth/websession/WebSessionGeneration.h"
#include "core/NotificationCenter.h"
#include "VirtualScheduler.h"
#include "Wait.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QImage>
#include <QTest>

#include <chrono>
#include <iostream>

using namespace std::chrono_literals;

namespace zelm::test {
namespace {

// The largest of the item's IconPixmap images (ARGB32, network byte order).
QImage largestPixmap(const QVariant &value)
{
    // A null image has width 0, so the first well-formed entry wins and an empty list comes back
    // as a null image.
    QImage best;
    const QDBusArgument argument = value.value<QDBusArgument>();
    // The property is an array of (width, height, bytes) structures, and each has to be entered
    // and left explicitly to keep the reader in step.
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
        // Four bytes per pixel are required, so a 22 by 22 image must bring 1936 bytes; a shorter
        // array would let the loops below read past its end. The structure is already closed here,
        // so skipping an entry does not upset the reader.
        if (width <= best.width() || bytes.size() != width * height * 4)
            continue;
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Network order puts alpha first, then red, green and blue, while qRgba() takes
                // alpha last. In a 22 pixel wide image, pixel (3, 2) starts at byte (2 * 22 + 3) *
                // 4 = 188.
                const auto *p = reinterpret_cast<const uchar *>(bytes.constData()) + (y * width + x) * 4;
                image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
            }
        }
        best = image;
    }
    argument.endArray();
    return best;
}

int redPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Thresholds rather than one exact red, so slightly blended pixels still count while
            // faint edges do not.
            count += c.alpha() > 200 && c.red() > 200 && c.green() < 100 && c.blue() < 100 ? 1 : 0;
        }
    return count;
}

void saveShot(const QImage &image, const QString &name)
{
    // Pictures are written only when the variable names a directory; a failed write does not
    // affect the test's result.
    const QString dir = qEnvironmentVariable("ZELM_MENUBAR_SHOTS");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// One controller lives through all the phases, and each phase starts from the state the one before
// left behind. Changes made on the fakes need scheduler.runDue() to run due work, and then
// polling, because the panel's side is read back over D-Bus. The quit click comes last, when no
// recording is left to block it.
TEST(TrayItem, APanelSeesTheMenuTheTooltipAndTheBadge)
{
    SniSession &session = *SniSession::current();
    // Everything the controller points to is declared before it, so it outlives the controller
    // even when an ASSERT leaves the test early.
    VirtualScheduler scheduler;
    NotificationCenter center;
    auth::AuthModel authModel{auth::AuthModel::Dependencies{}};
    auth::WebSessionGeneration webSession;
    FakeRecording recording;
    FakeVoicePanel voice(center);
    FakeBadge badge;
    QStringList commands;
    TrayController::Dependencies deps;
    deps.authModel = &authModel;
    deps.webSession = &webSession;
    deps.recording = &recording;
    deps.voicePanel = &voice;
    deps.badge = &badge;
    deps.scheduler = &scheduler;
    deps.notifications = &center;
    // The neighbours are fakes but the status item is the platform's own, so what is read below
    // has really crossed the bus.
    deps.makeStatusItem = [] { return platform::makeStatusItem(); };
    deps.commands.requestQuit = [&commands] { commands << QStringLiteral("quit"); };
    deps.commands.isMessaging = [] { return false; };
    auto controller = std::make_unique<TrayController>(std::move(deps));
    controller->setOpenSettings([&commands] { commands << QStringLiteral("settings"); });
    controller->start();
    scheduler.runDue();

    const auto service = session.waitForItem();
    // Every later call dereferences the service name, so the test stops here without one.
    ASSERT_TRUE(service);
    const QString itemPath = QStringLiteral("/StatusNotifierItem");
    const QString sni = QStringLiteral("org.kde.StatusNotifierItem");
    // The menu's path is asked of the item, since the item is free to choose it.
    const QString menuPath =
        session.property(*service, itemPath, sni, QStringLiteral("Menu")).value<QDBusObjectPath>().path();

    // Signed out.
    auto layout = session.layout(*service, menuPath);
    ASSERT_TRUE(layout);
    std::cout << "== signed out, over dbusmenu\n" << SniSession::lines(*layout).join(QLatin1Char('\n')).toStdString() << "\n";
    EXPECT_EQ(SniSession::lines(*layout), (QStringList{QStringLiteral("Open Zelm"), QStringLiteral("Settings…"),
                                                       QStringLiteral("—"), QStringLiteral("Quit Zelm")}));

    // Signed in, recording at 65 s, a pending notification.
    authModel.apply(auth::SessionPhase::SignedIn, QStringLiteral("test"));
    // 65.3 s is one minute and 5.3 s, shown as 1:05 with the fraction dropped.
    recording.begin(65.3);
    badge.setCount(1);
    scheduler.runDue();
    // Each poll fetches the layout anew and leaves the matching one in `layout`, which the lines
    // after the wait read. value(0) yields an empty string for an empty menu instead of failing.
    const auto menuShows = [&](const QString &header) {
        return pumpUntil([&] {
            layout = session.layout(*service, menuPath);
            return layout && SniSession::lines(*layout).value(0) == header;
        });
    };
    const auto iconPixmap = [&] { return largestPixmap(session.property(*service, itemPath, sni, QStringLiteral("IconPixmap"))); };
    ASSERT_TRUE(menuShows(QStringLiteral("Recording · 1:05 (off)")));
    // The picture is a separate property from the menu, so it gets its own wait.
    ASSERT_TRUE(pumpUntil([&] { return redPixels(iconPixmap()) > 4; })) << "the badge reaches the picture";
    const QStringList lines = SniSession::lines(*layout);
    std::cout << "== recording at 65 s, over dbusmenu\n" << lines.join(QLatin1Char('\n')).toStdString() << "\n";
    EXPECT_EQ(lines.mid(0, 6), (QStringList{QStringLiteral("Recording · 1:05 (off)"), QStringLiteral("Done"),
                                            QStringLiteral("Pause"), QStringLiteral("Open Transcript"),
                                            QStringLiteral("Discard Recording"), QStringLiteral("—")}));
    EXPECT_TRUE(lines.contains(QStringLiteral("Notifications")));
    // While a recording runs, quitting and starting another are both off; the two leading spaces
    // mark a row inside a submenu.
    EXPECT_TRUE(lines.contains(QStringLiteral("Quit Zelm (off)")));
    EXPECT_TRUE(lines.contains(QStringLiteral("  New Recording (off)")));

    const QVariant tip = session.property(*service, itemPath, sni, QStringLiteral("ToolTip"));
    const QString title = SniSession::toolTipTitle(tip);
    EXPECT_EQ(title, QStringLiteral("Zelm menu — 1:05"));

    const QImage withBadge = iconPixmap();
    saveShot(withBadge, QStringLiteral("sni-icon-badge"));
    EXPECT_FALSE(withBadge.isNull());
    EXPECT_GT(redPixels(withBadge), 4);

    // The recording stops and the badge clears: the dot leaves the picture.
    recording.setState(TrayRecorderState::Idle);
    badge.setCount(0);
    scheduler.runDue();
    ASSERT_TRUE(pumpUntil([&] { return redPixels(iconPixmap()) == 0; })) << "the dot leaves the picture";
    const QImage plain = iconPixmap();
    saveShot(plain, QStringLiteral("sni-icon-plain"));
    // A null image also counts zero red pixels, so the wait above could pass without a picture;
    // this check rules that out.
    EXPECT_FALSE(plain.isNull());
    EXPECT_EQ(redPixels(plain), 0);

    // The panel opens the menu: the controller tracks it, and a tick moves
    // the header in place instead of rebuilding the open menu.
    recording.begin(10);
    scheduler.runDue();
    ASSERT_TRUE(pumpUntil([&] {
        layout = session.layout(*service, menuPath);
        return layout && SniSession::lines(*layout).value(0).startsWith(QStringLiteral("Recording · 0:10"));
    }));
    // AboutToShow is what a dbusmenu host calls before it shows a menu, and id 0 is the root.
    const QDBusMessage shown = session.call(*service, menuPath, QStringLiteral("com.canonical.dbusmenu"),
                                            QStringLiteral("AboutToShow"), {0});
    ASSERT_EQ(shown.type(), QDBusMessage::ReplyMessage) << shown.errorMessage().toStdString();
    QTRY_VERIFY(controller->isTracking());
    // The fake sends no signal for a new duration, so only the tick that advance(1s) sets off can
    // bring 0:11 into the header.
    recording.setDuration(11.2);
    scheduler.advance(1s);
    ASSERT_TRUE(pumpUntil([&] {
        layout = session.layout(*service, menuPath);
        return layout && SniSession::find(*layout, QStringLiteral("Recording · 0:11"));
    }));
    EXPECT_NE(SniSession::find(*layout, QStringLiteral("Recording · 0:11")), nullptr);
    ASSERT_TRUE(session.event(*service, menuPath, 0, QStringLiteral("closed")));
    QTRY_VERIFY(!controller->isTracking());
    recording.setState(TrayRecorderState::Idle);
    scheduler.runDue();

    // "Quit Zelm" clicked from the panel reaches the quit path, once the
    // menu no longer shows the recording.
    ASSERT_TRUE(pumpUntil([&] {
        // The quit row is off during a recording, so its id is taken from a layout fetched after
        // the header is gone.
        layout = session.layout(*service, menuPath);
        return layout && !SniSession::lines(*layout).value(0).startsWith(QStringLiteral("Recording ·"));
    }));
    const auto *quit = SniSession::find(*layout, QStringLiteral("Quit Zelm"));
    ASSERT_NE(quit, nullptr);
    ASSERT_TRUE(session.click(*service, menuPath, quit->id));
    // The click arrives through the event loop and its command then waits on the virtual
    // scheduler, so every poll runs the scheduler before it looks.
    QTRY_VERIFY((scheduler.runDue(), !commands.isEmpty()));
    EXPECT_EQ(commands, QStringList{QStringLiteral("quit")});

    // The controller goes first, while the scheduler and the fakes still exist; the last runDue()
    // runs whatever is still due without it.
    controller.reset();
    scheduler.runDue();
}

} // namespace
} // namespace zelm::test

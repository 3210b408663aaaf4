// Through the app's own services (a nested service root): files opened with
// the app that the launcher cannot take, which the app tells of on a
// stand-in notification server.
#include "FakeDesktopNotifications.h"
#include "FakeRealtimeClient.h"
#include "Wait.h"

#include "app/lifecycle/AppDelegate.h"
#include "app/notifications/NotificationServices.h"
#include "app/quicklaunch/QuickLaunchServices.h"
#include "auth/ZelmConvexAuthOperations.h"
#include "core/ServiceRoot.h"
#include "quicklaunch/views/QuickLaunchWindow.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelm::app {
namespace {

// The app's notifications, shown on a stand-in server: put in place before
// anything of the nested root sends one (null when it came too late).
test::FakeDesktopNotifications *standInNotifications()
{
    auto desktop = std::make_unique<test::FakeDesktopNotifications>();
    test::FakeDesktopNotifications *shown = desktop.get();
    ServiceRoot::current().instance<NotificationServices>(
        [&desktop] { return std::make_unique<NotificationServices>(std::move(desktop)); });
    return desktop ? nullptr : shown;
}

// Files opened with the app in the classic interface, more than a message
// takes, one too large and one gone: the launcher opens with as many as it
// takes, and the user is told which were left out and why.
TEST(AssembledOpenedFilesLeftOut, TheUserHearsWhichOpenedFilesTheLauncherLeftOutAndWhy)
{
    ServiceRoot root;
    test::FakeRealtimeClient realtime;
    auth::setConvexClient(realtime);
    test::FakeDesktopNotifications *notifications = standInNotifications();
    ASSERT_NE(notifications, nullptr);
    QTemporaryDir dir;
    QList<QUrl> urls;
    for (int i = 0; i < quicklaunch::maxAttachments + 1; ++i) {
        QFile note(dir.filePath(QStringLiteral("note-%1.txt").arg(i)));
        ASSERT_TRUE(note.open(QIODevice::WriteOnly));
        note.write("minutes");
        urls << QUrl::fromLocalFile(note.fileName());
    }
    QFile huge(dir.filePath(QStringLiteral("huge.mov")));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize(quicklaunch::maxAttachmentBytes + 1));
    huge.close();
    urls.insert(2, QUrl::fromLocalFile(huge.fileName()));
    urls.insert(5, QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.pdf"))));

    AppDelegate::Dependencies deps = AppDelegate::liveDependencies();
    deps.openedFiles = &openedFilesPanels();
    AppDelegate delegate(std::move(deps));
    bool handled = false;
    QObject::connect(&delegate, &AppDelegate::openedFilesHandled, [&handled] { handled = true; });
    delegate.openUrls(urls);
    ASSERT_TRUE(test::pumpUntil([&] { return handled; }));

    quicklaunch::QuickLaunchPanel &launcher = QuickLaunchServices::shared().panel();
    ASSERT_TRUE(launcher.isVisible());
    auto *window = qobject_cast<quicklaunch::QuickLaunchWindow *>(launcher.window());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->model().droppedFiles().size(), std::size_t(quicklaunch::maxAttachments));
    ASSERT_TRUE(test::pumpUntil([&] { return !notifications->added.empty(); }))
        << "the files left out were never mentioned";
    ASSERT_EQ(notifications->added.size(), 1u);
    EXPECT_EQ(notifications->added.front().body,
              QStringLiteral("Not added: huge.mov (larger than 20 MiB); gone.pdf (could not be read). A message takes "
                             "at most 20 attachments: 1 more was not added."));
    launcher.hide();
    test::drainQueued();
}

} // namespace
} // namespace zelm::app

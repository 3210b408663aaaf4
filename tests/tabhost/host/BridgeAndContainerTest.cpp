/*
 * Checks how posted notifications drive the tab host and how a container widget shows the host's
 * tabs. The first group posts to the fixture's notification centre and reads the outcome from the
 * host, the fake tabs or the captured log. Most posts take effect only after runLater(), while
 * recordingChannelReady acts before post() returns. The second group opens tabs through the host
 * and looks at the parents, visibility and pixels of their widgets. The last test calls the
 * container's static steps directly, without a host.
 */
#include "HostFixture.h"

#include "tabhost/host/WebViewTabContainer.h"
#include "tabhost/host/WebViewTabHostBridge.h"

#include "core/NotificationNames.h"

#include <QDir>
#include <QEvent>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

namespace zelm::tabhost::test {
namespace {

namespace Name = NotificationName;
namespace Key = NotificationUserInfoKey;

using Bridge = HostFixture;

TEST_F(Bridge, RecordingChannelOpensMessagesOnlyInTheForeground)
{
    // While the application is inactive the same post opens no tab, so a finished recording does
    // not change what is open in the background.
    host->applicationActivityChanged(false);
    runLater();
    notifications.post("recordingChannelReady", {{"channelId", "c1"}});
    EXPECT_TRUE(host->tabs().empty());

    host->applicationActivityChanged(true);
    runLater();
    notifications.post("recordingChannelReady", {{"channelId", "c1"}});
    // Handled at once, without waiting for the event loop.
    ASSERT_EQ(tabIds(), QStringList{"tab-messages"});
    EXPECT_EQ(host->activeTab()->path(), "/messages?channel=c1");
}

TEST_F(Bridge, ChannelIdentifierCannotAddQueryItems)
{
    // The id is encoded as one query value: "&" becomes %26, "=" %3D and "#" %23. It can neither
    // add isWebView as a second item nor start a fragment.
    notifications.post("recordingChannelReady", {{"channelId", "c1&isWebView=true#x"}});
    ASSERT_EQ(tabIds(), QStringList{"tab-messages"});
    EXPECT_EQ(host->activeTab()->path(), "/messages?channel=c1%26isWebView%3Dtrue%23x");
    // A number or a missing id is ignored and leaves the path as it was, rather than opening
    // messages without a channel.
    notifications.post("recordingChannelReady", {{"channelId", 42}});
    notifications.post("recordingChannelReady", {});
    EXPECT_EQ(host->activeTab()->path(), "/messages?channel=c1%26isWebView%3Dtrue%23x");

    messaging = true;
    // The old host goes together with its tabs, so the list starts empty. In messaging mode the
    // same path opens in the single "desktop" tab.
    host = makeHost();
    notifications.post("recordingChannelReady", {{"channelId", "c2"}});
    ASSERT_EQ(tabIds(), QStringList{"desktop"});
    EXPECT_EQ(host->activeTab()->path(), "/messages?channel=c2");
}

TEST_F(Bridge, NavigationNeedsAStringPathAndFollowsLater)
{
    notifications.post(Name::navigateInWebView, {});
    notifications.post(Name::navigateInWebView, {{Key::path, 7}});
    runLater();
    EXPECT_TRUE(host->tabs().empty());
    notifications.post(Name::navigateInWebView, {{Key::path, "/assistant/a1"}});
    // Still empty right after the post, because the navigation is queued for the event loop.
    EXPECT_TRUE(host->tabs().empty());
    runLater();
    EXPECT_EQ(tabIds(), QStringList{"thread-a1"});
}

TEST_F(Bridge, CommandsReachTheActiveTab)
{
    auto home = open("/");
    notifications.post(Name::webViewGoBack);
    notifications.post(Name::webViewGoForward);
    notifications.post(Name::webViewReload);
    notifications.post(Name::openCommandPalette, {{Key::query, "find"}});
    // A query of the wrong type still opens the palette, only without a query. A navigation with a
    // bad path, in contrast, is dropped whole.
    notifications.post(Name::openCommandPalette, {{Key::query, 3}});
    notifications.post(Name::openCreateTeam);
    runLater();
    auto *tab = fake(home);
    EXPECT_EQ(tab->backs, 1);
    EXPECT_EQ(tab->forwards, 1);
    EXPECT_EQ(tab->reloads, std::vector<QString>{"manual"});
    EXPECT_EQ(tab->commandPalettes, (std::vector<std::optional<QString>>{QString("find"), std::nullopt}));
    EXPECT_EQ(tab->createTeams, 1);
}

TEST_F(Bridge, ComposerNotificationChecksItsSession)
{
    signedIn = false;
    // Signed out, a request tied to a session generation is dropped, even though 0 is still the
    // current generation.
    notifications.post(Name::openComposerOverlay, {{Key::view, "task"}, {Key::webSessionGeneration, 0}});
    runLater();
    EXPECT_TRUE(log.contains("Composer notification dropped — session changed"));
    EXPECT_EQ(host->pendingActivation(), std::nullopt);
    EXPECT_EQ(host->pendingComposerRequest(), std::nullopt);

    // Without a generation there is no session to compare, so the request is kept as pending,
    // together with an activation of the home tab.
    notifications.post(Name::openComposerOverlay, {{Key::view, "task"}, {Key::initialInput, "hi"}});
    runLater();
    EXPECT_EQ(host->pendingActivation(), (WebViewTabHost::PendingActivation{"home", "/"}));
    ASSERT_TRUE(host->pendingComposerRequest().has_value());
    EXPECT_EQ(host->pendingComposerRequest()->initialInput, QString("hi"));

    // Signed in, a stale generation activates nothing.
    signedIn = true;
    // The same message was logged above. Without clearing, the check below would pass on the old
    // entry.
    log.clear();
    // Moves the generation from 0 to 1, so a post that carries 0 is stale and one that carries 1
    // is accepted.
    generation.bump();
    notifications.post(Name::openComposerOverlay, {{Key::webSessionGeneration, 0}});
    runLater();
    EXPECT_TRUE(host->tabs().empty());
    EXPECT_TRUE(log.contains("Composer notification dropped — session changed"));

    notifications.post(Name::openComposerOverlay, {{Key::webSessionGeneration, qint64(1)}, {Key::view, "v"}});
    runLater();
    ASSERT_EQ(tabIds(), QStringList{"home"});
    EXPECT_EQ(tab("home")->composerOverlays.size(), 1u);
}

TEST_F(Bridge, GoesAwayWithTheHost)
{
    // From here the host pointer is null, so the test looks at the fixture's own list of made
    // tabs. A handler left registered would run against a destroyed host.
    host.reset();
    notifications.post(Name::navigateInWebView, {{Key::path, "/"}});
    notifications.post("recordingChannelReady", {{"channelId", "c1"}});
    runLater();
    EXPECT_TRUE(made.empty());
}

// Counts a widget's re-parenting.
class ParentChanges : public QObject {
public:
    int count = 0;

protected:
    // Returning false lets the event go on to the widget, so counting does not alter its
    // behaviour.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::ParentChange)
            ++count;
        return false;
    }
};

using Container = HostFixture;

TEST_F(Container, ShowsExactlyTheActiveTabOnceTheWindowIsVisible)
{
    // Locals are destroyed in reverse order, so the container goes before its window. A parent
    // destroyed first would try to delete a child that lives on the stack.
    QWidget window;
    window.resize(400, 300);
    WebViewTabContainer container(*host, &window);
    container.setGeometry(0, 0, 400, 300);
    QWidget other(&container); // not a tab view: never removed
    auto home = open("/");
    auto messages = open("/messages");
    // Opening a tab alone does not attach its view. That waits until the window is visible.
    EXPECT_EQ(home->view()->parentWidget(), nullptr);

    window.show();
    runLater();
    ASSERT_EQ(home->view()->parentWidget(), &container);
    ASSERT_EQ(messages->view()->parentWidget(), &container);
    EXPECT_FALSE(messages->view()->isHidden());
    EXPECT_TRUE(home->view()->isHidden());
    EXPECT_EQ(messages->view()->geometry(), container.rect());

    // Installed after the first attachment, so only the switch between tabs is counted. Switching
    // must show and hide the views without re-parenting them.
    ParentChanges changes;
    home->view()->installEventFilter(&changes);
    messages->view()->installEventFilter(&changes);
    open("/");
    EXPECT_FALSE(home->view()->isHidden());
    EXPECT_TRUE(messages->view()->isHidden());
    EXPECT_EQ(changes.count, 0);

    container.resize(500, 350);
    EXPECT_EQ(home->view()->geometry(), container.rect());

    // A removed tab's view leaves at the next update, even while hidden.
    window.hide();
    // The views are checked without running the event loop, so they are detached within this call.
    host->resetForInterfaceChange();
    EXPECT_EQ(home->view()->parentWidget(), nullptr);
    EXPECT_EQ(messages->view()->parentWidget(), nullptr);
    EXPECT_EQ(other.parentWidget(), &container);
}

TEST_F(Container, RefreshesTheRecordingBridgeOncePerTabAndWindow)
{
    // Declared before the container, which later becomes its child, so that it is destroyed after
    // it.
    QWidget second;
    QWidget window;
    WebViewTabContainer container(*host, &window);
    auto home = open("/");
    window.show();
    runLater();
    EXPECT_EQ(fake(home)->recordingRefreshes, 1);
    // The active tab and the window are both unchanged, so the repeated notice brings no second
    // refresh.
    host->noteContainerAttached();
    runLater();
    EXPECT_EQ(fake(home)->recordingRefreshes, 1);
    auto messages = open("/messages");
    runLater();
    EXPECT_EQ(fake(messages)->recordingRefreshes, 1);
    // Coming back to a tab counts as a new activation: home goes from 1 to 2 although it was
    // refreshed before.
    open("/");
    runLater();
    EXPECT_EQ(fake(home)->recordingRefreshes, 2);

    // Another window: once more.
    container.setParent(&second);
    second.show();
    // setParent() hides a widget, so the container has to be shown again in its new window.
    container.show();
    runLater();
    EXPECT_EQ(fake(home)->recordingRefreshes, 3);
}

TEST_F(Container, PaintsOnlyTheActiveTab)
{
    QWidget window;
    window.resize(240, 160);
    WebViewTabContainer container(*host, &window);
    container.setGeometry(window.rect());
    // Fills a view with one flat colour, so a single pixel tells which tab was painted.
    auto paint = [](const std::shared_ptr<HostedTab> &tab, Qt::GlobalColor colour) {
        QPalette palette;
        palette.setColor(QPalette::Window, colour);
        tab->view()->setPalette(palette);
        tab->view()->setAutoFillBackground(true);
    };
    auto home = open("/");
    auto messages = open("/messages");
    paint(home, Qt::red);
    paint(messages, Qt::blue);
    window.show();
    runLater();
    QImage shot = container.grab().toImage();
    // The pictures are kept for looking at by eye. Whether saving worked does not affect the test.
    shot.save(QDir::temp().filePath("tabhost-container-messages.png"));
    EXPECT_EQ(shot.pixelColor(10, 10), QColor(Qt::blue));
    // Together with the pixel near the opposite corner, this shows that the view covers the
    // container and not just part of it.
    EXPECT_EQ(shot.pixelColor(shot.width() - 10, shot.height() - 10), QColor(Qt::blue));
    open("/");
    shot = container.grab().toImage();
    shot.save(QDir::temp().filePath("tabhost-container-home.png"));
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(Qt::red));
}

TEST(ContainerSteps, ReconcileChangesNothingWithoutAVisibleWindow)
{
    QWidget container;
    QWidget view;
    // Returns false and leaves the view without a parent, because the container is not on screen
    // yet.
    EXPECT_FALSE(WebViewTabContainer::reconcile(container, {{"home", &view}}, QString("home")));
    EXPECT_EQ(view.parentWidget(), nullptr);
    container.show();
    // With no active tab the views are still attached, but all of them stay hidden.
    EXPECT_TRUE(WebViewTabContainer::reconcile(container, {{"home", &view}}, std::nullopt));
    EXPECT_EQ(view.parentWidget(), &container);
    EXPECT_TRUE(view.isHidden());
    // An empty list keeps no view, so the one attached above is released.
    WebViewTabContainer::prune(container, {});
    EXPECT_EQ(view.parentWidget(), nullptr);
}

} // namespace
} // namespace zelm::tabhost::test

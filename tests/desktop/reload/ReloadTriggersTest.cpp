// Application and window state changes lead the coordinator to look at its
// requests again (one look for a burst of changes).
#include "FakeReloadWebView.h"
#include "OffscreenPage.h"

#include "VirtualScheduler.h"
#include "desktop/reload/DesktopReloadCoordinator.h"
#include "desktop/reload/DesktopReloadTriggers.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <memory>

namespace zelm::desktop::test {
namespace {

using namespace std::chrono_literals;

TEST(ReloadTriggersTest, WindowChangesStartAWaitingRequest)
{
    VirtualScheduler scheduler;
    DesktopReloadCoordinator::Environment env;
    env.signedIn = [] { return true; };
    env.reachable = [] { return true; };
    env.nativeWorkPending = [] { return false; };
    env.recoveryActive = [] { return false; };
    env.sessionGeneration = [] { return quint64(1); };
    env.sameOriginAsWebApp = [](const QUrl &url) { return url.host() == QLatin1String("app.zelm.test"); };
    auto coordinator = std::make_unique<DesktopReloadCoordinator>(std::move(env), scheduler);
    auto triggers = std::make_unique<DesktopReloadTriggers>(*coordinator, scheduler);

    FakeReloadWebView view;
    view.documentID = QStringLiteral("6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab");
    view.functions[QStringLiteral("__zelmDesktopCanReload")] = true;
    view.visible = true;
    int reloads = 0;
    coordinator->request(&view, view.documentID, DesktopReloadCoordinator::Reason::BundleAge, [] { return true; }, {},
                         [&](DesktopReloadCoordinator::Reason) { ++reloads; });
    EXPECT_FALSE(coordinator->isAttempting(&view));

    // The document went out of sight; nothing looks until a window changes.
    view.visible = false;
    scheduler.advance(5s);
    EXPECT_FALSE(coordinator->isAttempting(&view));

    QWidget window;
    window.show();
    window.showMinimized();
    // The window's events of the burst arrive, each a change the triggers see.
    ASSERT_TRUE(webview::test::pumpUntil([&] { return window.isMinimized() && scheduler.pendingCount() >= 1; }, 5s));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(scheduler.pendingCount(), 1u) << "one look for the burst";
    scheduler.runDue();
    EXPECT_TRUE(coordinator->isAttempting(&view));
    scheduler.advance(2100ms);
    EXPECT_EQ(reloads, 1);

    triggers.reset();
    coordinator.reset();
    scheduler.advance(5s);
}

} // namespace
} // namespace zelm::desktop::test

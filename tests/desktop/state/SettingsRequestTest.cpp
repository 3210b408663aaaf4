// The latched settings request: set before the main window shows, consumed
// once by the first listener on screen.
#include "core/NotificationCenter.h"
#include "desktop/state/DesktopSettingsRequest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <memory>

namespace zelm::desktop::test {
namespace {

// The pending flag belongs to the process and not to a window, so it is cleared on both sides of
// each test to keep a request from leaking into the next one.
class SettingsRequestTest : public ::testing::Test {
protected:
    void SetUp() override { DesktopSettingsRequest::setPending(false); }
    void TearDown() override { DesktopSettingsRequest::setPending(false); }

    // A main window whose content holds a listener.
    std::unique_ptr<QWidget> makeWindow(int &opened)
    {
        auto window = std::make_unique<QWidget>();
        // The window owns the listener as its parent. The callback keeps a reference to the
        // counter, so the counter must outlive the window; the tests declare it first.
        new DesktopNativeCommandListener([&opened] { ++opened; }, window.get());
        return window;
    }
};

TEST_F(SettingsRequestTest, OpenWindowConsumesOnceThroughTheNotification)
{
    int opened = 0;
    auto window = makeWindow(opened);
    window->show();
    EXPECT_EQ(opened, 0) << "no request pending when it came on screen";

    bool pendingDuringShow = false;
    // The window is already on screen, so no show event will come; the notification is what makes
    // the listener consume the request.
    DesktopSettingsRequest::open([&] { pendingDuringShow = DesktopSettingsRequest::pending(); });
    EXPECT_TRUE(pendingDuringShow) << "the flag is set before the window is shown";
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(DesktopSettingsRequest::pending());

    window->hide();
    window->show();
    EXPECT_EQ(opened, 1) << "a later appearance finds nothing";
}

TEST_F(SettingsRequestTest, ClosedWindowOpensSettingsWhenRecreated)
{
    int opened = 0;
    std::unique_ptr<QWidget> window;
    // Nothing is created here, so the request stays latched. It is a flag and not a count, so
    // repeating it adds nothing.
    DesktopSettingsRequest::open([] {});
    DesktopSettingsRequest::open([] {});
    EXPECT_TRUE(DesktopSettingsRequest::pending());

    DesktopSettingsRequest::open([&] {
        window = makeWindow(opened);
        window->show();
    });
    EXPECT_EQ(opened, 1) << "three requests before a listener: one opening";
    // The request was used up when the window appeared, so another notification finds nothing to
    // open.
    NotificationCenter::defaultCenter().post(DesktopSettingsRequest::notificationName);
    EXPECT_EQ(opened, 1);
}

TEST_F(SettingsRequestTest, WithdrawnRequestOpensNothing)
{
    int opened = 0;
    DesktopSettingsRequest::open([] {});
    DesktopSettingsRequest::setPending(false);
    auto window = makeWindow(opened);
    window->show();
    EXPECT_EQ(opened, 0);
}

TEST_F(SettingsRequestTest, TwoListenersOpenOnce)
{
    int first = 0;
    int second = 0;
    auto a = makeWindow(first);
    auto b = makeWindow(second);
    a->show();
    b->show();
    DesktopSettingsRequest::open([] {});
    // The first listener clears the flag, and the second, told of the same request, finds it
    // already gone.
    EXPECT_EQ(first + second, 1);
    EXPECT_EQ(first, 1) << "observers run in the order they were added";
}

TEST_F(SettingsRequestTest, HiddenWindowDoesNotSwallowTheRequest)
{
    int opened = 0;
    auto window = makeWindow(opened);
    DesktopSettingsRequest::open([] {});
    // The listener exists but is not on screen, so it leaves the flag for the moment its window is
    // shown.
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(DesktopSettingsRequest::pending());
    window->show();
    EXPECT_EQ(opened, 1);
}

} // namespace
} // namespace zelm::desktop::test

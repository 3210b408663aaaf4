// Switching the main window between the desktop-shell and classic looks,
// against a window whose every write is counted.
#include "mainwindow/views/WindowBackgroundConfigurator.h"

#include <QWidget>

#include <gtest/gtest.h>

using namespace zelm::mainwindow;

namespace {

// Keeps the window's state in plain fields and counts every setter call. A test seeds a look, runs
// the configurator, then compares both the resulting state and the number of writes. Assigning a
// field directly leaves the count alone, which lets a test act as other code that changes the
// window. The last test uses no fake: there a WindowBackgroundView drives a real QWidget.
class FakeChrome final : public WindowChrome {
public:
    TitleBar bar;
    bool opaque = true;
    std::optional<QColor> background;
    // Raised even when a setter is given the value already held, so an equal count before and
    // after a pass means that nothing was written.
    int writes = 0;

    TitleBar titleBar() const override { return bar; }
    void setTitleBar(TitleBar b) override
    {
        bar = b;
        ++writes;
    }
    bool isOpaque() const override { return opaque; }
    void setOpaque(bool o) override
    {
        opaque = o;
        ++writes;
    }
    std::optional<QColor> backgroundColor() const override { return background; }
    void setBackgroundColor(const QColor &c) override
    {
        background = c;
        ++writes;
    }
};

const QColor classicColor(253, 253, 252);

} // namespace

TEST(WindowBackgroundConfigurator, WithoutAWindowNothingIsRecorded)
{
    WindowBackgroundConfigurator configurator;
    FakeChrome chrome;
    // The chrome is valid and the shell look is asked for, so the null window alone has to stop
    // the pass.
    configurator.configureIfNeeded(nullptr, &chrome, true, classicColor);
    EXPECT_EQ(chrome.writes, 0);
    EXPECT_FALSE(configurator.classicChrome());
    EXPECT_FALSE(configurator.configuredMessaging());
}

TEST(WindowBackgroundConfigurator, DesktopShellIsAppliedOnceAndClassicRestoresTheFirstMeeting)
{
    QObject window;
    FakeChrome chrome;
    // Differs from the shell's {true, true, false} in all three fields, so a restore that misses
    // one of them is noticed.
    chrome.bar = {false, false, true};
    WindowBackgroundConfigurator configurator;

    configurator.configureIfNeeded(&window, &chrome, true, classicColor);
    EXPECT_EQ(chrome.bar, (WindowChrome::TitleBar{true, true, false}));
    EXPECT_FALSE(chrome.opaque);
    EXPECT_EQ(chrome.background, QColor(Qt::transparent));
    // The count is compared because writing the same values again would leave the state looking
    // right.
    const int afterFirst = chrome.writes;
    configurator.configureIfNeeded(&window, &chrome, true, classicColor);
    EXPECT_EQ(chrome.writes, afterFirst) << "a configured window is not written again";

    configurator.configureIfNeeded(&window, &chrome, false, classicColor);
    EXPECT_EQ(chrome.bar, (WindowChrome::TitleBar{false, false, true})) << "the settings of the first meeting";
    EXPECT_TRUE(chrome.opaque);
    EXPECT_EQ(chrome.background, classicColor);
    const int configured = chrome.writes;
    configurator.configureIfNeeded(&window, &chrome, false, classicColor);
    EXPECT_EQ(chrome.writes, configured);

    // Someone else paints the window: the next pass puts everything back.
    chrome.background = QColor(Qt::red);
    // Set on the fields, not through the setters. Window, mode and colour are the same as in the
    // last pass, so the configurator can find the change only by reading the chrome back.
    chrome.bar = {true, true, true};
    chrome.opaque = false;
    configurator.configureIfNeeded(&window, &chrome, false, classicColor);
    EXPECT_EQ(chrome.background, classicColor);
    EXPECT_EQ(chrome.bar, (WindowChrome::TitleBar{false, false, true}));
    EXPECT_TRUE(chrome.opaque);

    // Back to the shell and classic again: still the first meeting's record.
    configurator.configureIfNeeded(&window, &chrome, true, classicColor);
    // A record taken again while the shell look was on would bring back {true, true, false} here.
    configurator.configureIfNeeded(&window, &chrome, false, classicColor);
    EXPECT_EQ(chrome.bar, (WindowChrome::TitleBar{false, false, true}));
}

TEST(WindowBackgroundConfigurator, AnotherWindowIsRecordedAfreshAndAGoneWindowCountsAsNew)
{
    WindowBackgroundConfigurator configurator;
    FakeChrome first;
    first.bar = {true, false, false};
    auto window = std::make_unique<QObject>();
    configurator.configureIfNeeded(window.get(), &first, false, classicColor);
    EXPECT_EQ(first.bar, (WindowChrome::TitleBar{true, false, false})) << "starting classic writes the record back";
    EXPECT_TRUE(first.opaque);
    EXPECT_EQ(first.background, classicColor);

    // Nothing tells the configurator that the window is gone; configuredWindow() has to turn null
    // by itself instead of keeping a dangling pointer.
    window.reset();
    EXPECT_EQ(configurator.configuredWindow(), nullptr);
    QObject second;
    FakeChrome other;
    other.bar = {false, true, false};
    configurator.configureIfNeeded(&second, &other, true, classicColor);
    // Has to restore {false, true, false}, the second window's own bar, and not the {true, false,
    // false} recorded for the first.
    configurator.configureIfNeeded(&second, &other, false, classicColor);
    EXPECT_EQ(other.bar, (WindowChrome::TitleBar{false, true, false}));
}

TEST(WindowBackgroundConfigurator, TheViewConfiguresTheRealWindowItIsShownIn)
{
    QWidget window;
    bool messaging = false;
    // The window is the view's parent and deletes it. The mode is read through the lambda, so each
    // later change of messaging is followed by refresh() to apply it.
    auto *view = new WindowBackgroundView([&] { return messaging; }, [] { return classicColor; }, &window);
    EXPECT_FALSE(view->configurator().configuredWindow()) << "not configured before it is shown";
    window.show();
    EXPECT_EQ(view->configurator().configuredWindow(), &window);
    EXPECT_TRUE(window.autoFillBackground());
    EXPECT_EQ(window.palette().color(QPalette::Window), classicColor);
    EXPECT_FALSE(window.testAttribute(Qt::WA_TranslucentBackground));

    messaging = true;
    view->refresh();
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(window.palette().color(QPalette::Window), QColor(Qt::transparent));
    messaging = false;
    view->refresh();
    EXPECT_FALSE(window.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(window.palette().color(QPalette::Window), classicColor);
}

// The main window's placement in the real defaults file: what is stored,
// what a stored frame may be, and where a new window opens.
#include "app/window/MainWindowPlacement.h"
#include "core/UserDefaults.h"

#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace zelm {
namespace {

TEST(MainWindowPlacement, FramesParseOnlyWhenWhole)
{
    struct Case {
        const char *text;
        std::optional<QRect> frame;
    };
    const Case cases[] = {
        {"10,20,1200,800", QRect(10, 20, 1200, 800)},
        {"-1280,0,1100,700", QRect(-1280, 0, 1100, 700)},
        {" 5 , 6 , 7 , 8 ", QRect(5, 6, 7, 8)},
        {"10,20,0,800", std::nullopt},
        {"10,20,1200,-1", std::nullopt},
        {"10,20,1200", std::nullopt},
        {"10,20,1200,800,1", std::nullopt},
        {"a,b,c,d", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MainWindowPlacement::parseFrame(QString::fromLatin1(c.text)), c.frame) << c.text;
    EXPECT_EQ(MainWindowPlacement::formatFrame(QRect(-3, 4, 1100, 600)), QStringLiteral("-3,4,1100,600"));
}

TEST(MainWindowPlacement, StoredPlacementSurvivesTheFileAndKeepsItsTypes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    {
        UserDefaults defaults(path);
        EXPECT_FALSE(MainWindowPlacement::read(defaults).frame);
        EXPECT_FALSE(MainWindowPlacement::read(defaults).maximized);
        MainWindowPlacement::write(defaults, {QRect(30, 40, 1150, 700), true});
    }
    UserDefaults reopened(path);
    const auto stored = MainWindowPlacement::read(reopened);
    EXPECT_EQ(stored.frame, QRect(30, 40, 1150, 700));
    EXPECT_TRUE(stored.maximized);
    EXPECT_TRUE(reopened.boolValue(QString::fromLatin1(MainWindowPlacement::maximizedKey)).has_value());
    EXPECT_EQ(reopened.stringValue(QString::fromLatin1(MainWindowPlacement::frameKey)), QStringLiteral("30,40,1150,700"));
    // A garbled frame is no frame.
    reopened.set(QString::fromLatin1(MainWindowPlacement::frameKey), QStringLiteral("wide"));
    EXPECT_FALSE(MainWindowPlacement::read(reopened).frame);
}

TEST(MainWindowPlacement, NewWindowOpensWhereItWasWhileThatIsOnAScreen)
{
    const QList<QRect> screens = {QRect(0, 0, 1280, 800), QRect(1280, 0, 1920, 1080)};
    struct Case {
        QRect stored;
        QPoint expectedTopLeft;
        QSize expectedSize;
    };
    const Case cases[] = {
        {QRect(50, 60, 700, 500), QPoint(50, 60), QSize(700, 500)},
        {QRect(1400, 100, 800, 600), QPoint(1400, 100), QSize(800, 600)},
        // Mostly off the right edge, a title bar's worth still shows.
        {QRect(3100, 100, 800, 600), QPoint(3100, 100), QSize(800, 600)},
        // Gone with a screen that is no longer there: centred on the first.
        {QRect(5000, 100, 800, 600), QPoint(240, 100), QSize(800, 600)},
        {QRect(-900, -700, 800, 600), QPoint(240, 100), QSize(800, 600)},
        // Never under the window's minimum.
        {QRect(10, 10, 200, 100), QPoint(10, 10), QSize(400, 300)},
    };
    for (const Case &c : cases) {
        QWidget window;
        window.setMinimumSize(400, 300);
        MainWindowPlacement::apply(window, {c.stored, false}, screens);
        EXPECT_EQ(window.pos(), c.expectedTopLeft) << qPrintable(MainWindowPlacement::formatFrame(c.stored));
        EXPECT_EQ(window.size(), c.expectedSize) << qPrintable(MainWindowPlacement::formatFrame(c.stored));
        EXPECT_FALSE(window.windowState() & Qt::WindowMaximized);
    }
    QWidget window;
    window.resize(640, 480);
    MainWindowPlacement::apply(window, {std::nullopt, true}, screens);
    EXPECT_EQ(window.size(), QSize(640, 480));
    EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
    // What a maximised window stores is its normal frame.
    const auto stored = MainWindowPlacement::of(window);
    EXPECT_TRUE(stored.maximized);
    ASSERT_TRUE(stored.frame);
    EXPECT_EQ(stored.frame->size(), QSize(640, 480));
}

} // namespace
} // namespace zelm

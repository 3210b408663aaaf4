// The taskbar icon: style preferences, the persisted icon, the recording
// dot, and the backend the process uses.
#include "core/Logger.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "platform/shell/ApplicationIcon.h"
#include "platform/shell/DummyTaskbarIcon.h"
#include "platform/shell/LinuxTaskbarIcon.h"
#include "platform/shell/PersistentTaskbarIcon.h"
#include "platform/shell/TaskbarIconStyle.h"

#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zelm;

namespace {

// A square of a single colour, so that reading one pixel is enough to tell which picture is being
// shown.
QImage filledIcon(QColor color, int side = 64)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

TEST(TaskbarIconStyle, StoredValuesWithTheirFallbacks)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("d.json")));
    // Nothing is stored yet, so these are the values for a fresh user: the nimbet style with the
    // tint on.
    EXPECT_EQ(TaskbarIconStyle::current(defaults), TaskbarIconStyle::nimbet);
    EXPECT_TRUE(TaskbarIconStyle::usesTintFill(defaults));

    // Besides the two known names, an unknown text and a value of the wrong type are stored; both
    // fall back to nimbet instead of failing.
    const struct {
        DefaultsValue stored;
        TaskbarIconStyle::Value style;
    } styles[] = {
        {QStringLiteral("standard"), TaskbarIconStyle::standard},
        {QStringLiteral("nimbet"), TaskbarIconStyle::nimbet},
        {QStringLiteral("other"), TaskbarIconStyle::nimbet},
        {true, TaskbarIconStyle::nimbet},
    };
    for (const auto &c : styles) {
        defaults.set(QStringLiteral("dockIconStyle"), c.stored);
        EXPECT_EQ(TaskbarIconStyle::current(defaults), c.style);
    }
    // Only a stored boolean false turns the tint off. The text "false" and the number 0 are not
    // booleans and leave it at true.
    const struct {
        DefaultsValue stored;
        bool tint;
    } tints[] = {{false, false}, {true, true}, {QStringLiteral("false"), true}, {0, true}};
    for (const auto &c : tints) {
        defaults.set(QStringLiteral("dockIconTintFill"), c.stored);
        EXPECT_EQ(TaskbarIconStyle::usesTintFill(defaults), c.tint);
    }
    ASSERT_EQ(TaskbarIconStyle::allCases.size(), 2u);
    EXPECT_EQ(TaskbarIconStyle(TaskbarIconStyle::allCases[0]).label(), QStringLiteral("Standard Zelm"));
    EXPECT_EQ(TaskbarIconStyle(TaskbarIconStyle::allCases[1]).label(), QStringLiteral("Your Nimbet"));
    EXPECT_EQ(TaskbarIconStyle(TaskbarIconStyle::standard).rawValue(), QStringLiteral("standard"));
}

// Stands in for the code that writes the icon file: it counts the attempts, keeps the images and
// reports whatever result the test has chosen.
struct RecordingWriter {
    int writes = 0;
    bool succeed = true;
    std::vector<std::optional<QImage>> images;
    PersistentTaskbarIcon::WriteIcon writer()
    {
        // The function captures this object, which must therefore stay in place and outlive the
        // icon using it. It reads succeed on each call, so a test can switch the outcome midway,
        // and it counts failed attempts too.
        return [this](const std::optional<QImage> &image, const QString &) {
            ++writes;
            images.push_back(image);
            return succeed;
        };
    }
};

TEST(PersistentTaskbarIcon, WritesOnlyWhenTheImageChanges)
{
    RecordingWriter w;
    PersistentTaskbarIcon icon(QStringLiteral("/unused"), w.writer());
    // The first call of a run writes, even to remove.
    EXPECT_TRUE(icon.apply(std::nullopt));
    // Having no icon is remembered like any other state, so a second removal reports success
    // without writing.
    EXPECT_TRUE(icon.apply(std::nullopt));
    EXPECT_EQ(w.writes, 1);

    EXPECT_TRUE(icon.apply(filledIcon(Qt::red)));
    EXPECT_TRUE(icon.apply(filledIcon(Qt::red))); // equal data, other object
    EXPECT_EQ(w.writes, 2);
    EXPECT_TRUE(icon.apply(filledIcon(Qt::blue)));
    EXPECT_EQ(w.writes, 3);

    // A null image has no data: a failed write, nothing changes.
    EXPECT_FALSE(icon.apply(QImage()));
    EXPECT_EQ(w.writes, 3);
    EXPECT_TRUE(icon.apply(filledIcon(Qt::blue)));
    EXPECT_EQ(w.writes, 3);
}

TEST(PersistentTaskbarIcon, FailingWriterChangesNothingAndIsRetried)
{
    RecordingWriter w;
    w.succeed = false;
    PersistentTaskbarIcon icon(QStringLiteral("/unused"), w.writer());
    EXPECT_FALSE(icon.apply(filledIcon(Qt::red)));
    // A failed attempt is not remembered as applied. That is why the same red image goes to the
    // writer again on the next line.
    EXPECT_FALSE(icon.applied());
    EXPECT_FALSE(icon.apply(filledIcon(Qt::red)));
    EXPECT_EQ(w.writes, 2);
    w.succeed = true;
    EXPECT_TRUE(icon.apply(filledIcon(Qt::red)));
    EXPECT_TRUE(icon.apply(filledIcon(Qt::red)));
    // Two failures and one success make 3; the last call found red already applied and did not
    // write.
    EXPECT_EQ(w.writes, 3);
}

TEST(PersistentTaskbarIcon, DefaultWriterKeepsTheIconInTheUsersIconTheme)
{
    PersistentTaskbarIcon icon(PersistentTaskbarIcon::defaultPath(), PersistentTaskbarIcon::defaultWriter());
    // Uses the real writer and path. The 100 pixel source differs from the stored size on purpose,
    // so the 512 by 512 check below proves the scaling.
    ASSERT_TRUE(icon.apply(filledIcon(Qt::red, 100)));
    QImage written(PersistentTaskbarIcon::defaultPath());
    ASSERT_FALSE(written.isNull());
    EXPECT_EQ(written.size(), QSize(512, 512));
    // Applying no icon deletes the file, so nothing of it is left in the theme.
    EXPECT_TRUE(icon.apply(std::nullopt));
    EXPECT_FALSE(QFile::exists(PersistentTaskbarIcon::defaultPath()));
    // A path outside an icon theme is refused.
    PersistentTaskbarIcon elsewhere(QStringLiteral("/tmp/x.png"), PersistentTaskbarIcon::defaultWriter());
    EXPECT_FALSE(elsewhere.apply(filledIcon(Qt::red)));
}

class TaskbarIconTest : public ::testing::Test {
protected:
    // Reads a tile's colour at a position in points. The image may have more pixels than points:
    // at a ratio of 2, point (108, 20) is pixel (216, 40).
    static QColor at(const QImage &tile, qreal x, qreal y)
    {
        const qreal dpr = tile.devicePixelRatio();
        return tile.pixelColor(int(x * dpr), int(y * dpr));
    }

    // Members are built in the order they stand here, and taskbar is made from icon, persistent
    // and dot, as persistent is from writer. Each must therefore stay above what uses it.
    ApplicationIcon icon{QIcon(QPixmap::fromImage(filledIcon(Qt::blue, 128)))};
    RecordingWriter writer;
    PersistentTaskbarIcon persistent{QStringLiteral("/unused"), writer.writer()};
    const LinuxTaskbarIcon::RecordingDot dot{QColor(0xC0, 0x3D, 0x18), QColor(Qt::white)};
    LinuxTaskbarIcon taskbar{icon, persistent, dot};
};

TEST_F(TaskbarIconTest, RecordingWithoutAvatarDotsTheApplicationIcon)
{
    taskbar.setRecording(true);
    ASSERT_TRUE(icon.tileImage().has_value());
    const QImage tile = *icon.tileImage();
    // Dividing by the pixel ratio gives the size in points, which has to be 128 whatever
    // resolution the tile is drawn at.
    EXPECT_EQ(tile.size() / tile.devicePixelRatio(), QSize(128, 128));
    const QColor danger = dot.fill;
    const QColor ring = dot.ring;
    // Dot centred 20 points in from the top and right, ring around it, the
    // icon everywhere else.
    EXPECT_EQ(at(tile, 108, 20).rgb(), danger.rgb());
    // The dot's centre is at x = 128 - 20 = 108, y = 20. The point (108, 3) lies 17 above it and
    // must show the ring, while (108, 60), 40 below it, must already show the icon.
    EXPECT_EQ(at(tile, 108, 3).rgb(), ring.rgb());
    EXPECT_EQ(at(tile, 30, 90), QColor(Qt::blue));
    EXPECT_EQ(at(tile, 108, 60), QColor(Qt::blue));
    // The window icon carries it.
    const QImage shown = QGuiApplication::windowIcon().pixmap(128, 128).toImage();
    // The pixmap may be larger than the 128 asked for, so the position is scaled to its real size:
    // at 256 pixels wide, 256 * 108 / 128 = 216.
    EXPECT_EQ(shown.pixelColor(shown.width() * 108 / 128, shown.height() * 20 / 128).rgb(), danger.rgb());

    taskbar.setRecording(false);
    // Without an avatar there is nothing left to draw once recording stops, so the tile goes away
    // and the application's own icon returns.
    EXPECT_FALSE(icon.tileImage().has_value());
    EXPECT_EQ(QGuiApplication::windowIcon().pixmap(64, 64).toImage().pixelColor(32, 32), QColor(Qt::blue));
}

TEST_F(TaskbarIconTest, AvatarShowsPersistsAndLosesTheDotWhenRecordingStops)
{
    taskbar.setAvatar(filledIcon(Qt::green, 128));
    EXPECT_EQ(writer.writes, 1);
    ASSERT_TRUE(icon.runtimeIcon().has_value());
    taskbar.setRecording(true);
    // The point is far from the dot, so it shows the picture underneath: the avatar now, not the
    // blue application icon.
    EXPECT_EQ(at(*icon.tileImage(), 30, 90), QColor(Qt::green));
    taskbar.setRecording(false);
    // Unlike the case without an avatar, the tile stays after recording. The former centre of the
    // dot must be plain avatar again.
    ASSERT_TRUE(icon.tileImage().has_value());
    EXPECT_EQ(icon.tileImage()->pixelColor(108, 20), QColor(Qt::green));

    taskbar.setAvatar(std::nullopt);
    // One write for setting the avatar and one for removing it. Starting and stopping the
    // recording in between wrote nothing, so the dot never ends up in the saved icon.
    EXPECT_EQ(writer.writes, 2);
    EXPECT_FALSE(icon.runtimeIcon().has_value());
    EXPECT_FALSE(icon.tileImage().has_value());
}

TEST_F(TaskbarIconTest, FailedPersistLogsAndStillShowsTheAvatar)
{
    writer.succeed = false;
    std::vector<QString> lines;
    Logger::setSink([&](Logger::Level, const char *category, const QString &message) {
        if (QLatin1String(category) == QLatin1String("dock-icon"))
            lines.push_back(message);
    });
    taskbar.setAvatar(filledIcon(Qt::green));
    // The sink writes into a local vector, so it is taken out before the test can end.
    Logger::setSink({});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], QStringLiteral("Could not persist the custom app icon; retaining the runtime Dock icon"));
    // Saving and showing are independent: the avatar appears in the running application even
    // though it could not be stored.
    EXPECT_TRUE(icon.runtimeIcon().has_value());
    EXPECT_EQ(QGuiApplication::windowIcon().pixmap(64, 64).toImage().pixelColor(32, 32), QColor(Qt::green));
}

TEST_F(TaskbarIconTest, RestoreWithoutAvatarDoesNothing)
{
    // Set on the icon directly, so the taskbar object knows of no avatar. Its restore() must then
    // leave this red icon alone instead of clearing it.
    icon.setRuntimeIcon(filledIcon(Qt::red));
    taskbar.restore();
    EXPECT_EQ(icon.runtimeIcon()->pixelColor(0, 0), QColor(Qt::red));
    EXPECT_FALSE(icon.tileImage().has_value());
}

TEST(TaskbarIconShared, ADummyUntilTheApplicationInstallsItsBackend)
{
    ApplicationIcon icon{QIcon(QPixmap::fromImage(filledIcon(Qt::blue, 128)))};
    RecordingWriter writer;
    PersistentTaskbarIcon persistent{QStringLiteral("/unused"), writer.writer()};
    ServiceRoot root;
    // The window icon belongs to the whole process and may still be what an earlier test left. A
    // known blue makes any change by the dummy visible.
    QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(filledIcon(Qt::blue, 128))));
    TaskbarIcon &dummy = TaskbarIcon::shared();
    EXPECT_NE(dynamic_cast<DummyTaskbarIcon *>(&dummy), nullptr);
    dummy.setAvatar(filledIcon(Qt::green));
    dummy.setRecording(true);
    // Nothing is shown or kept: the windows' icon and the icon theme stay as they were.
    EXPECT_FALSE(dummy.tileImage().has_value());
    EXPECT_EQ(QGuiApplication::windowIcon().pixmap(64, 64).toImage().pixelColor(32, 32), QColor(Qt::blue));
    EXPECT_EQ(writer.writes, 0);

    auto installed = std::make_unique<LinuxTaskbarIcon>(icon, persistent,
                                                        LinuxTaskbarIcon::RecordingDot{Qt::red, Qt::white});
    // Taken before the move below, after which the unique_ptr is empty; it is needed to check that
    // shared() returns this very object.
    LinuxTaskbarIcon *backend = installed.get();
    TaskbarIcon::install(std::move(installed));
    EXPECT_EQ(&TaskbarIcon::shared(), backend);
    TaskbarIcon::shared().setAvatar(filledIcon(Qt::green));
    // The count was 0 under the dummy, so this write comes from the installed backend.
    EXPECT_EQ(writer.writes, 1);
    EXPECT_TRUE(icon.runtimeIcon().has_value());
    EXPECT_EQ(QGuiApplication::windowIcon().pixmap(64, 64).toImage().pixelColor(32, 32), QColor(Qt::green));
}

} // namespace

// Activation policy from the "hideDockIcon" preference and the visible
// windows, with its 0.3 s coalescing in virtual time.
#include "WindowTesting.h"

#include "app/window/TaskbarVisibility.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "VirtualScheduler.h"
#include "platform/shell/ApplicationIcon.h"
#include "platform/shell/LinuxTaskbarIcon.h"
#include "platform/shell/PersistentTaskbarIcon.h"

#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>

using namespace zelm;
using namespace std::chrono_literals;

namespace {

class TaskbarVisibilityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.json")));
        TaskbarVisibility::setScheduler(&scheduler);
        TaskbarVisibility::setDefaults(defaults.get());
        TaskbarVisibility::setPolicyChanged([this](ActivationPolicy p) {
            changes.push_back({p, scheduler.now() - start});
        });
    }

    void TearDown() override { scheduler.advance(1s); }

    struct Change {
        ActivationPolicy policy;
        Duration at;
    };

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    VirtualScheduler scheduler;
    // The policy's and the icon's state for this test only.
    ServiceRoot root;
    MonotonicTime start = scheduler.now();
    std::vector<Change> changes;
};

TEST(TaskbarVisibilityPolicy, AccessoryOnlyWhenHiddenAndNoMainWindowShows)
{
    EXPECT_EQ(TaskbarVisibility::policy(false, false), ActivationPolicy::regular);
    EXPECT_EQ(TaskbarVisibility::policy(false, true), ActivationPolicy::regular);
    EXPECT_EQ(TaskbarVisibility::policy(true, false), ActivationPolicy::accessory);
    EXPECT_EQ(TaskbarVisibility::policy(true, true), ActivationPolicy::regular);
}

TEST_F(TaskbarVisibilityTest, StoredValueReadsHiddenUnlessItIsFalse)
{
    const struct {
        const char *why;
        std::optional<DefaultsValue> stored;
        bool hidden;
    } cases[] = {
        {"missing", std::nullopt, true},
        {"true", DefaultsValue(true), true},
        {"false", DefaultsValue(false), false},
        {"a string", DefaultsValue(QStringLiteral("false")), true},
        {"a number", DefaultsValue(0), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        if (c.stored)
            defaults->set(QStringLiteral("hideDockIcon"), *c.stored);
        else
            defaults->remove(QStringLiteral("hideDockIcon"));
        EXPECT_EQ(TaskbarVisibility::isHidden(), c.hidden);
    }
}

TEST_F(TaskbarVisibilityTest, EmptyDefaultsMakeAnAccessoryUntilTheMainWindowShows)
{
    test::CapturedLog log("preferences");
    TaskbarVisibility::applyStoredPreference();
    EXPECT_EQ(TaskbarVisibility::currentPolicy(), ActivationPolicy::accessory);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].message, QStringLiteral("Activation policy set to accessory (hideTaskbarIcon=1, windowVisible=0)"));

    // Panels never count.
    QWidget panel(nullptr, Qt::Tool);
    panel.show();
    TaskbarVisibility::refresh();
    scheduler.advance(300ms);
    EXPECT_EQ(TaskbarVisibility::currentPolicy(), ActivationPolicy::accessory);
    EXPECT_EQ(log.lines.size(), 1u); // already right: nothing set, nothing logged

    QWidget window;
    window.setObjectName(QStringLiteral("main"));
    window.show();
    TaskbarVisibility::refresh();
    scheduler.advance(300ms);
    EXPECT_EQ(TaskbarVisibility::currentPolicy(), ActivationPolicy::regular);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[1].message, QStringLiteral("Activation policy set to regular (hideTaskbarIcon=1, windowVisible=1)"));

    window.hide();
    TaskbarVisibility::apply(false);
    defaults->set(QStringLiteral("hideDockIcon"), false); // stored after the call, read when it runs
    scheduler.advance(300ms);
    EXPECT_EQ(TaskbarVisibility::currentPolicy(), ActivationPolicy::regular);
    EXPECT_EQ(changes.size(), 2u);
}

// On Linux a window is in the taskbar while it is mapped: turning the
// setting off while the main window is closed to the tray brings its
// taskbar entry back, minimised; turning it on leaves the window as it is.
TEST_F(TaskbarVisibilityTest, ShowingTheTaskbarIconAgainPutsAWindowClosedToTheTrayBackInTheTaskbar)
{
    QWidget window;
    window.setObjectName(QStringLiteral("main"));
    window.show();
    window.hide();
    TaskbarVisibility::applyStoredPreference();
    ASSERT_EQ(TaskbarVisibility::currentPolicy(), ActivationPolicy::accessory);
    EXPECT_TRUE(window.isHidden());

    defaults->set(QStringLiteral("hideDockIcon"), false);
    TaskbarVisibility::apply(false);
    scheduler.advance(300ms);
    EXPECT_EQ(TaskbarVisibility::currentPolicy(), ActivationPolicy::regular);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());

    defaults->set(QStringLiteral("hideDockIcon"), true);
    TaskbarVisibility::apply(true);
    scheduler.advance(300ms);
    EXPECT_EQ(TaskbarVisibility::currentPolicy(), ActivationPolicy::regular) << "the minimised window counts";
    EXPECT_TRUE(window.isVisible());
}

TEST_F(TaskbarVisibilityTest, BurstOfRefreshesEvaluatesOnce300msAfterTheLast)
{
    for (int i = 0; i < 3; ++i) {
        TaskbarVisibility::refresh();
        scheduler.advance(100ms);
    }
    // Third call at 0.2 s: nothing yet at 0.49 s, one evaluation at 0.5 s.
    scheduler.advance(190ms);
    EXPECT_TRUE(changes.empty());
    scheduler.advance(10ms);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].policy, ActivationPolicy::accessory);
    EXPECT_EQ(changes[0].at, Duration(500ms));
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(TaskbarVisibilityTest, TurningRegularPutsTheAvatarIconBack)
{
    ApplicationIcon icon{QIcon()};
    QImage avatar(32, 32, QImage::Format_ARGB32_Premultiplied);
    avatar.fill(Qt::green);
    PersistentTaskbarIcon persistent(QString(), [](const std::optional<QImage> &, const QString &) { return true; });
    ServiceRoot root; // the installed icon goes with it, before the parts it shows on
    // A nested root starts without the fixture's environment.
    TaskbarVisibility::setScheduler(&scheduler);
    TaskbarVisibility::setDefaults(defaults.get());
    TaskbarIcon::install(std::make_unique<LinuxTaskbarIcon>(icon, persistent,
                                                            LinuxTaskbarIcon::RecordingDot{Qt::red, Qt::white}));
    TaskbarIcon::shared().setAvatar(avatar);
    // Set directly, as if the desktop had dropped it meanwhile.
    icon.setRuntimeIcon(std::nullopt);

    TaskbarVisibility::applyStoredPreference(); // accessory
    EXPECT_FALSE(icon.runtimeIcon().has_value());
    defaults->set(QStringLiteral("hideDockIcon"), false);
    TaskbarVisibility::applyStoredPreference(); // regular: restore()
    ASSERT_TRUE(icon.runtimeIcon().has_value());
    EXPECT_EQ(icon.runtimeIcon()->pixelColor(0, 0), QColor(Qt::green));
}

} // namespace

// Bringing the main window forward with real widgets (offscreen) and a
// recording opener, in virtual time.
#include "WindowTesting.h"

#include "platform/shell/BringWindowForward.h"
#include "app/window/TaskbarVisibility.h"
#include "app/window/MainWindowManager.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "VirtualScheduler.h"

#include <QApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>

using namespace zelm;
using namespace std::chrono_literals;

namespace {

// Runs the window manager against real widgets while all delays pass in virtual time. SetUp hands
// the test's scheduler and defaults to the manager and the taskbar policy, whose state lives in
// the fixture's own root. Tests make windows through window(), call showOrRecreate() and look at
// which widgets survive, in what state, and whether the opener ran. Closed windows are deleted
// late, so settle() must run before checking that one is gone.
class MainWindowManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.json")));
        MainWindowManager::setScheduler(&scheduler);
        TaskbarVisibility::setScheduler(&scheduler);
        TaskbarVisibility::setDefaults(defaults.get());
    }

    void TearDown() override
    {
        // Runs the delayed work still pending while the windows and defaults it may look at exist.
        // The ten seconds are virtual and exceed the 2 s and 0.3 s delays tested here.
        scheduler.advance(10s);
        // Windows the manager has already closed read as null here, and deleting null does
        // nothing.
        for (const QPointer<QWidget> &w : windows)
            delete w.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Makes a parentless window that stays hidden until the test shows it. It is tracked by a
    // QPointer, so either the manager or the test may delete it before TearDown does.
    QWidget *window(const QString &name, Qt::WindowType type = Qt::Window)
    {
        auto *w = new QWidget(nullptr, type);
        w->setObjectName(name);
        w->resize(200, 100);
        windows.append(w);
        return w;
    }

    // No event loop runs in these tests, so deferred deletions are delivered by hand.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    // Scheduler and defaults are handed over as raw pointers. Being declared before the root, they
    // are destroyed after it.
    VirtualScheduler scheduler;
    // The window manager's and the policy's state for this test only.
    ServiceRoot root;
    QList<QPointer<QWidget>> windows;
};

// The match is case-sensitive: exactly "main", or "main-" followed by anything, even nothing.
// "mainframe" fails because no dash follows "main".
TEST(MainWindowIdentifier, MainAndMainDashOnly)
{
    const struct {
        std::optional<QString> id;
        bool main;
    } cases[] = {
        {QStringLiteral("main"), true},       {QStringLiteral("main-1"), true},
        {QStringLiteral("main-"), true},      {QStringLiteral("mainframe"), false},
        {QStringLiteral("Main"), false},      {QStringLiteral("send-feedback"), false},
        {QStringLiteral(""), false},          {std::nullopt, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(MainWindowManager::isMainWindowIdentifier(c.id), c.main);
    }
}

TEST_F(MainWindowManagerTest, KeepsTheVisibleDuplicateClosesTheOtherAndBringsItForward)
{
    // The hidden window is made first, so the test would fail if creation order beat visibility.
    QPointer<QWidget> hidden = window(QStringLiteral("main"));
    QPointer<QWidget> shown = window(QStringLiteral("main-1"));
    shown->show();
    // Hidden windows count as main windows too.
    EXPECT_EQ(MainWindowManager::mainWindows().size(), 2);

    EXPECT_TRUE(MainWindowManager::showOrRecreate());
    settle();
    // A null pointer shows that the duplicate was deleted, not merely hidden.
    EXPECT_TRUE(hidden.isNull());
    ASSERT_FALSE(shown.isNull());
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(MainWindowManager::mainWindows(), QList<QWidget *>{shown.data()});
    EXPECT_EQ(MainWindowManager::existingMainWindow(), shown.data());
}

TEST_F(MainWindowManagerTest, AllMinimizedTheFirstComesBackTheOthersClose)
{
    QPointer<QWidget> first = window(QStringLiteral("main"));
    QPointer<QWidget> second = window(QStringLiteral("main-2"));
    first->show();
    second->show();
    first->setWindowState(Qt::WindowMinimized);
    second->setWindowState(Qt::WindowMinimized);
    // Offscreen, a minimized window stays "visible"; the first is the target.
    ASSERT_EQ(MainWindowManager::mainWindows(), (QList<QWidget *>{first.data(), second.data()}));
    EXPECT_TRUE(MainWindowManager::showOrRecreate());
    settle();
    ASSERT_FALSE(first.isNull());
    EXPECT_FALSE(first->isMinimized());
    EXPECT_TRUE(first->isVisible());
    // Both windows counted as visible, so order decided, and the one not chosen was closed.
    EXPECT_TRUE(second.isNull());
}

// Only the minimised bit may be dropped: maximised plus minimised comes back as maximised, and
// minimised alone comes back as no state. Showing the window as normal would lose the other bits.
TEST_F(MainWindowManagerTest, BringingForwardKeepsAMaximisedOrFullScreenWindowSo)
{
    // How the window was left, and the state it must come back in.
    const struct {
        const char *name;
        Qt::WindowStates left;
        bool hidden;
        Qt::WindowStates back;
    } cases[] = {
        {"maximised, minimised", Qt::WindowMaximized | Qt::WindowMinimized, false, Qt::WindowMaximized},
        {"maximised, minimised, hidden", Qt::WindowMaximized | Qt::WindowMinimized, true, Qt::WindowMaximized},
        {"maximised, hidden", Qt::WindowMaximized, true, Qt::WindowMaximized},
        {"full screen, minimised", Qt::WindowFullScreen | Qt::WindowMinimized, false, Qt::WindowFullScreen},
        {"normal, minimised", Qt::WindowMinimized, false, Qt::WindowNoState},
        {"normal, hidden", Qt::WindowNoState, true, Qt::WindowNoState},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget *w = window(QStringLiteral("main"));
        w->show();
        w->setWindowState(c.left);
        if (c.hidden)
            w->hide();
        // Called directly, without the manager, so these cases test the window-state handling
        // alone.
        bringWindowForward(*w);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->windowState(), c.back);
        // Leaves no main window behind, so that the manager's own check below finds exactly one.
        delete w;
    }

    // The manager's own path: the one main window, maximised and minimised.
    QWidget *main = window(QStringLiteral("main"));
    main->show();
    main->setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
    EXPECT_TRUE(MainWindowManager::showOrRecreate());
    EXPECT_EQ(main->windowState(), Qt::WindowMaximized);
}

TEST_F(MainWindowManagerTest, PanelsToolWindowsAndOtherNamesAreNotMainWindows)
{
    // This name and the next two would qualify; the window type alone rules them out. The two
    // after them are ordinary windows with the wrong names.
    window(QStringLiteral("main"), Qt::Tool)->show();
    window(QStringLiteral("main-panel"), Qt::Popup);
    window(QStringLiteral("main-dialog"), Qt::Dialog);
    window(QStringLiteral("mainframe"))->show();
    window(QString())->show();
    auto *noFocus = window(QStringLiteral("main-nofocus"));
    // Right name and right type, but a window that cannot take focus is not a main window.
    noFocus->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(MainWindowManager::mainWindows().isEmpty());
    EXPECT_EQ(MainWindowManager::existingMainWindow(), nullptr);

    // Never shown, yet counted, so the windows above were not rejected for being hidden.
    QWidget *real = window(QStringLiteral("main-7"));
    EXPECT_EQ(MainWindowManager::mainWindows(), QList<QWidget *>{real});
    // Child widgets named "main" are not windows at all.
    auto *child = new QWidget(real);
    // Owned by the real window and deleted with it, so it needs no tracking.
    child->setObjectName(QStringLiteral("main"));
    EXPECT_EQ(MainWindowManager::mainWindows().size(), 1);
}

TEST_F(MainWindowManagerTest, RecreatesOnceWhileARequestIsInFlightAndAgainAfterTwoSeconds)
{
    int opened = 0;
    // This opener only counts and never makes a window, so the request stays unanswered.
    MainWindowManager::setOpenMainWindow([&] { ++opened; });

    EXPECT_TRUE(MainWindowManager::showOrRecreate());
    EXPECT_EQ(opened, 1);
    scheduler.advance(1s);
    // At 1 s the first request is still in flight. The answer is true although no window exists,
    // and the opener is not run again.
    EXPECT_TRUE(MainWindowManager::showOrRecreate());
    EXPECT_EQ(opened, 1);
    // 3 s after the first request no window has come: ask again.
    scheduler.advance(2s);
    EXPECT_TRUE(MainWindowManager::showOrRecreate());
    EXPECT_EQ(opened, 2);
}

TEST_F(MainWindowManagerTest, ArrivingWindowEndsTheRecreationAndIsBroughtForward)
{
    QPointer<QWidget> created;
    // The opener replaces itself while it is still running, so the manager has to cope with its
    // stored function changing in the middle of the call.
    MainWindowManager::setOpenMainWindow([&] {
        created = window(QStringLiteral("main"));
        created->show();
        // A new window captures a new opener.
        MainWindowManager::setOpenMainWindow([&] { created = window(QStringLiteral("main-2")); });
    });
    EXPECT_TRUE(MainWindowManager::showOrRecreate());
    ASSERT_FALSE(created.isNull());
    // This call finds the window that arrived, which is what ends the recreation.
    EXPECT_TRUE(MainWindowManager::showOrRecreate());
    EXPECT_EQ(MainWindowManager::existingMainWindow(), created.data());

    // The window went away; the flag was reset by finding it, so the new
    // opener runs at once rather than after 2 s.
    delete created.data();
    // No virtual time has passed since the first request, so a request still marked as in flight
    // would have blocked this one.
    EXPECT_TRUE(MainWindowManager::showOrRecreate());
    ASSERT_FALSE(created.isNull());
    EXPECT_EQ(created->objectName(), QStringLiteral("main-2"));
}

TEST_F(MainWindowManagerTest, NoWindowAndNoOpenerAnswersFalseWithTheErrorLineOnly)
{
    test::CapturedLog log("main-window");
    // The fixture's fresh root holds no opener, so one set by another test cannot leak in.
    EXPECT_FALSE(MainWindowManager::showOrRecreate());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].level, Logger::Level::Error);
    EXPECT_EQ(log.lines[0].message, QStringLiteral("Main window gone and no opener captured — cannot recreate"));
    // Nothing else: no Dock re-evaluation was scheduled.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(MainWindowManagerTest, ShowingRefreshesTheTaskbarVisibility)
{
    defaults->set(QStringLiteral("hideDockIcon"), true);
    // Sets the starting policy at once, without the delay: hidden icon and no window gives
    // accessory.
    TaskbarVisibility::applyStoredPreference();
    ASSERT_EQ(TaskbarVisibility::currentPolicy(), ActivationPolicy::accessory);
    window(QStringLiteral("main"));
    EXPECT_TRUE(MainWindowManager::showOrRecreate());
    // The window is already showing, but the policy is re-evaluated only after the 0.3 s delay, so
    // it still has its old value here.
    EXPECT_EQ(TaskbarVisibility::currentPolicy(), ActivationPolicy::accessory);
    scheduler.advance(300ms);
    EXPECT_EQ(TaskbarVisibility::currentPolicy(), ActivationPolicy::regular);
}

} // namespace

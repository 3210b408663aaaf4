// The application's start-up order, scenes, theme, opened addresses and quit
// path, with every service replaced by a recording step.
#include "app/FeedbackWindowHost.h"
#include "app/FeedbackWindowState.h"
#include "app/Application.h"
#include "app/MainWindow.h"
#include "core/UserDefaults.h"

#include "Wait.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace zelm;

namespace {

// Runs a real Application with its services swapped for callbacks that append their names to one
// list, so the tests can check what ran and in what order. Each test gets its own temporary
// defaults file, feedback state and empty list, and builds the app itself. Constructing the app
// runs the first seven steps, launch() shows the main window, and the eighth step comes later from
// the event loop. Tests that depend on finished launching must therefore pump events first. The
// app is local to each test, so it goes before the fixture members it was given.
class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test uses a null defaults
        // pointer.
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.json")));
    }

    Application::Startup recordingStartup()
    {
        Application::Startup s;
        // Each callback keeps only the pointer to its name, which stays valid because the names
        // are string literals. It also keeps the fixture's address, so an app must not outlive its
        // test.
        auto step = [this](const char *name) { return [this, name] { steps.push_back(name); }; };
        s.createDelegate = step("delegate");
        s.readStoredTheme = step("theme");
        s.registerFonts = step("fonts");
        s.startCrashReporter = step("crashReporter");
        s.startAnalytics = step("analytics");
        s.trackAppLaunched = step("app_launched");
        s.startGlobalShortcuts = step("globalShortcuts");
        s.finishLaunching = step("finishLaunching");
        return s;
    }

    std::unique_ptr<Application> makeApp() { return std::make_unique<Application>(recordingStartup(), *defaults, feedback); }

    // Declared before the defaults so that it is destroyed after them: the directory exists for as
    // long as the store that was given a file in it.
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    FeedbackWindowState feedback;
    std::vector<std::string> steps;
};


// Counts what the main window's widgets paint.
class MainWindowPaints final : public QObject {
public:
    // Installed on the application object, the filter sees the events of every object in the GUI
    // thread, including windows made later. QObject's destructor takes it off again.
    MainWindowPaints() { QCoreApplication::instance()->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        // The watched object may be a QWindow or another non-widget, for which the cast gives
        // null, so the pointer is tested before window() is called. Comparing the top-level window
        // also counts children of the main window, not just the window itself.
        if (event->type() == QEvent::Paint && widget && qobject_cast<MainWindow *>(widget->window()))
            ++count;
        // Returning false passes the event on, so counting does not stop the painting it measures.
        return false;
    }
    int count = 0;
};

TEST_F(ApplicationTest, StartsItsServicesInOrderAndFinishesLaunchingBehindTheMainWindowsFirstPicture)
{
    Application::Startup startup = recordingStartup();
    MainWindowPaints paints;
    // Stays -1 if the finishing step never runs, which fails the final check just as 0 paints
    // would.
    int paintedAtFinish = -1;
    // Replaces the recorded step but still appends the same name, so the count of eight holds. It
    // also notes how many paints had happened at that very moment; reading the counter after the
    // wait could include later ones.
    startup.finishLaunching = [&] {
        steps.push_back("finishLaunching");
        paintedAtFinish = paints.count;
    };
    auto app = std::make_unique<Application>(std::move(startup), *defaults, feedback);
    // Checked before launch(), so these seven steps belong to the constructor, in exactly this
    // order.
    EXPECT_EQ(steps, (std::vector<std::string>{"delegate", "theme", "fonts", "crashReporter", "analytics",
                                               "app_launched", "globalShortcuts"}));

    bool shownBeforeFinish = false;
    // Seven entries when the signal arrives means the constructor's steps are done and finishing
    // has not begun.
    QObject::connect(app.get(), &Application::mainWindowShown, [&] { shownBeforeFinish = steps.size() == 7; });
    app->launch();
    EXPECT_TRUE(shownBeforeFinish);
    EXPECT_EQ(steps.size(), 7u) << "finishing waits for the event loop";
    ASSERT_TRUE(test::pumpUntil([&] { return steps.size() == 8u; }));
    EXPECT_EQ(steps.back(), "finishLaunching");
    EXPECT_GT(paintedAtFinish, 0) << "the start-up work ran before the main window drew anything";
}

// Keeps every exposure from the window it watches (a desktop that never
// shows the window).
class ExposureEater final : public QObject {
public:
    // Returning true ends the event here, so the window never learns that it was exposed and
    // launching has to finish without that sign.
    bool eventFilter(QObject *, QEvent *event) override { return event->type() == QEvent::Expose; }
};

TEST_F(ApplicationTest, LaunchingFinishesForAMainWindowThatIsNeverDrawnAndForOneThatIsGone)
{
    for (const bool gone : {false, true}) {
        // Both rounds write to the same list. Without clearing, the second would begin at 8 and
        // stand at 15 after construction, so the wait for exactly 8 could not succeed.
        steps.clear();
        auto app = makeApp();
        app->launch();
        ExposureEater eater;
        // Either branch needs launch() to have run: windowHandle() is null until the widget has a
        // native window. Deleting the window checks that finishing does not depend on it still
        // being there.
        if (gone)
            delete &app->mainWindow();
        else
            app->mainWindow().windowHandle()->installEventFilter(&eater);
        ASSERT_TRUE(test::pumpUntil([&] { return steps.size() == 8u; })) << (gone ? "gone" : "never drawn");
        EXPECT_EQ(steps.back(), "finishLaunching");
    }
}

TEST_F(ApplicationTest, TheMainSceneIsTheZelmWindowAtItsDefaultAndMinimumSizes)
{
    auto app = makeApp();
    app->launch();
    MainWindow &main = app->mainWindow();
    ASSERT_TRUE(main.isVisible());
    EXPECT_EQ(main.objectName(), QStringLiteral("main"));
    EXPECT_EQ(main.windowTitle(), QStringLiteral("Zelm"));
    EXPECT_EQ(main.size(), QSize(1200, 800));

    // Smaller than the content's minimum: the content stays 1100 × 600.
    main.resize(400, 300);
    QCoreApplication::processEvents();
    EXPECT_GE(main.centralWidget()->width(), 1100);
    EXPECT_GE(main.centralWidget()->height(), 600);

    // Opening "main" again brings back the same window, recreated when gone.
    main.hide();
    EXPECT_TRUE(app->openWindow(QStringLiteral("main")));
    EXPECT_EQ(&app->mainWindow(), &main);
    EXPECT_TRUE(main.isVisible());
    // The reference is dangling from here on, so the checks below ask the app for its window
    // again.
    delete &main;
    EXPECT_TRUE(app->openWindow(QStringLiteral("main")));
    EXPECT_TRUE(app->mainWindow().isVisible());

    EXPECT_FALSE(app->openWindow(QStringLiteral("settings")));
}

TEST_F(ApplicationTest, OpeningAMinimisedMaximisedMainWindowBringsItBackMaximised)
{
    auto app = makeApp();
    app->launch();
    MainWindow &main = app->mainWindow();
    // Both flags together describe a window that was maximised and then minimised. Opening it must
    // clear only the minimised flag; a plain showNormal() would lose the maximised one as well.
    main.setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
    ASSERT_TRUE(main.isMinimized());
    EXPECT_TRUE(app->openWindow(QStringLiteral("main")));
    EXPECT_FALSE(main.isMinimized());
    EXPECT_TRUE(main.isMaximized());
    EXPECT_TRUE(main.isVisible());
}

TEST_F(ApplicationTest, TheStoredThemeReadsAsSystemUnlessItIsAKnownRawValue)
{
    struct Case {
        std::optional<QString> stored;
        AppTheme expected;
    };
    const Case cases[] = {
        {std::nullopt, AppTheme::system},
        {QStringLiteral("dark"), AppTheme::dark},
        {QStringLiteral("light"), AppTheme::light},
        {QStringLiteral("Dark"), AppTheme::system},
        {QStringLiteral("sepia"), AppTheme::system},
    };
    for (const Case &c : cases) {
        // The store lives through the whole loop, so the absent case has to remove the key rather
        // than rely on it being unset.
        if (c.stored)
            defaults->set(QStringLiteral("appTheme"), DefaultsValue(*c.stored));
        else
            defaults->remove(QStringLiteral("appTheme"));
        // Made after the value is stored, so each round tests the initial reading and not the
        // reaction to a change.
        auto app = makeApp();
        EXPECT_EQ(app->theme(), c.expected) << (c.stored ? c.stored->toStdString() : "(absent)");
    }
    // A number under the key is not a theme either.
    defaults->set(QStringLiteral("appTheme"), DefaultsValue(2));
    EXPECT_EQ(makeApp()->theme(), AppTheme::system);
}

TEST_F(ApplicationTest, ThemeChangesRunTheHandlersOnceEachButNotForTheInitialValue)
{
    auto app = makeApp();
    std::vector<QString> applied;
    app->addThemeChangeHandler([&](AppTheme theme) { applied.push_back(theme.rawValue()); });
    EXPECT_TRUE(applied.empty());

    AppTheme::store(*defaults, AppTheme::dark);
    AppTheme::store(*defaults, AppTheme::dark); // same value: no change
    defaults->set(QStringLiteral("unrelated"), DefaultsValue(true));
    AppTheme::store(*defaults, AppTheme::system);
    // Four writes give two calls. With nothing stored the theme starts as system, so the first
    // dark is a change, the repeated dark and the unrelated key are not, and system is one again.
    // No events are pumped in between, so the handlers must run within the write.
    EXPECT_EQ(applied, (std::vector<QString>{QStringLiteral("dark"), QStringLiteral("system")}));
    EXPECT_EQ(app->theme(), AppTheme::system);
}

TEST_F(ApplicationTest, OnlyAcceptedZelmAssistantAddressesBringTheMainWindowForward)
{
    auto app = makeApp();
    std::vector<QUrl> offered;
    bool accept = false;
    // One that arrives with the launch waits for launching to finish.
    const QUrl early(QStringLiteral("zelm-assistant://auth/callback?state=early"));
    // No handler is set yet, so the app has to hold the address until one can take it.
    app->openUrl(early);
    app->launch();
    int shown = 0;
    app->setOAuthCallbackHandler([&](const QUrl &url) {
        offered.push_back(url);
        return accept;
    });
    app->setShowOrRecreateMainWindow([&] {
        ++shown;
        return true;
    });

    const QUrl callback(QStringLiteral("zelm-assistant://auth/callback?state=s1&session=x"));
    // launch() has returned and the handler is set, but the event loop has not run, so the early
    // address is still waiting.
    EXPECT_TRUE(offered.empty());
    ASSERT_TRUE(test::pumpUntil([&] { return !offered.empty(); })) << "launching never finished";
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0], early);
    // Later counts start from zero again: the refused callback makes one and the accepted one
    // makes two.
    offered.clear();

    app->openUrl(QUrl(QStringLiteral("https://app.zelm.ai/auth/callback?state=s1")));
    // One extra letter in the scheme: a mere prefix comparison would let this through.
    app->openUrl(QUrl(QStringLiteral("zelm-assistantx://auth/callback")));
    EXPECT_TRUE(offered.empty()) << "other schemes are ignored here";

    app->openUrl(callback);
    ASSERT_EQ(offered.size(), 1u);
    // Covers the early address too, since it was also refused.
    EXPECT_EQ(shown, 0) << "a refused callback changes nothing";

    accept = true;
    app->openUrl(callback);
    EXPECT_EQ(offered.size(), 2u);
    EXPECT_EQ(shown, 1);

    // Without a window manager the main scene opens itself.
    app->setShowOrRecreateMainWindow({});
    app->openUrl(callback);
    EXPECT_TRUE(app->mainWindow().isVisible());
}

TEST_F(ApplicationTest, AFreshlyOpenedFeedbackWindowStartsEmptyAndAnOpenOneKeepsItsForm)
{
    auto app = makeApp();
    int made = 0;
    std::function<void()> dismissForm;
    FeedbackWindowHost &window = app->feedbackWindow();
    window.setContentFactory([&](std::function<void()> dismiss, QWidget *parent) {
        ++made;
        dismissForm = std::move(dismiss);
        return new QLabel(QStringLiteral("form %1").arg(made), parent);
    });
    EXPECT_EQ(window.objectName(), QStringLiteral("send-feedback"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Send Feedback"));
    EXPECT_EQ(window.size(), QSize(460, 460));

    // The state is told before the window opens, the order every opening here follows. The count
    // rises only when the window was not already showing: 1, still 1, then 2 after the dismissal.
    auto open = [&] {
        feedback.noteWillOpen();
        app->openWindow(QStringLiteral("send-feedback"));
    };
    open();
    QWidget *first = window.content();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(feedback.openCount(), 1);

    open(); // already visible: the same form stays
    EXPECT_EQ(feedback.openCount(), 1);
    EXPECT_EQ(window.content(), first);

    // The form's dismiss closes the window; opening again gives a new form.
    dismissForm();
    EXPECT_FALSE(window.isVisible());
    open();
    EXPECT_EQ(feedback.openCount(), 2);
    EXPECT_NE(window.content(), first);
    EXPECT_EQ(window.contentGeneration(), 2);
}

// Closing the window during a Send and opening it again gives a fresh form,
// but the old one is kept (hidden) until its Send ends, so the feedback is
// not lost; its late dismiss does not close the new window.
TEST_F(ApplicationTest, AFormReplacedDuringASendLivesUntilTheSendEnds)
{
    auto app = makeApp();
    // Keeps every form's dismiss callback, so the first form's can still be called after the
    // second has replaced it.
    std::vector<std::function<void()>> dismissals;
    FeedbackWindowHost &window = app->feedbackWindow();
    window.setContentFactory([&](std::function<void()> dismiss, QWidget *parent) {
        dismissals.push_back(std::move(dismiss));
        return new QLabel(QStringLiteral("form"), parent);
    });
    auto open = [&] {
        feedback.noteWillOpen();
        app->openWindow(QStringLiteral("send-feedback"));
    };
    open();
    // A QPointer turns null when its widget is destroyed, which lets the test observe the form's
    // lifetime without touching freed memory.
    QPointer<QWidget> sending = window.content();
    ASSERT_TRUE(sending);
    // This property is how a form tells the host that a Send is in flight; the host parks a
    // replaced form while it is true.
    sending->setProperty("busy", true);
    window.close();
    open();
    ASSERT_NE(window.content(), sending.data());
    // Runs pending deleteLater() requests now, since processing events at this level would not. A
    // form wrongly scheduled for deletion would be gone before the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(sending) << "a form with a Send in flight is kept";
    EXPECT_FALSE(sending->isVisible());
    EXPECT_EQ(window.parkedCount(), 1);

    dismissals.front()(); // the old form's success dismiss
    EXPECT_TRUE(window.isVisible()) << "the new form's window stays open";

    sending->setProperty("busy", false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(sending) << "gone once its Send ended";
    EXPECT_EQ(window.parkedCount(), 0);

    // A form that is not sending goes at once, as before.
    QPointer<QWidget> idle = window.content();
    window.close();
    open();
    // The second form was never marked busy, so it is not parked and one round of deferred
    // deletions removes it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(idle);
}

TEST_F(ApplicationTest, QuitRequestsGoToTheQuitHandlerOnceOneIsSet)
{
    auto app = makeApp();
    int handled = 0;
    app->setQuitHandler([&] { ++handled; });
    app->requestQuit();
    EXPECT_EQ(handled, 1);
}

TEST_F(ApplicationTest, TheActiveTabsHistoryEnablesBackAndForwardInTheWindowsMenu)
{
    auto app = makeApp();
    int backs = 0;
    MenuCommands::Actions actions;
    actions.post = [](const QString &, const QVariantMap &) {};
    actions.goBack = [&backs] { ++backs; };
    actions.goForward = [] {};
    app->setMenuActions(actions);
    QMenuBar *bar = app->mainWindow().menuBar();
    // Looks the command up afresh on each call, so no action pointer is kept across a menu update.
    // It searches the direct entries of each top-level menu and gives null when no title matches.
    auto command = [bar](const QString &title) -> QAction * {
        for (QAction *top : bar->actions()) {
            if (!top->menu())
                continue;
            for (QAction *a : top->menu()->actions())
                if (a->text() == title)
                    return a;
        }
        return nullptr;
    };
    ASSERT_NE(command(QStringLiteral("Back")), nullptr);
    EXPECT_FALSE(command(QStringLiteral("Back"))->isEnabled());
    EXPECT_FALSE(command(QStringLiteral("Forward"))->isEnabled());

    app->setHistory(true, false);
    EXPECT_TRUE(app->menuState().canGoBack);
    EXPECT_TRUE(command(QStringLiteral("Back"))->isEnabled());
    EXPECT_FALSE(command(QStringLiteral("Forward"))->isEnabled());
    command(QStringLiteral("Back"))->trigger();
    EXPECT_EQ(backs, 1);

    // Swaps both flags at once, showing that each command follows its own flag and that Back is
    // disabled again.
    app->setHistory(false, true);
    EXPECT_FALSE(command(QStringLiteral("Back"))->isEnabled());
    EXPECT_TRUE(command(QStringLiteral("Forward"))->isEnabled());
}

} // namespace

#pragma once

// The set-up every test of the running app shares: the stage (an X server
// with a window manager and the stand-in service) for the suite, the test
// process's private keyring, and a private home for the app made before
// each test. CTest runs each test in a process of its own, so each test
// gets a fresh stage; a suite may still change the stage's service before
// it launches the app.

#include "EndToEndStage.h"
#include "PrivateKeyring.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zelm::e2e {

class AppFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    // The keyring and the stage are up, and `home` is made (without the
    // desktop setup marked done: a test that wants it out of the way says so).
    void SetUp() override;

    QString display() const { return stage->display(); }
    AppRun launch() const { return home->launch(); }

    // The user's document never arrives: the interface stays the classic
    // one (sign in to the "interfaceSpinner" screen).
    static void keepTheClassicInterface();
    // Signs in through the browser and waits for `screen`; the app's log
    // shows on failure.
    void signInThroughTheBrowser(AppRun &app, const QString &screen = QStringLiteral("desktopWorkspace")) const;
    // The signed-in page is ready and the launch screen lifts for it.
    static void waitForThePage(AppRun &app);
    // Quits the app, which ends cleanly: exit code 0 and no sanitizer report.
    static void quitCleanly(AppRun &app);

    // The end-to-end shots folder's "<name>.png", the folder made.
    static QString shotFile(const QString &name);
    // The whole screen, to shotFile(name).
    QImage shot(const QString &name) const;
    // Grabs the screen to shotFile(name) until `shows` holds for it or the cap.
    QImage shotWhen(const QString &name, const std::function<bool(const QImage &)> &shows, int capMs) const;

    // The first visible window titled `title` once there is one, empty at the cap.
    QString waitForWindow(const QString &title, int capMs) const { return e2e::waitForWindow(display(), title, capMs); }
    // Activates `window` and types `keys` (xdotool's key names) into it.
    bool typeInto(const QString &window, const QString &keys) const;

    static inline Stage *stage = nullptr;
    test::PrivateKeyring &keyring = test::PrivateKeyring::shared();
    std::unique_ptr<AppHome> home;
};

} // namespace zelm::e2e

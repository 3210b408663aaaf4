// The voice call in the running app, end to end: the real binary's sources
// on an X server with a window manager (the stage of AppEndToEndTest),
// signed in through the browser against the stand-in service. The web
// application's page asks for a call ("desktopVoiceOpen"); the app loads the
// stand-in's voice page signed in, starts the call in it and shows the
// compact control, whose end button, pressed with the pointer, ends the call.
#include "EndToEndStage.h"
#include "PrivateKeyring.h"
#include "StandInWebPages.h"

#include <QDir>
#include <QImage>

#include <memory>

#include <gtest/gtest.h>

using namespace zelm;
using zelm::e2e::grabScreen;
using zelm::e2e::pumpUntil;
using zelm::e2e::xdotool;

class VoiceEndToEnd : public ::testing::Test {
protected:
    // The app, signed in, on a stage whose desktop page asks for a call.
    void launchSignedIn(bool fromComposer)
    {
        ASSERT_TRUE(keyring.isRunning()) << keyring.failure().toStdString();
        ASSERT_TRUE(stage.failure().isEmpty()) << stage.failure().toStdString();
        standin::StandInPageBehaviour behaviour = stage.web().serveWebApplication().behaviour();
        behaviour.openVoiceCallAfterMs = 500;
        behaviour.voiceCallFromComposer = fromComposer;
        stage.web().serveWebApplication().setBehaviour(behaviour);
        home = std::make_unique<e2e::AppHome>(stage, keyring.busAddress());
        ASSERT_TRUE(home->isValid());
        ASSERT_TRUE(home->skipDesktopSetup());
        app = home->launch();
        QString why;
        ASSERT_TRUE(home->signInThroughTheBrowser(app, &why)) << why.toStdString() << "\n" << app.log.toStdString();
    }

    void quitCleanly()
    {
        app.quit();
        EXPECT_EQ(app.process->exitStatus(), QProcess::NormalExit) << app.log.right(6000).toStdString();
        EXPECT_FALSE(app.log.contains(QStringLiteral("ERROR: AddressSanitizer")));
        EXPECT_FALSE(app.log.contains(QStringLiteral("runtime error:")));
    }

    test::PrivateKeyring &keyring = test::PrivateKeyring::shared();
    e2e::Stage stage;
    std::unique_ptr<e2e::AppHome> home;
    e2e::AppRun app;
};

TEST_F(VoiceEndToEnd, ThePageOpensACallAndTheCompactControlEndsIt)
{
    launchSignedIn(false);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(app.waitFor(QStringLiteral("voice call opened (origin dialog)"), 60000)) << app.log.toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("voice call started"), 60000)) << app.log.toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("compact call control shown"), 30000)) << app.log.toStdString();
    // The voice page was asked for through the hand-over, on the web origin.
    EXPECT_FALSE(stage.web().serveWebApplication().requests("/desktop-voice").empty());

    // The compact control is on screen: its end button is the third control.
    QString window;
    ASSERT_TRUE(pumpUntil(
        [&] {
            return xdotool(stage.display(),
                           {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                            QStringLiteral("^Diri Rezo$")},
                           &window)
                && !window.isEmpty();
        },
        30000))
        << app.log.toStdString();
    window = window.split(QLatin1Char('\n')).first();
    const QString dir = QStringLiteral(ZELM_E2E_SHOTS_DIR);
    QDir().mkpath(dir);
    EXPECT_FALSE(grabScreen(stage.display(), dir + QStringLiteral("/voice-compact-control.png")).isNull());

    ASSERT_TRUE(xdotool(stage.display(), {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                                          QStringLiteral("120"), QStringLiteral("32")}));
    ASSERT_TRUE(xdotool(stage.display(), {QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(app.waitFor(QStringLiteral("voice call finished"), 30000)) << app.log.toStdString();

    quitCleanly();
}

TEST_F(VoiceEndToEnd, AComposerCallShowsInThePagesCardAndThePageEndsIt)
{
    launchSignedIn(true);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(app.waitFor(QStringLiteral("voice call opened (origin composer)"), 60000)) << app.log.toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("voice call started"), 60000)) << app.log.toStdString();
    // The page's card presence came back through the tab's bridge.
    ASSERT_TRUE(app.waitFor(QStringLiteral("the call shows in the page's call card"), 30000)) << app.log.toStdString();
    // The page ends the call.
    ASSERT_TRUE(app.waitFor(QStringLiteral("voice call finished"), 30000)) << app.log.toStdString();

    quitCleanly();
}

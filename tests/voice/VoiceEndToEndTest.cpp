// The voice call in the running app, end to end: the real binary's sources
// on an X server with a window manager (the stage of AppEndToEndTest),
// signed in through the browser against the stand-in service. The web
// application's page asks for a call ("desktopVoiceOpen"); the app loads the
// stand-in's voice page signed in, starts the call in it and shows the
// compact control, whose end button, pressed with the pointer, ends the call.
#include "EndToEndFixture.h"
#include "StandInWebPages.h"

#include <gtest/gtest.h>

using namespace zelm;
using zelm::e2e::xdotool;

class VoiceEndToEnd : public e2e::AppFixture {
protected:
    // The app, signed in, on a stage whose desktop page asks for a call.
    void launchSignedIn(bool fromComposer)
    {
        standin::StandInPageBehaviour behaviour = stage->web().serveWebApplication().behaviour();
        behaviour.openVoiceCallAfterMs = 500;
        behaviour.voiceCallFromComposer = fromComposer;
        stage->web().serveWebApplication().setBehaviour(behaviour);
        ASSERT_TRUE(home->skipDesktopSetup());
        app = launch();
        ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser(app));
    }

    e2e::AppRun app;
};

TEST_F(VoiceEndToEnd, ThePageOpensACallAndTheCompactControlEndsIt)
{
    launchSignedIn(false);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(app.waitFor(QStringLiteral("voice call opened (origin dialog)"), 60000)) << app.report();
    ASSERT_TRUE(app.waitFor(QStringLiteral("voice call started"), 60000)) << app.report();
    ASSERT_TRUE(app.waitFor(QStringLiteral("compact call control shown"), 30000)) << app.report();
    // The voice page was asked for through the hand-over, on the web origin.
    EXPECT_FALSE(stage->web().serveWebApplication().requests("/desktop-voice").empty());

    // The compact control is on screen: its end button is the third control.
    const QString window = waitForWindow(QStringLiteral("Diri Rezo"), 30000);
    ASSERT_FALSE(window.isEmpty()) << app.report();
    EXPECT_FALSE(shot(QStringLiteral("voice-compact-control")).isNull());

    ASSERT_TRUE(xdotool(display(), {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                                    QStringLiteral("120"), QStringLiteral("32")}));
    ASSERT_TRUE(xdotool(display(), {QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(app.waitFor(QStringLiteral("voice call finished"), 30000)) << app.report();

    quitCleanly(app);
}

TEST_F(VoiceEndToEnd, AComposerCallShowsInThePagesCardAndThePageEndsIt)
{
    launchSignedIn(true);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(app.waitFor(QStringLiteral("voice call opened (origin composer)"), 60000)) << app.report();
    ASSERT_TRUE(app.waitFor(QStringLiteral("voice call started"), 60000)) << app.report();
    // The page's card presence came back through the tab's bridge.
    ASSERT_TRUE(app.waitFor(QStringLiteral("the call shows in the page's call card"), 30000)) << app.report();
    // The page ends the call.
    ASSERT_TRUE(app.waitFor(QStringLiteral("voice call finished"), 30000)) << app.report();

    quitCleanly(app);
}

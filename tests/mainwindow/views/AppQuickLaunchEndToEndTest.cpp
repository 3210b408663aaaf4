// The quick-launch panel in the running app, on an X server with a window
// manager, signed in against the stand-in service before the user's
// interface is known (the desktop shell has its own launcher, the web search
// panel): Alt+T typed through XTest summons the panel, typing searches the user's conversations on the
// stand-in's /client/sessions/search with the user's token, and Down, Down,
// Return opens the conversation found.
#include "EndToEndFixture.h"

#include <QUrlQuery>

#include <gtest/gtest.h>
#include <chrono>

namespace zelm::quicklaunch_e2e {

using namespace std::chrono_literals;

namespace {

using e2e::pumpUntil;
using e2e::xdotool;

using AppQuickLaunchEndToEnd = e2e::AppFixture;

} // namespace

TEST_F(AppQuickLaunchEndToEnd, SummonSearchAndChooseAConversation)
{
    const QString panelTitle = QStringLiteral("Search Zelm");
    stage->backend().addRoute("GET", "/client/sessions/search", [](const standin::HttpRequest &request) {
        if (!request.header("authorization").startsWith("Bearer ") || request.header("authorization").size() < 10)
            return standin::StandInHttpReply::json(401, {});
        return standin::StandInHttpReply::json(200, R"({"hits":[
            {"sessionId":"s42","title":"Quarterly plan","threadType":"chat","activityAt":"2026-12-01T10:00:00Z",
             "archived":false,"snippet":"the <mark>plan</mark> for the quarter","titleHighlighted":"Quarterly <mark>plan</mark>"}]})");
    });

    keepTheClassicInterface();

    ASSERT_TRUE(home->skipDesktopSetup());
    e2e::AppRun app = launch();
    ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser(app, QStringLiteral("interfaceSpinner")));
    // Alt+T (Option+T stored) summons the panel, once the shortcuts are
    // grabbed and the signed-in window has the keyboard (the panel hides
    // when the keyboard goes to another window).
    ASSERT_TRUE(app.waitFor(QStringLiteral("Global shortcuts started"), 30000)) << app.report(6000);
    ASSERT_TRUE(pumpUntil(
        [&] {
            QString active;
            return xdotool(display(), {QStringLiteral("getactivewindow")}, &active)
                   && e2e::visibleWindows(display(), QStringLiteral("Zelm")).contains(active);
        },
        20s))
        << app.report(6000);
    ASSERT_TRUE(xdotool(display(), {QStringLiteral("key"), QStringLiteral("alt+t")}));
    ASSERT_TRUE(app.waitFor(QStringLiteral("quick-launch panel opened"), 20000)) << app.report(6000);
    ASSERT_FALSE(waitForWindow(panelTitle, 20000).isEmpty()) << app.report(6000);

    ASSERT_TRUE(xdotool(display(), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"),
                                    QStringLiteral("plan")}));
    ASSERT_TRUE(pumpUntil(
        [&] {
            for (const standin::HttpRequest &r : stage->backend().routedRequests("/client/sessions/search")) {
                const QUrlQuery query(QUrl(QString::fromLatin1(r.target)).query());
                if (query.queryItemValue(QStringLiteral("q")) == QStringLiteral("plan"))
                    return true;
            }
            return false;
        },
        20s))
        << app.report(6000);
    // The hit's row under the new-chat and new-task rows.
    ASSERT_TRUE(app.waitFor(QStringLiteral("conversation search answered: 1 found"), 20000)) << app.report(6000);
    EXPECT_FALSE(shot(QStringLiteral("quicklaunch-search")).isNull());

    ASSERT_TRUE(xdotool(display(), {QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"),
                                    QStringLiteral("Return")}));
    ASSERT_TRUE(app.waitFor(QStringLiteral("quick-launch: opening a conversation found by search"), 20000))
        << app.report(6000);
    EXPECT_TRUE(e2e::waitForNoWindow(display(), panelTitle, 20000)) << "the panel stayed";
    quitCleanly(app);
}

} // namespace zelm::quicklaunch_e2e

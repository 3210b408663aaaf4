// The quick-launch panel in the running app, on an X server with a window
// manager, signed in against the stand-in service before the user's
// interface is known (the desktop shell has its own launcher, the web search
// panel): Alt+T typed through XTest summons the panel, typing searches the user's conversations on the
// stand-in's /client/sessions/search with the user's token, and Down, Down,
// Return opens the conversation found.
#include "EndToEndStage.h"
#include "PrivateKeyring.h"

#include <QDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace zelm::quicklaunch_e2e {

namespace {

using e2e::pumpUntil;
using e2e::xdotool;

QString visiblePanel(const QString &display)
{
    QString found;
    xdotool(display, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                      QStringLiteral("^Search Zelm$")},
            &found);
    return found.section(QLatin1Char('\n'), 0, 0);
}

} // namespace

TEST(AppQuickLaunchEndToEnd, SummonSearchAndChooseAConversation)
{
    test::PrivateKeyring &keyring = test::PrivateKeyring::shared();
    ASSERT_TRUE(keyring.isRunning()) << keyring.failure().toStdString();
    e2e::Stage stage;
    ASSERT_TRUE(stage.failure().isEmpty()) << stage.failure().toStdString();
    const QString display = stage.display();
    stage.backend().addRoute("GET", "/client/sessions/search", [](const standin::HttpRequest &request) {
        if (!request.header("authorization").startsWith("Bearer ") || request.header("authorization").size() < 10)
            return standin::StandInHttpReply::json(401, {});
        return standin::StandInHttpReply::json(200, R"({"hits":[
            {"sessionId":"s42","title":"Quarterly plan","threadType":"chat","activityAt":"2026-12-01T10:00:00Z",
             "archived":false,"snippet":"the <mark>plan</mark> for the quarter","titleHighlighted":"Quarterly <mark>plan</mark>"}]})");
    });

    // The user's document never arrives: the interface stays the classic one.
    stage.backend().addQuery(QStringLiteral("users/users:getCurrentUser"), [](const standin::Call &) -> AnyCodable {
        throw standin::FunctionError{"withheld by the test", std::nullopt};
    });

    e2e::AppHome home(stage, keyring.busAddress());
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(home.skipDesktopSetup());
    e2e::AppRun app = home.launch();
    QString why;
    ASSERT_TRUE(home.signInThroughTheBrowser(app, &why, QStringLiteral("interfaceSpinner")))
        << why.toStdString() << "\n" << app.log.toStdString();
    pumpUntil([] { return false; }, 1000);
    // Alt+T (Option+T stored) summons the panel.
    ASSERT_TRUE(xdotool(display, {QStringLiteral("key"), QStringLiteral("alt+t")}));
    ASSERT_TRUE(app.waitFor(QStringLiteral("quick-launch panel opened"), 20000)) << app.log.right(6000).toStdString();
    QString panel;
    ASSERT_TRUE(pumpUntil([&] { return !(panel = visiblePanel(display)).isEmpty(); }, 20000))
        << app.log.right(6000).toStdString();

    ASSERT_TRUE(xdotool(display, {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"),
                                  QStringLiteral("plan")}));
    ASSERT_TRUE(pumpUntil(
        [&] {
            for (const standin::HttpRequest &r : stage.backend().routedRequests("/client/sessions/search")) {
                const QUrlQuery query(QUrl(QString::fromLatin1(r.target)).query());
                if (query.queryItemValue(QStringLiteral("q")) == QStringLiteral("plan"))
                    return true;
            }
            return false;
        },
        20000))
        << app.log.right(6000).toStdString();
    // The hit's row under the new-chat and new-task rows.
    pumpUntil([] { return false; }, 1500);
    const QString dir = QStringLiteral(ZELM_E2E_SHOTS_DIR);
    QDir().mkpath(dir);
    EXPECT_FALSE(e2e::grabScreen(display, dir + QStringLiteral("/quicklaunch-search.png")).isNull());

    ASSERT_TRUE(xdotool(display, {QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"),
                                  QStringLiteral("Return")}));
    ASSERT_TRUE(app.waitFor(QStringLiteral("quick-launch: opening a conversation found by search"), 20000))
        << app.log.right(6000).toStdString();
    EXPECT_TRUE(pumpUntil([&] { return visiblePanel(display).isEmpty(); }, 20000)) << "the panel stayed";
    app.quit();
    EXPECT_EQ(app.process->exitStatus(), QProcess::NormalExit) << app.log.right(6000).toStdString();
}

} // namespace zelm::quicklaunch_e2e

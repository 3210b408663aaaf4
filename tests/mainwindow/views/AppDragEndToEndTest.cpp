// Drags onto the running app's main window from another program that only
// promises its file: the real binary's sources on the stage's X server,
// signed in against the stand-in service, an XDND source of the test's own
// (tests/webview/drag) on the same display. The stand-in's desktop page
// reports the app's file events to the stand-in, which this process reads.
#include "EndToEndFixture.h"
#include "StandInWebPages.h"
#include "XdndSource.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>

using namespace zelm;
using zelm::e2e::pumpUntil;
using zelm::e2e::xdotool;

namespace {

using namespace std::chrono_literals;

class AppDragEndToEnd : public e2e::AppFixture {
protected:
    standin::StandInWebPages &pages() const { return stage->web().serveWebApplication(); }
    std::vector<QJsonObject> reports(const QString &kind) const { return pages().reports(kind); }

    e2e::AppRun app;
};

// As File Roller or Engrampa drag a file out of an archive: a direct save
// (XDS) whose file is written only once the app asks for it.
TEST_F(AppDragEndToEnd, AFileSavedByDraggingOntoTheMainWindowReachesThePage)
{
    standin::StandInPageBehaviour behaviour = pages().behaviour();
    behaviour.afterReveal = QStringLiteral(
        "window.addEventListener('zelm:native-file-drop', function (e) {"
        "  s.report({kind: 'drop', name: e.detail.name, text: atob(e.detail.dataBase64)});"
        "});"
        "window.addEventListener('zelm:native-file-drop-error', function (e) {"
        "  s.report({kind: 'drop', error: e.detail.reason});"
        "});"
        "s.report({kind: 'listening'});");
    pages().setBehaviour(behaviour);
    ASSERT_TRUE(home->skipDesktopSetup());
    app = launch();
    ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser(app));
    ASSERT_NO_FATAL_FAILURE(waitForThePage(app));
    ASSERT_TRUE(pumpUntil([&] { return !reports(QStringLiteral("listening")).empty(); }, 30s)) << app.report();

    const QString window = waitForWindow(QStringLiteral("Zelm"), 30000);
    ASSERT_FALSE(window.isEmpty()) << app.report();
    QString geometry;
    ASSERT_TRUE(xdotool(display(), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}, &geometry));
    QMap<QString, int> value;
    for (const QString &line : geometry.split(QLatin1Char('\n')))
        value.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
    // The middle of the window's right half: the page, clear of the sidebar.
    const QPoint at(value.value(QStringLiteral("X")) + value.value(QStringLiteral("WIDTH")) * 3 / 4,
                    value.value(QStringLiteral("Y")) + value.value(QStringLiteral("HEIGHT")) / 2);

    test::DragOffer offer;
    offer.directSave = test::DirectSave{"minutes.txt", test::DirectSave::Answer::savedBefore,
                                        {{QStringLiteral("minutes.txt"), "saved when asked"}}, 0};
    test::XdndSource source(offer, display());
    source.drag(window.toUInt(), at);
    ASSERT_TRUE(pumpUntil([&] { return source.done(); }, 30s)) << app.report(8000);
    const test::DragOutcome outcome = source.outcome();
    ASSERT_TRUE(outcome.accepted) << "the main window refused the drag\n" << app.report(8000);
    EXPECT_TRUE(outcome.finished);
    ASSERT_TRUE(pumpUntil([&] { return !reports(QStringLiteral("drop")).empty(); }, 30s)) << app.report(8000);
    const QJsonObject drop = reports(QStringLiteral("drop")).front();
    EXPECT_EQ(drop.value(QStringLiteral("name")).toString(), QStringLiteral("minutes.txt")) << app.report(8000);
    EXPECT_EQ(drop.value(QStringLiteral("text")).toString(), QStringLiteral("saved when asked"));
    quitCleanly(app);
}

} // namespace

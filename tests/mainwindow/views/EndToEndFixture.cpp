/*
 * Brings up the shared stage and a private home for each test, and holds the steps the tests of
 * the running app have in common. The stage lives for the suite, while SetUp makes a new home on
 * it, so the stage must be up first. Failures show up as test failures along with the app's log.
 */
#include "EndToEndFixture.h"

#include <QDir>

namespace zelm::e2e {

void AppFixture::SetUpTestSuite() { stage = new Stage; }

void AppFixture::TearDownTestSuite()
{
    delete stage;
    stage = nullptr;
}

void AppFixture::SetUp()
{
    ASSERT_TRUE(keyring.isRunning()) << keyring.failure().toStdString();
    ASSERT_TRUE(stage->failure().isEmpty()) << stage->failure().toStdString();
    home = std::make_unique<AppHome>(*stage, keyring.busAddress());
    ASSERT_TRUE(home->isValid());
}

// The query answers with an error instead of a document. The handler sits on the suite's stage, so
// set it before launching the app.
void AppFixture::keepTheClassicInterface()
{
    stage->backend().addQuery(QStringLiteral("users/users:getCurrentUser"), [](const standin::Call &) -> AnyCodable {
        throw standin::FunctionError{"withheld by the test", std::nullopt};
    });
}

// A failed ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
// as well.
void AppFixture::signInThroughTheBrowser(AppRun &app, const QString &screen) const
{
    QString why;
    ASSERT_TRUE(home->signInThroughTheBrowser(app, &why, screen)) << why.toStdString() << "\n" << app.report();
}

void AppFixture::waitForThePage(AppRun &app)
{
    ASSERT_TRUE(app.waitFor(QStringLiteral("launch screen lifts over desktopWorkspace (page ready)"), 60000))
        << app.report();
}

void AppFixture::quitCleanly(AppRun &app)
{
    app.quit();
    EXPECT_EQ(app.process->exitStatus(), QProcess::NormalExit) << app.report(6000);
    EXPECT_EQ(app.process->exitCode(), 0) << app.report(6000);
    // Searched after quit(), which reads the last of the app's output into the log.
    EXPECT_FALSE(app.log.contains(QStringLiteral("ERROR: AddressSanitizer"))) << app.report();
    EXPECT_FALSE(app.log.contains(QStringLiteral("runtime error:"))) << app.report();
}

QString AppFixture::shotFile(const QString &name)
{
    const QString dir = QStringLiteral(ZELM_E2E_SHOTS_DIR);
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

QImage AppFixture::shot(const QString &name) const { return grabScreen(display(), shotFile(name)); }

QImage AppFixture::shotWhen(const QString &name, const std::function<bool(const QImage &)> &shows, int capMs) const
{
    return grabScreenUntil(display(), shotFile(name), shows, capMs);
}

// The keys go to whichever window has the focus, so they are sent only once the activation
// succeeded.
bool AppFixture::typeInto(const QString &window, const QString &keys) const
{
    return xdotool(display(), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window})
           && xdotool(display(), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

} // namespace zelm::e2e

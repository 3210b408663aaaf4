// The web application's bridge in the running app, end to end: the real
// binary's sources on an X server with a window manager (the stage of
// AppEndToEndTest), signed in through the browser against the stand-in
// service. The stand-in's desktop page, once revealed, does what the web
// application does through the main tab's bridge (window.webkit...
// callNative) and reports what it got back to the stand-in, which this
// process reads: a file download and a dictation.
#include "EndToEndFixture.h"
#include "PrivatePulseServer.h"
#include "StandInWebPages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace zelm;
using zelm::e2e::pumpUntil;
using zelm::e2e::xdotool;

namespace {

const QByteArray shellScript = "#!/bin/sh\necho owned\n";

class AppBridgeEndToEnd : public e2e::AppFixture {
protected:
    standin::StandInWebPages &pages() const { return stage->web().serveWebApplication(); }

    // The app, signed in, its page revealed, with a page that runs
    // `afterReveal` (its argument `s` is window.__standin) in each document.
    void launchSignedIn(const QString &afterReveal)
    {
        standin::StandInPageBehaviour behaviour = pages().behaviour();
        behaviour.afterReveal = afterReveal;
        pages().setBehaviour(behaviour);
        ASSERT_TRUE(home->skipDesktopSetup());
        app = launch();
        ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser(app));
        ASSERT_NO_FATAL_FAILURE(waitForThePage(app));
    }

    // The reports of kind `kind` the pages sent so far.
    std::vector<QJsonObject> reports(const QString &kind) const
    {
        std::vector<QJsonObject> out;
        for (const QJsonObject &report : pages().reports())
            if (report.value(QStringLiteral("kind")).toString() == kind)
                out.push_back(report);
        return out;
    }

    e2e::AppRun app;
};

} // namespace

// The page asks for a file of its own origin (a shell script) with
// "downloadFile": the request reaches the service, the save dialog opens
// with the proposed safe name in the Downloads folder, and the file saved
// there is not a program.
TEST_F(AppBridgeEndToEnd, DownloadFileFromThePageAsksWhereAndSavesDataNotAProgram)
{
    stage->backend().addRoute("GET", "/files/setup.sh", [](const standin::HttpRequest &) {
        return standin::StandInHttpReply{200, {{"Content-Type", "application/x-shellscript"}}, shellScript, false};
    });
    ASSERT_TRUE(QDir().mkpath(home->path() + QStringLiteral("/Downloads")));
    ASSERT_NO_FATAL_FAILURE(launchSignedIn(QStringLiteral(
        "s.report({kind: 'download', posted: s.post({action: 'downloadFile', "
        "url: location.origin + '/files/setup.sh'})});")));
    ASSERT_TRUE(pumpUntil([&] { return !reports(QStringLiteral("download")).empty(); }, 30000)) << app.report();
    EXPECT_EQ(reports(QStringLiteral("download")).front().value(QStringLiteral("posted")), QJsonValue(true));

    ASSERT_TRUE(pumpUntil([&] { return !stage->backend().routedRequests("/files/setup.sh").empty(); }, 30000))
        << "the download's request never reached the service\n"
        << app.report(8000);
    const QString dialog = waitForWindow(QStringLiteral("Save As"), 30000);
    ASSERT_FALSE(dialog.isEmpty()) << "no save dialog\n" << app.report(8000);
    EXPECT_FALSE(shot(QStringLiteral("bridge-download-save-dialog")).isNull());
    // The proposed name in the Downloads folder, taken as it is.
    ASSERT_TRUE(typeInto(dialog, QStringLiteral("Return")));

    const QString saved = home->path() + QStringLiteral("/Downloads/setup.sh");
    ASSERT_TRUE(app.waitFor(QStringLiteral("Download finished"), 30000)) << app.report(8000);
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << saved.toStdString() << "\n"
                                                << QDir(home->path() + QStringLiteral("/Downloads"))
                                                       .entryList(QDir::Files)
                                                       .join(u',')
                                                       .toStdString();
    EXPECT_EQ(file.readAll(), shellScript);
    EXPECT_FALSE(QFileInfo(saved).isExecutable()) << "a download is never a program";
    EXPECT_TRUE(e2e::waitForNoWindow(display(), QStringLiteral("Save As"), 10000));
    quitCleanly(app);
}

// The composer's microphone button: the page sends "startDictation" through
// the main tab's bridge, and the dictation starts in that page (its
// "started" event), and stops when the page says so.
TEST_F(AppBridgeEndToEnd, StartDictationFromThePageStartsADictationInIt)
{
    QString why;
    // PULSE_SERVER of this process, which the app inherits: a microphone.
    recording::test::PrivatePulseServer *pulse = recording::test::PrivatePulseServer::get(&why);
    if (!pulse)
        GTEST_SKIP() << "no private PulseAudio server: " << why.toStdString();
    if (!QFile::exists(QStringLiteral("/usr/share/pocketsphinx/model/en-us/en-us")))
        GTEST_SKIP() << "the en-us speech model is not installed";
    ASSERT_NO_FATAL_FAILURE(launchSignedIn(QStringLiteral(
        "s.report({kind: 'capabilities', dictation: !!(window.__zelmDesktopCapabilities || {}).dictation});"
        "window.addEventListener('zelm:dictation', function (e) {"
        "  s.report({kind: 'dictation', type: e.detail && e.detail.type});"
        "  if (e.detail && e.detail.type === 'started') s.post({action: 'stopDictation'});"
        "});"
        "s.post({action: 'startDictation'});")));
    ASSERT_TRUE(pumpUntil([&] { return !reports(QStringLiteral("capabilities")).empty(); }, 30000)) << app.report();
    EXPECT_EQ(reports(QStringLiteral("capabilities")).front().value(QStringLiteral("dictation")), QJsonValue(true))
        << "the page is told dictation is there";

    const auto types = [&] {
        QStringList out;
        for (const QJsonObject &report : reports(QStringLiteral("dictation")))
            out << report.value(QStringLiteral("type")).toString();
        return out;
    };
    ASSERT_TRUE(pumpUntil([&] { return types().contains(QStringLiteral("stopped")); }, 60000))
        << types().join(u',').toStdString() << "\n"
        << app.report(8000);
    EXPECT_EQ(types().value(0), QStringLiteral("started")) << types().join(u',').toStdString();
    app.read();
    EXPECT_FALSE(app.log.contains(QStringLiteral("dictation refused"))) << app.report(8000);
    EXPECT_FALSE(app.log.contains(QStringLiteral("no page of the web app asked"))) << app.report(8000);
    quitCleanly(app);
}

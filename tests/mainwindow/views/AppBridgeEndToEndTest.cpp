// The web application's bridge in the running app, end to end: the real
// binary's sources on an X server with a window manager (the stage of
// AppEndToEndTest), signed in through the browser against the stand-in
// service. The stand-in's desktop page, once revealed, does what the web
// application does through the main tab's bridge (window.webkit...
// callNative) and reports what it got back to the stand-in, which this
// process reads: a file download, a dictation, and a page that keeps
// answering across renderer restarts.
#include "EndToEndFixture.h"
#include "PrivatePulseServer.h"
#include "StandInWebPages.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <csignal>

#include <sys/types.h>
#include <chrono>

using namespace zelm;
using zelm::e2e::pumpUntil;
using zelm::e2e::xdotool;

namespace {

using namespace std::chrono_literals;

const QByteArray shellScript = "#!/bin/sh\necho owned\n";

// The stand-in page's background and its box's border (StandInWebPages).
const QColor standInPageBackground(0xf4, 0xf1, 0xea);
const QColor standInPageBorder(0x33, 0xbb, 0x66);

// The processes under `root` (children, grandchildren, ...).
QList<qint64> descendants(qint64 root)
{
    QMultiHash<qint64, qint64> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces and brackets.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.insert(fields.at(1).toLongLong(), pid);
    }
    QList<qint64> out;
    QList<qint64> queue{root};
    while (!queue.isEmpty()) {
        for (qint64 child : children.values(queue.takeFirst())) {
            out << child;
            queue << child;
        }
    }
    return out;
}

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
    std::vector<QJsonObject> reports(const QString &kind) const { return pages().reports(kind); }

    // The most answers document `document` reported having had (from
    // answerEveryQuarterSecond), -1 before its first report.
    int answersOf(int document) const
    {
        int count = -1;
        for (const QJsonObject &report : reports(QStringLiteral("answers")))
            if (report.value(QStringLiteral("document")).toInt() == document)
                count = std::max(count, report.value(QStringLiteral("count")).toInt());
        return count;
    }
    // The document of the latest "answers" report, 0 before any.
    int lastDocument() const
    {
        const std::vector<QJsonObject> answers = reports(QStringLiteral("answers"));
        return answers.empty() ? 0 : answers.back().value(QStringLiteral("document")).toInt();
    }

    // Kills the main tab's renderer four times within the burst window, each
    // time once a new document has answered on a new renderer and what
    // `backBeside` made just before that kill holds; the fourth kill starts
    // the cooldown.
    void killFourTimesInABurst(const std::function<std::function<bool()>()> &backBeside = {})
    {
        QElapsedTimer burst;
        burst.start();
        for (int kill = 1; kill <= 4; ++kill) {
            SCOPED_TRACE(kill);
            const qint64 renderer = mainRenderer();
            ASSERT_GT(renderer, 0) << app.report(4000);
            ASSERT_TRUE(descendants(app.process->processId()).contains(renderer)) << "not the app's renderer";
            const int document = lastDocument();
            const std::function<bool()> besideIt = backBeside ? backBeside() : std::function<bool()>();
            ASSERT_EQ(::kill(pid_t(renderer), SIGKILL), 0);
            if (kill == 4)
                break;
            // Back at once: a new document answers.
            ASSERT_TRUE(pumpUntil([&] { return lastDocument() > document && answersOf(lastDocument()) > 0; }, 20s))
                << app.report(8000);
            ASSERT_TRUE(pumpUntil([&] { return mainRenderer() != renderer; }, 10s)) << app.report(4000);
            if (besideIt) {
                ASSERT_TRUE(pumpUntil(besideIt, 10s)) << app.report(4000);
            }
        }
        ASSERT_LT(burst.elapsed(), 10000) << "the kills took longer than the burst window";
    }

    // The renderer process of the main tab's last document, from the log.
    qint64 mainRenderer()
    {
        static const QRegularExpression started(QStringLiteral("Renderer process of tab (\\S+): pid (\\d+)"));
        app.read();
        qint64 pid = 0;
        for (auto it = started.globalMatch(app.log); it.hasNext();) {
            const auto match = it.next();
            if (match.captured(1) == QStringLiteral("desktop"))
                pid = match.captured(2).toLongLong();
        }
        return pid;
    }

    e2e::AppRun app;
};

// What each document of the stand-in page does for the bridge checks below:
// asks the bridge every quarter second and reports each new answer.
const QString answerEveryQuarterSecond = QStringLiteral(
    "var last = -1;"
    "setInterval(function () {"
    "  if (s.replies.length !== last) { last = s.replies.length; s.report({kind: 'answers', count: last}); }"
    "  s.post({action: 'checkAccessibility'});"
    "}, 250);");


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
    // A download an earlier run never saved (it ended while the dialog was
    // open), and a file of another kind beside it, in the app's cache.
    // (The app's cache: its name under the cache folder of its home.)
    const QDir staging(home->environment().value(QStringLiteral("XDG_CACHE_HOME"))
                       + QStringLiteral("/ZelmAssistant/downloads"));
    ASSERT_TRUE(staging.mkpath(QStringLiteral("staging-Left01")));
    for (const char *name : {"staging-Left01/setup.sh", "notes.txt"}) {
        QFile file(staging.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("#!/bin/sh\n") > 0);
    }
    ASSERT_NO_FATAL_FAILURE(launchSignedIn(QStringLiteral(
        "s.report({kind: 'download', posted: s.post({action: 'downloadFile', "
        "url: location.origin + '/files/setup.sh'})});")));
    ASSERT_TRUE(pumpUntil([&] { return !reports(QStringLiteral("download")).empty(); }, 30s)) << app.report();
    EXPECT_EQ(reports(QStringLiteral("download")).front().value(QStringLiteral("posted")), QJsonValue(true));

    ASSERT_TRUE(pumpUntil([&] { return !stage->backend().routedRequests("/files/setup.sh").empty(); }, 30s))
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
    // The earlier run's download went at the start; the rest stays, and
    // this run's download left nothing behind.
    EXPECT_TRUE(app.waitFor(QStringLiteral("Removed 1 of 1 downloads a previous run left unsaved"), 10000))
        << app.report(8000);
    EXPECT_EQ(staging.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("notes.txt")});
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
    ASSERT_TRUE(pumpUntil([&] { return !reports(QStringLiteral("capabilities")).empty(); }, 30s)) << app.report();
    EXPECT_EQ(reports(QStringLiteral("capabilities")).front().value(QStringLiteral("dictation")), QJsonValue(true))
        << "the page is told dictation is there";

    const auto types = [&] {
        QStringList out;
        for (const QJsonObject &report : reports(QStringLiteral("dictation")))
            out << report.value(QStringLiteral("type")).toString();
        return out;
    };
    ASSERT_TRUE(pumpUntil([&] { return types().contains(QStringLiteral("stopped")); }, 60s))
        << types().join(u',').toStdString() << "\n"
        << app.report(8000);
    EXPECT_EQ(types().value(0), QStringLiteral("started")) << types().join(u',').toStdString();
    app.read();
    EXPECT_FALSE(app.log.contains(QStringLiteral("dictation refused"))) << app.report(8000);
    EXPECT_FALSE(app.log.contains(QStringLiteral("no page of the web app asked"))) << app.report(8000);
    quitCleanly(app);
}


// The renderer of the main tab killed ten times, each time once the page
// has answered the bridge, in bursts of three (a fourth kill within ten
// seconds of the third backs off for 30 seconds by design), each burst more
// than the burst window after the last: every time a new document comes
// back at once, revealed (the launch and recovery screens go), and its
// bridge answers.
TEST_F(AppBridgeEndToEnd, TenRendererKillsEachComeBackAtOnceRevealedWithAWorkingBridge)
{
    ASSERT_NO_FATAL_FAILURE(launchSignedIn(QStringLiteral(
        "var before = s.replies.length;"
        "s.post({action: 'checkAccessibility'});"
        "var wait = function () {"
        "  if (s.replies.length > before) { s.report({kind: 'answer', reply: s.replies[before]}); return; }"
        "  setTimeout(wait, 10);"
        "};"
        "wait();")));
    const auto answers = [&] { return reports(QStringLiteral("answer")); };
    ASSERT_TRUE(pumpUntil([&] { return !answers().empty(); }, 30s)) << app.report(8000);

    QElapsedTimer sinceKill;
    std::vector<qint64> backTimes;
    const qint64 burstWindowMs = 10500;
    for (int kill = 1; kill <= 10; ++kill) {
        SCOPED_TRACE(kill);
        const std::size_t answered = answers().size();
        const int document = answers().back().value(QStringLiteral("document")).toInt();
        if (sinceKill.isValid() && kill % 3 == 1)
            pumpUntil([&] { return sinceKill.elapsed() > burstWindowMs; }, 20s);
        const qint64 renderer = mainRenderer();
        ASSERT_GT(renderer, 0) << app.report(4000);
        ASSERT_TRUE(descendants(app.process->processId()).contains(renderer)) << "not the app's renderer";
        ASSERT_EQ(::kill(pid_t(renderer), SIGKILL), 0);
        sinceKill.start();
        ASSERT_TRUE(pumpUntil([&] { return answers().size() > answered; }, 60s))
            << "no answering page after kill " << kill << "\n"
            << app.report(8000);
        const qint64 backAfter = sinceKill.elapsed();
        backTimes.push_back(backAfter);
        // Before the handshake bound (3 s), the blank-screen watchdog (15 s)
        // or a back-off (30 s) could have acted; that none did is checked in
        // the log below.
        EXPECT_LT(backAfter, 3000) << "kill " << kill << ": the page answered after " << backAfter << " ms";
        EXPECT_GT(answers().back().value(QStringLiteral("document")).toInt(), document) << "a new document";
        EXPECT_NE(mainRenderer(), renderer);
    }
    // How fast is the bench's business; the test says how long it took.
    std::vector<qint64> sorted = backTimes;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted.size(), 10u);
    RecordProperty("medianBackMs", int(sorted[5]));
    RecordProperty("slowestBackMs", int(sorted.back()));
    // What the user sees: the page, no launch or recovery screen over it.
    const QImage picture = shotWhen(
        QStringLiteral("after-ten-renderer-kills"),
        [](const QImage &p) {
            return e2e::coverage(p, standInPageBackground) >= 0.5 && e2e::coverage(p, standInPageBorder) > 0.001;
        },
        20000);
    EXPECT_GE(e2e::coverage(picture, standInPageBackground), 0.5)
        << "see " << shotFile(QStringLiteral("after-ten-renderer-kills")).toStdString();
    app.read();
    EXPECT_EQ(app.log.count(QStringLiteral("Web content process terminated — url")), 10) << app.report(8000);
    // Each came back by its own reload: no back-off, no watchdog, no
    // handshake fallback.
    for (const QString &fallback : {QStringLiteral("backing off"), QStringLiteral("Blank-screen watchdog fired"),
                                    QStringLiteral("Document has no bridge")})
        EXPECT_FALSE(app.log.contains(fallback)) << fallback.toStdString() << "\n" << app.report(8000);
    quitCleanly(app);
}

// A link to an attachment: the engine starts a navigation, which becomes a
// download and never commits; the page stays. Its bridge keeps answering
// during and after it, and nothing it sends is dropped as coming from a
// replaced document.
TEST_F(AppBridgeEndToEnd, ThePageBridgeKeepsAnsweringAfterADownloadByNavigation)
{
    stage->backend().addRoute("GET", "/files/report.txt", [](const standin::HttpRequest &) {
        return standin::StandInHttpReply{
            200,
            {{"Content-Type", "text/plain"}, {"Content-Disposition", "attachment; filename=\"report.txt\""}},
            "quarterly numbers\n",
            false};
    });
    ASSERT_TRUE(QDir().mkpath(home->path() + QStringLiteral("/Downloads")));
    ASSERT_NO_FATAL_FAILURE(launchSignedIn(answerEveryQuarterSecond
                                           + QStringLiteral("var link = document.createElement('a');"
                                                            "link.href = '/files/report.txt';"
                                                            "link.textContent = 'report';"
                                                            "document.body.appendChild(link);"
                                                            "setTimeout(function () { link.click(); }, 500);")));
    const auto answered = [&] {
        const std::vector<QJsonObject> answers = reports(QStringLiteral("answers"));
        return answers.empty() ? -1 : answers.back().value(QStringLiteral("count")).toInt();
    };
    ASSERT_TRUE(pumpUntil([&] { return answered() > 0; }, 30s)) << app.report(8000);
    ASSERT_TRUE(pumpUntil([&] { return !stage->backend().routedRequests("/files/report.txt").empty(); }, 30s))
        << "the link's request never reached the service\n"
        << app.report(8000);
    // The download asks where to save; the proposed name in Downloads.
    const QString dialog = waitForWindow(QStringLiteral("Save As"), 30000);
    ASSERT_FALSE(dialog.isEmpty()) << "no save dialog\n" << app.report(8000);
    ASSERT_TRUE(typeInto(dialog, QStringLiteral("Return")));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Download finished"), 30000)) << app.report(8000);
    EXPECT_TRUE(QFile::exists(home->path() + QStringLiteral("/Downloads/report.txt")));

    // The same document goes on asking, and is answered.
    const int before = answered();
    ASSERT_TRUE(pumpUntil([&] { return answered() >= before + 4; }, 20s))
        << "answers stopped at " << answered() << "\n"
        << app.report(8000);
    const std::vector<QJsonObject> answers = reports(QStringLiteral("answers"));
    EXPECT_EQ(answers.front().value(QStringLiteral("document")), answers.back().value(QStringLiteral("document")))
        << "the page stayed where it was";
    app.read();
    EXPECT_FALSE(app.log.contains(QStringLiteral("Dropping callNative from a replaced document"))) << app.report(8000);
    quitCleanly(app);
}

// Four renderer kills within the burst window: the fourth backs off, and the
// retry after the cooldown brings the page back as a single crash does,
// revealed with a new document whose bridge answers.
TEST_F(AppBridgeEndToEnd, AfterABurstOfRendererKillsTheRetryAfterTheCooldownComesBackWithAWorkingBridge)
{
    ASSERT_NO_FATAL_FAILURE(launchSignedIn(answerEveryQuarterSecond));
    ASSERT_TRUE(pumpUntil([&] { return answersOf(lastDocument()) > 0; }, 30s)) << app.report(8000);

    ASSERT_NO_FATAL_FAILURE(killFourTimesInABurst());
    ASSERT_TRUE(app.waitFor(QStringLiteral("backing off"), 10000)) << app.report(8000);
    const int backedOff = lastDocument();

    // The retry after the cooldown (30 s).
    ASSERT_TRUE(pumpUntil([&] { return lastDocument() > backedOff && answersOf(lastDocument()) > 2; }, 60s))
        << "no answering page after the cooldown\n"
        << app.report(8000);
    const QImage picture = shotWhen(
        QStringLiteral("after-renderer-kill-burst"),
        [](const QImage &p) {
            return e2e::coverage(p, standInPageBackground) >= 0.5 && e2e::coverage(p, standInPageBorder) > 0.001;
        },
        20000);
    EXPECT_GE(e2e::coverage(picture, standInPageBackground), 0.5)
        << "see " << shotFile(QStringLiteral("after-renderer-kill-burst")).toStdString();
    app.read();
    EXPECT_FALSE(app.log.contains(QStringLiteral("giving up"))) << app.report(8000);
    quitCleanly(app);
}

// The web search panel beside the tab, shown as Ctrl+K shows it: its page
// shares the tab's renderer (one per site), so every kill reloads it too,
// and when the retry after the cooldown comes a renderer for the site is
// already there. The app reuses freed memory at once, as its usual build
// does (a frame host the tab made earlier may leave its address to the
// next). Bursts of four kills, three cooldowns in a row: each retry comes
// back with a document that has its scripts and bridge from the start, and
// so does the panel's page each time.
TEST_F(AppBridgeEndToEnd, WithTheSearchPanelBesideItEachRetryAfterACooldownComesBackWithAWorkingBridge)
{
    standin::StandInPageBehaviour behaviour = pages().behaviour();
    behaviour.afterReveal = answerEveryQuarterSecond;
    behaviour.searchAfterLoad =
        QStringLiteral("s.report({kind: 'search-loaded', bridge: typeof window.webkit === 'object'});");
    pages().setBehaviour(behaviour);
    ASSERT_TRUE(home->skipDesktopSetup());
    // Freed memory is reused at once, as in the app's usual build: a
    // sanitizer's quarantine would keep a new frame host off the addresses
    // earlier ones left.
    QProcessEnvironment environment = home->environment();
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":quarantine_size_mb=0"));
    app = e2e::AppHome::launch(environment);
    ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser(app));
    ASSERT_NO_FATAL_FAILURE(waitForThePage(app));
    const auto searchLoads = [&] { return reports(QStringLiteral("search-loaded")).size(); };
    ASSERT_TRUE(pumpUntil([&] { return answersOf(lastDocument()) > 0; }, 30s)) << app.report(8000);
    // The search panel, shown over the main window.
    ASSERT_TRUE(e2e::activateWindow(display(), QStringLiteral("Zelm"), 20000)) << app.report(8000);
    ASSERT_TRUE(xdotool(display(), {QStringLiteral("key"), QStringLiteral("ctrl+k")}));
    ASSERT_FALSE(waitForWindow(QStringLiteral("Search Zelm"), 30000).isEmpty()) << app.report(8000);
    ASSERT_TRUE(pumpUntil([&] { return searchLoads() > 0; }, 30s)) << app.report(8000);

    for (int cooldown = 1; cooldown <= 3; ++cooldown) {
        SCOPED_TRACE(cooldown);
        // Each time the panel's page comes back beside the tab's.
        ASSERT_NO_FATAL_FAILURE(killFourTimesInABurst([&]() -> std::function<bool()> {
            const std::size_t before = searchLoads();
            return [&searchLoads, before] { return searchLoads() > before; };
        }));
        ASSERT_TRUE(app.waitFor(QStringLiteral("backing off"), 10000, cooldown)) << app.report(8000);
        const int backedOff = lastDocument();

        // The retry after the cooldown (30 s).
        ASSERT_TRUE(pumpUntil([&] { return lastDocument() > backedOff && answersOf(lastDocument()) > 2; }, 60s))
            << "no answering page after cooldown " << cooldown << "\n"
            << app.report(8000);
        app.read();
        ASSERT_FALSE(app.log.contains(QStringLiteral("giving up"))) << app.report(8000);
    }
    const QImage picture = shotWhen(
        QStringLiteral("after-renderer-kill-bursts-with-search"),
        [](const QImage &p) { return e2e::coverage(p, standInPageBorder) > 0.001; }, 20000);
    EXPECT_GT(e2e::coverage(picture, standInPageBorder), 0.001)
        << "see " << shotFile(QStringLiteral("after-renderer-kill-bursts-with-search")).toStdString();
    app.read();
    EXPECT_FALSE(app.log.contains(QStringLiteral("Document has no bridge"))) << app.report(8000);
    // The panel's page came back with its bridge each time too.
    for (const QJsonObject &load : reports(QStringLiteral("search-loaded")))
        EXPECT_EQ(load.value(QStringLiteral("bridge")), QJsonValue(true))
            << "search document " << load.value(QStringLiteral("document")).toInt();
    quitCleanly(app);
}

} // namespace

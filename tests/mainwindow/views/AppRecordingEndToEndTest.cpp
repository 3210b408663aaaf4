// Recording in the running app, end to end: the real binary's sources on an
// X server (the stage of AppEndToEndTest), signed in through the browser
// against the stand-in service, with a tray host (a StatusNotifierWatcher on
// the app's session bus) and a private PulseAudio server whose virtual
// microphone hears espeak-ng. The user starts a recording from the tray's
// "New Recording" row, the tray shows its rows while it runs, its transcript
// window opens from the tray, and "Done" stops it: the recording's file is complete and its queue entry is
// finalised with its duration. When the sound server goes away mid-way,
// the recording stops by itself, keeps what it heard with the duration of
// that audio, and the desktop is told.
#include "EndToEndFixture.h"
#include "NotificationServer.h"
#include "PrivatePulseServer.h"
#include "SniSession.h"
#include "StandInWebPages.h"

#include <QDBusObjectPath>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace zelm;
using zelm::e2e::pumpUntil;
using zelm::e2e::xdotool;

namespace {

using namespace std::chrono_literals;

class AppRecordingEndToEnd : public e2e::AppFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(AppFixture::SetUp());
        QString why;
        // PULSE_SERVER of this process, which the app inherits.
        pulse = recording::test::PrivatePulseServer::get(&why);
        if (!pulse)
            GTEST_SKIP() << "no private PulseAudio server: " << why.toStdString();
        if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty())
            GTEST_SKIP() << "espeak-ng is not installed";
        ASSERT_TRUE(tray.attach(keyring.busAddress(), why)) << why.toStdString();
        ASSERT_TRUE(home->skipDesktopSetup());
        speech = home->path() + QStringLiteral("/speech.wav");
        ASSERT_EQ(QProcess::execute(QStringLiteral("espeak-ng"),
                                    {QStringLiteral("-v"), QStringLiteral("en-us+m3"), QStringLiteral("-s"),
                                     QStringLiteral("120"), QStringLiteral("-w"), speech,
                                     QStringLiteral("hello world this is a test")}),
                  0);
    }

    // Signed in, the app's tray item and its menu.
    void signInAndFindTheTray(e2e::AppRun &app)
    {
        ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser(app));
        ASSERT_NO_FATAL_FAILURE(findTray(app));
    }

    // Signed in, a recording started from the tray's "New Recording" has
    // heard the speech.
    void recordSpeechFromTheTray(e2e::AppRun &app)
    {
        ASSERT_NO_FATAL_FAILURE(signInAndFindTheTray(app));
        ASSERT_TRUE(clickRow(QStringLiteral("New Recording"))) << app.report();
        // While it runs the tray offers its rows.
        ASSERT_TRUE(pumpUntil([&] { return hasRow(QStringLiteral("Done")); }, 30s)) << app.report();
        pulse->wake(QStringLiteral("micsink"));
        ASSERT_TRUE(pulse->play(QStringLiteral("micsink"), speech));
    }

    // The menu as a tray host shows it: opened (the app rebuilds it then),
    // read, closed.
    std::optional<test::SniSession::MenuNode> menu()
    {
        if (!tray.event(service, menuPath, 0, QStringLiteral("opened")))
            return std::nullopt;
        auto layout = tray.layout(service, menuPath);
        tray.event(service, menuPath, 0, QStringLiteral("closed"));
        return layout;
    }

    // The row labelled `label` once it is there and enabled, -1 at the cap.
    int enabledRow(const QString &label, int capMs)
    {
        int id = -1;
        pumpUntil(
            [&] {
                const auto layout = menu();
                const test::SniSession::MenuNode *row = layout ? test::SniSession::find(*layout, label) : nullptr;
                if (!row || !row->enabled())
                    return false;
                id = row->id;
                return true;
            },
            std::chrono::milliseconds(capMs));
        return id;
    }

    // Clicks the row labelled `label` once it is there and enabled, as a
    // tray host does: in the opened menu (the app keeps its rows, and their
    // ids, while it is open), closed after. A click on a closed menu can
    // name a row the running time's rebuild has just replaced, which a slow
    // build hits.
    bool clickRow(const QString &label)
    {
        if (enabledRow(label, 30000) < 0 || !tray.event(service, menuPath, 0, QStringLiteral("opened")))
            return false;
        const auto layout = tray.layout(service, menuPath);
        const test::SniSession::MenuNode *row = layout ? test::SniSession::find(*layout, label) : nullptr;
        const bool clicked = row && row->enabled() && tray.click(service, menuPath, row->id);
        tray.event(service, menuPath, 0, QStringLiteral("closed"));
        return clicked;
    }

    bool hasRow(const QString &label)
    {
        const auto layout = menu();
        return layout && test::SniSession::find(*layout, label);
    }

    // The app's queue of recordings, as stored in its defaults.
    QJsonArray queue() const
    {
        QFile file(home->path() + QStringLiteral("/xdg_config_home/ZelmAssistant/defaults.json"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // The queue is stored as data: {"$data": base64 of its JSON}.
        const QJsonValue value =
            QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("macLocalRecordings"));
        const QByteArray json = QByteArray::fromBase64(value[QStringLiteral("$data")].toString().toLatin1());
        return QJsonDocument::fromJson(json).array();
    }

    // The tray item's service and menu, once it registered.
    void findTray(e2e::AppRun &app)
    {
        const auto item = tray.waitForItem(30000);
        ASSERT_TRUE(item) << "the tray item registers\n" << app.report();
        service = *item;
        menuPath = tray.property(service, QStringLiteral("/StatusNotifierItem"),
                                 QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Menu"))
                       .value<QDBusObjectPath>()
                       .path();
        ASSERT_FALSE(menuPath.isEmpty());
    }

    // The tray's Done, while the row is still offered (a click that met a
    // rebuilt menu is repeated; a second click cannot reach a recording the
    // first one stopped); true once the tray offers a new recording again.
    bool stopFromTheTray()
    {
        bool stopped = false;
        for (int attempt = 0; attempt < 3 && !stopped; ++attempt) {
            if (hasRow(QStringLiteral("Done")))
                clickRow(QStringLiteral("Done"));
            stopped = pumpUntil(
                [&] { return hasRow(QStringLiteral("New Recording")) && !hasRow(QStringLiteral("Done")); }, 10s);
        }
        return stopped;
    }

    // The queue's one entry once it is finalised (it left the recording
    // status for its upload); empty when that does not come.
    QJsonObject finalisedEntry() const
    {
        QJsonObject entry;
        pumpUntil(
            [&] {
                const QJsonArray entries = queue();
                if (entries.size() != 1)
                    return false;
                entry = entries.first().toObject();
                return entry.value(QStringLiteral("uploadStatus")).toString() != QStringLiteral("recording");
            },
            60s);
        return entry.value(QStringLiteral("uploadStatus")).toString() != QStringLiteral("recording") ? entry
                                                                                                       : QJsonObject();
    }

    QString wavOf(const QJsonObject &entry) const
    {
        return home->path() + QStringLiteral("/xdg_data_home/zelm-assistant/Recordings/") +
               entry.value(QStringLiteral("id")).toString() + QStringLiteral(".wav");
    }

    recording::test::PrivatePulseServer *pulse = nullptr;
    test::SniSession tray;
    QString speech;
    QString service;
    QString menuPath;
};


// With the main page and the search panel on screen, a recording started
// from the tray shows in both pages at once, with no tab or window change
// to ask for it.
TEST_F(AppRecordingEndToEnd, ARecordingStartedFromTheTrayShowsInTheMainPageAndTheSearchPanel)
{
    standin::StandInWebPages &pages = stage->web().serveWebApplication();
    standin::StandInPageBehaviour behaviour = pages.behaviour();
    behaviour.reportsRecordingState = true;
    pages.setBehaviour(behaviour);
    e2e::AppRun app = launch();
    ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser(app));
    ASSERT_NO_FATAL_FAILURE(waitForThePage(app));
    ASSERT_NO_FATAL_FAILURE(findTray(app));
    const auto reported = [&](const QString &page, const QString &state) {
        const auto reports = pages.reports();
        return std::any_of(reports.begin(), reports.end(), [&](const QJsonObject &r) {
            return r.value(QStringLiteral("kind")).toString() == QStringLiteral("recording-state")
                   && r.value(QStringLiteral("page")).toString() == page
                   && r.value(QStringLiteral("detail")).toString().contains(QStringLiteral("\"state\":\"%1\"").arg(state));
        });
    };
    ASSERT_TRUE(pumpUntil([&] { return reported(QStringLiteral("desktop"), QStringLiteral("idle")); }, 30s))
        << app.report();

    // The search panel, as Ctrl+K opens it over the main window.
    const QString searchPanel = QStringLiteral("Search Zelm");
    ASSERT_TRUE(e2e::activateWindow(display(), QStringLiteral("Zelm"), 20000)) << app.report(8000);
    ASSERT_TRUE(xdotool(display(), {QStringLiteral("key"), QStringLiteral("ctrl+k")}));
    ASSERT_FALSE(waitForWindow(searchPanel, 30000).isEmpty()) << app.report(8000);
    ASSERT_TRUE(pumpUntil([&] { return reported(QStringLiteral("search"), QStringLiteral("idle")); }, 30s))
        << app.report(8000);

    pulse->wake(QStringLiteral("micsink"));
    ASSERT_TRUE(clickRow(QStringLiteral("New Recording"))) << app.report();
    EXPECT_TRUE(pumpUntil([&] { return reported(QStringLiteral("desktop"), QStringLiteral("recording")); }, 20s))
        << app.report(8000);
    EXPECT_TRUE(pumpUntil([&] { return reported(QStringLiteral("search"), QStringLiteral("recording")); }, 20s))
        << app.report(8000);
    EXPECT_FALSE(shot(QStringLiteral("recording-in-both-pages")).isNull());

    // The tray's Done ends it.
    ASSERT_TRUE(stopFromTheTray()) << app.report();
    quitCleanly(app);
}

// The page's recording clock follows the window: minimised, the page hears
// nothing (the document is hidden); restored, it hears where the recording
// is now at once, and the clock runs on.
TEST_F(AppRecordingEndToEnd, RestoringTheMinimisedWindowBringsThePagesRecordingClockBack)
{
    standin::StandInWebPages &pages = stage->web().serveWebApplication();
    standin::StandInPageBehaviour behaviour = pages.behaviour();
    behaviour.reportsRecordingState = true;
    behaviour.afterReveal = QStringLiteral(
        "document.addEventListener('zelm:visibility', function () {"
        "  s.report({kind: 'visibility', hidden: window.__zelmDocumentHidden === true});"
        "});");
    pages.setBehaviour(behaviour);
    e2e::AppRun app = launch();
    ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser(app));
    ASSERT_NO_FATAL_FAILURE(waitForThePage(app));
    ASSERT_NO_FATAL_FAILURE(findTray(app));

    // What the main page was told of the recording, in order: the state and
    // the whole seconds.
    struct Told {
        QString state;
        int seconds = -1;
    };
    const auto told = [&] {
        std::vector<Told> out;
        for (const QJsonObject &report : pages.reports()) {
            if (report.value(QStringLiteral("kind")).toString() != QStringLiteral("recording-state")
                || report.value(QStringLiteral("page")).toString() != QStringLiteral("desktop"))
                continue;
            const QJsonObject detail =
                QJsonDocument::fromJson(report.value(QStringLiteral("detail")).toString().toUtf8()).object();
            out.push_back({detail.value(QStringLiteral("state")).toString(),
                           detail.value(QStringLiteral("durationMs")).toInt() / 1000});
        }
        return out;
    };
    const auto lastHidden = [&] {
        std::optional<bool> hidden;
        for (const QJsonObject &report : pages.reports())
            if (report.value(QStringLiteral("kind")).toString() == QStringLiteral("visibility"))
                hidden = report.value(QStringLiteral("hidden")).toBool();
        return hidden;
    };
    // The tray's clock: "Recording · m:ss" while it runs.
    const auto trayClock = [&]() -> int {
        const auto layout = menu();
        if (!layout)
            return -1;
        for (const test::SniSession::MenuNode &row : layout->children) {
            static const QRegularExpression clock(QStringLiteral("^Recording \u00B7 (\\d+):(\\d\\d)$"));
            if (const auto match = clock.match(row.label()); match.hasMatch())
                return match.captured(1).toInt() * 60 + match.captured(2).toInt();
        }
        return -1;
    };

    const QString window = waitForWindow(QStringLiteral("Zelm"), 30000);
    ASSERT_FALSE(window.isEmpty()) << app.report();
    ASSERT_TRUE(e2e::activateWindow(display(), QStringLiteral("Zelm"), 20000)) << app.report(8000);
    pulse->wake(QStringLiteral("micsink"));
    ASSERT_TRUE(clickRow(QStringLiteral("New Recording"))) << app.report();
    // The clock runs in the page.
    ASSERT_TRUE(pumpUntil([&] {
        const auto all = told();
        return !all.empty() && all.back().state == QStringLiteral("recording") && all.back().seconds >= 2;
    }, 30s)) << app.report(8000);

    ASSERT_TRUE(xdotool(display(), {QStringLiteral("windowminimize"), QStringLiteral("--sync"), window}));
    ASSERT_TRUE(pumpUntil([&] { return lastHidden() == std::optional<bool>(true); }, 20s))
        << "the page was not told it is hidden\n" << app.report(8000);
    const int toldBeforeRestore = told().back().seconds;
    // The recording goes on while the window is away.
    ASSERT_TRUE(pumpUntil([&] { return trayClock() >= toldBeforeRestore + 3; }, 30s)) << app.report(8000);
    const std::size_t beforeRestore = told().size();
    const int trayAtRestore = trayClock();

    ASSERT_TRUE(xdotool(display(), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}));
    ASSERT_TRUE(pumpUntil([&] { return lastHidden() == std::optional<bool>(false); }, 20s))
        << "the page was not told it shows again\n" << app.report(8000);
    // Where the recording is now, at once, not at its next pause or stop...
    EXPECT_TRUE(pumpUntil([&] {
        const auto all = told();
        return all.size() > beforeRestore && all.back().state == QStringLiteral("recording")
               && all.back().seconds >= trayAtRestore;
    }, 5s)) << "the page's clock stayed at " << told().back().seconds << " s\n" << app.report(8000);
    // ...and the clock runs on.
    const int caughtUp = told().back().seconds;
    EXPECT_TRUE(pumpUntil([&] { return told().back().seconds > caughtUp; }, 5s)) << app.report(8000);

    ASSERT_TRUE(stopFromTheTray()) << app.report();
    quitCleanly(app);
}

TEST_F(AppRecordingEndToEnd, ARecordingStartedFromTheTrayIsStoppedAndQueuedWithItsDuration)
{
    e2e::AppRun app = launch();
    ASSERT_NO_FATAL_FAILURE(recordSpeechFromTheTray(app));
    // The title bar shows the running time.
    EXPECT_FALSE(shot(QStringLiteral("recording-running")).isNull());

    // The transcript window opens from the tray over the app's window.
    // Opening it again is harmless, so a click that met a rebuilt menu (the
    // row's id gone) is simply repeated.
    bool transcriptShown = false;
    for (int attempt = 0; attempt < 3 && !transcriptShown; ++attempt) {
        ASSERT_TRUE(clickRow(QStringLiteral("Open Transcript"))) << app.report();
        transcriptShown = !waitForWindow(QStringLiteral("Recording"), 10000).isEmpty();
    }
    EXPECT_TRUE(transcriptShown) << app.report();
    EXPECT_FALSE(shot(QStringLiteral("recording-transcript")).isNull());

    ASSERT_TRUE(stopFromTheTray()) << app.report();

    // The entry is finalised: it has its duration and left the recording
    // status (waiting for, or in, its upload).
    const QJsonObject entry = finalisedEntry();
    ASSERT_FALSE(entry.isEmpty()) << QJsonDocument(queue()).toJson().toStdString() << app.report();
    EXPECT_GT(entry.value(QStringLiteral("durationMs")).toDouble(), 1000);
    const QString wav = wavOf(entry);
    EXPECT_GT(QFileInfo(wav).size(), 44 + 16000) << wav.toStdString();
    quitCleanly(app);
}

TEST_F(AppRecordingEndToEnd, TheSoundServerGoingAwayStopsTheRecordingKeepsWhatItHeardAndSaysSo)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        GTEST_SKIP() << "ffprobe is not installed";
    test::NotificationServer notifications;
    QString error;
    ASSERT_TRUE(notifications.useBus(keyring.busAddress(), error)) << error.toStdString();
    ASSERT_TRUE(notifications.startServer(QStringLiteral("body"))) << "python3-dbusmock: run scripts/setup";

    e2e::AppRun app = launch();
    ASSERT_NO_FATAL_FAILURE(recordSpeechFromTheTray(app));

    // The sound server dies; the next test of this program starts another.
    recording::test::PrivatePulseServer::stopRunning();
    pulse = nullptr;
    EXPECT_TRUE(pumpUntil([&] { return hasRow(QStringLiteral("New Recording")) && !hasRow(QStringLiteral("Done")); },
                          30s))
        << "the tray still shows a recording whose file no longer grows\n" << app.report();

    const QJsonObject entry = finalisedEntry();
    ASSERT_FALSE(entry.isEmpty()) << QJsonDocument(queue()).toJson().toStdString() << app.report();
    const QString wav = wavOf(entry);
    const std::optional<double> probed = recording::test::probedSeconds(wav);
    ASSERT_TRUE(probed) << wav.toStdString();
    EXPECT_GT(*probed, 2.0) << "the speech is in the file";
    EXPECT_NEAR(entry.value(QStringLiteral("durationMs")).toDouble() / 1000.0, *probed, 0.01)
        << "the stored duration is the audio written, not the time the clock ran";

    std::vector<test::NotifyCall> told;
    EXPECT_TRUE(pumpUntil(
        [&] {
            told = notifications.notifyCalls();
            return std::any_of(told.begin(), told.end(),
                               [](const test::NotifyCall &call) { return call.summary == QStringLiteral("Recording stopped"); });
        },
        10s))
        << app.report();
    quitCleanly(app);
}

} // namespace

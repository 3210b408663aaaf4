/*
 * Drives the recovery menu and its embedded player against a real store and WAV files, checking
 * what is shown, what each action does to the store and file, and when the dismissal callback
 * runs. A test queues recordings, starts the store, builds the menu and calls show, and its checks
 * run in a callback while the menu is open. Most tests replace the blocking menu loop with a popup
 * that returns at once, whereas two run the real loop and act from timers. Sign-in state,
 * scheduler and uploader are under the test's control, so conditions can change between building
 * the menu and clicking.
 */
#include "desktop/recordingmenu/DesktopRecordingRecoveryMenu.h"
#include "desktop/recordingmenu/RecordingRecoveryMenuPlayer.h"
#include "recording/playback/RecordingAudio.h"

#include "StoreFixture.h"
#include "WidgetShots.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWidgetAction>

#include <gtest/gtest.h>

namespace zelm::desktop {
namespace {

using recording::LocalRecording;
using recording::test::crashedWav;
using recording::test::le32;
using recording::test::readFile;
using recording::test::tone;
using recording::test::writeFile;

// The bottom-left corner of this rectangle is (10, 60), the point the position checks expect in
// the view's coordinates.
QHash<QString, QString> buttonAnchor()
{
    return {{QStringLiteral("x"), QStringLiteral("10")},
            {QStringLiteral("y"), QStringLiteral("20")},
            {QStringLiteral("width"), QStringLiteral("30")},
            {QStringLiteral("height"), QStringLiteral("40")}};
}

// A menu over a real store and real WAV files in a private Recordings
// folder; `interact` runs while the menu is "open" (presented by popup).
class RecoveryMenuTest : public recording::test::StoreFixture {
protected:
    // The view must be shown, because the menu refuses a widget that has no window. Its 400 by 300
    // size is also what anchors are cut to.
    RecoveryMenuTest()
    {
        view.resize(400, 300);
        view.show();
    }
    ~RecoveryMenuTest() override
    {
        // The menu goes first, while the view and the base fixture's store and scheduler still
        // exist, and events it left behind are then handled before the view is destroyed.
        menu.reset();
        QApplication::processEvents();
    }

    // Call this after the store is started, because the raw store pointer is taken once, here.
    // With no opener passed, the menu reads the real WAV files.
    void makeMenu(recording::RecordingAudioOpener opener = {})
    {
        DesktopRecordingRecoveryMenu::Dependencies deps;
        deps.store = store.get();
        // Reads the flag at call time, so a test can sign out after the menu was built and even
        // while it is open.
        deps.isSignedIn = [this] { return signedIn; };
        deps.scheduler = &scheduler;
        deps.openAudio = std::move(opener);
        deps.reporter = &reporter;
        // Stands in for the blocking menu loop. popup returns at once, so the test's callback runs
        // synchronously inside show, and the close afterwards lets a callback leave the menu open.
        deps.present = [this](QMenu &m, QPoint at) {
            ++presented;
            presentedAt = at;
            m.popup(at);
            QApplication::processEvents();
            if (interact)
                interact(m);
            m.close();
        };
        menu = std::make_unique<DesktopRecordingRecoveryMenu>(std::move(deps));
    }

    void show()
    {
        menu->show(&view, buttonAnchor(), [this] { ++dismissed; });
    }

    // A queued recording with a finished WAV, created `offset` seconds in.
    void add(const QString &id, Status status, int offset, double durationMs = 250, bool partial = false)
    {
        // The record only collects in the list here; it reaches the store when the queue is
        // stored, so add must come before startStore. The WAV file, though, is written at once.
        LocalRecording r = record(id, status);
        r.createdAt = scheduler.wallNow() + std::chrono::seconds(offset);
        r.durationMs = durationMs;
        r.isPartial = partial;
        queued.append(r);
        writeWav(id);
    }
    void startStore()
    {
        storeQueue(queued);
        start();
    }

    // Recordings are told from the heading and the empty item by having a submenu, and from each
    // other by the id in the action's data. Returns null when the recording is not listed.
    static QAction *itemFor(QMenu &m, const QString &id)
    {
        for (QAction *a : m.actions()) {
            if (a->menu() && a->data().toString() == id)
                return a;
        }
        return nullptr;
    }
    static QAction *subAction(QMenu &sub, const QString &text)
    {
        for (QAction *a : sub.actions()) {
            if (a->text() == text)
                return a;
        }
        return nullptr;
    }
    // The player is the default widget of the action titled "Playback". A missing action or
    // another widget type yields null, as qobject_cast accepts null.
    static RecordingRecoveryMenuPlayer *playerOf(QMenu &sub)
    {
        auto *wa = qobject_cast<QWidgetAction *>(subAction(sub, QStringLiteral("Playback")));
        return wa ? qobject_cast<RecordingRecoveryMenuPlayer *>(wa->defaultWidget()) : nullptr;
    }
    static void openSub(QMenu &sub)
    {
        // Showing the submenu is what loads the player; until then Upload stays disabled. The
        // events are processed so that loading is done when this returns.
        sub.popup(QPoint(50, 50));
        QApplication::processEvents();

    }

    QWidget view;
    bool signedIn = true;
    int presented = 0;
    int dismissed = 0;
    QPoint presentedAt;
    std::function<void(QMenu &)> interact;
    QList<LocalRecording> queued;
    std::unique_ptr<DesktopRecordingRecoveryMenu> menu;
};

TEST_F(RecoveryMenuTest, RefusedShowsPresentNothingAndNeverDismiss)
{
    startStore();
    makeMenu();
    signedIn = false;
    show();
    // Signed in again, so that the following cases are refused for their own reason and not for
    // the sign-in.
    signedIn = true;
    QWidget hidden; // never shown: no window
    menu->show(&hidden, buttonAnchor(), [this] { ++dismissed; });
    // "inf" and "nan" do parse as numbers, so these two reach the rectangle check, while the other
    // three already fail in parsing.
    for (const char *bad : {"", " 10", "12px", "inf", "nan"}) {
        auto a = buttonAnchor();
        a[QStringLiteral("x")] = QString::fromLatin1(bad);
        menu->show(&view, a, [this] { ++dismissed; });
    }
    auto zeroWidth = buttonAnchor();
    zeroWidth[QStringLiteral("width")] = QStringLiteral("0");
    menu->show(&view, zeroWidth, [this] { ++dismissed; });
    // An x of 1000 lies wholly beyond the 400 wide view, so nothing is left after cutting.
    auto outside = buttonAnchor();
    outside[QStringLiteral("x")] = QStringLiteral("1000");
    menu->show(&view, outside, [this] { ++dismissed; });
    EXPECT_EQ(presented, 0);
    // A refused show must not report a dismissal, since no menu was ever opened.
    EXPECT_EQ(dismissed, 0);
    EXPECT_FALSE(menu->isShown());
}

TEST_F(RecoveryMenuTest, EmptyQueueAndLiveRecordingShowOnlyTheEmptyItem)
{
    add(QStringLiteral("live"), Status::Pending, 0);
    startStore();
    // This recording stays in the store as one in progress while the queued one is discarded, so
    // the store is not empty and the menu still has to offer nothing.
    ASSERT_TRUE(store->beginRecording(QStringLiteral("inprogress"), store->newRecordingURL(QStringLiteral("inprogress")), 16000));
    store->discardRecording(QStringLiteral("live"));
    makeMenu();
    QStringList texts;
    // Starts as true so that the check below also fails if the empty item is never found.
    bool enabled = true;
    interact = [&](QMenu &m) {
        EXPECT_TRUE(menu->isShown());
        for (QAction *a : m.actions()) {
            texts << a->text();
            if (a->text() == QLatin1String(DesktopRecordingRecoveryMenu::emptyTitle))
                enabled = a->isEnabled();
        }
    };
    show();
    // The first text is the menu's heading, which is present even with no entries.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Recordings awaiting upload"),
                                  QStringLiteral("No recordings awaiting upload")}));
    EXPECT_FALSE(enabled);
    EXPECT_EQ(presented, 1);
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(menu->isShown());
    // Top-left of the menu just under the button's bottom-left corner.
    EXPECT_EQ(presentedAt, view.mapToGlobal(QPoint(10, 60)));
}

TEST_F(RecoveryMenuTest, EntriesNewestFirstWithStatusAndUploadingGreyedOut)
{
    add(QStringLiteral("waiting"), Status::Pending, 10, 65'000);
    add(QStringLiteral("failed"), Status::Failed, 30, 3'600'000);
    add(QStringLiteral("crashed"), Status::Pending, 20, 5'000, true);
    startStore();
    // An upload in flight.
    add(QStringLiteral("sending"), Status::Pending, 40);
    // The queue is stored again and start called a second time so that the store knows the fourth
    // entry before retryUpload names it. The menu is built only after this, with the current store
    // pointer.
    storeQueue(queued);
    start();
    store->retryUpload(QStringLiteral("sending"));
    ASSERT_EQ(statusOf(QStringLiteral("sending")), Status::Uploading);

    makeMenu();
    QStringList ids, subtitles;
    QList<bool> enabled;
    interact = [&](QMenu &m) {
        for (QAction *a : m.actions()) {
            // Skips the heading, which has no submenu.
            if (!a->menu())
                continue;
            ids << a->data().toString();
            subtitles << a->property("subtitle").toString();
            enabled << a->isEnabled();
            // The drawn text begins with the title, while title and subtitle are also kept apart
            // as properties, which lets the subtitles be compared exactly.
            EXPECT_TRUE(a->text().startsWith(a->property("title").toString()));
        }
    };
    show();
    EXPECT_EQ(ids, (QStringList{QStringLiteral("sending"), QStringLiteral("failed"), QStringLiteral("crashed"),
                                QStringLiteral("waiting")}));
    // Order follows the offsets 40, 30, 20, 10. The default 250 ms truncates to 0:00, 65,000 ms
    // reads 1:05, and the partial entry gets the tilde.
    EXPECT_EQ(subtitles, (QStringList{QStringLiteral("0:00 \u00b7 Uploading"), QStringLiteral("1:00:00 \u00b7 Upload failed"),
                                      QStringLiteral("~0:05 \u00b7 Interrupted recording"),
                                      QStringLiteral("1:05 \u00b7 Awaiting upload")}));
    // Only the entry being sent is disabled; failed and interrupted ones stay open to the user.
    EXPECT_EQ(enabled, (QList<bool>{false, true, true, true}));
}

TEST_F(RecoveryMenuTest, UploadIsEnabledOnceTheFileLoadedAndStartsAFreshAttempt)
{
    add(QStringLiteral("failed"), Status::Failed, 0, 250, true);
    startStore();
    makeMenu();
    interact = [&](QMenu &m) {
        QAction *item = itemFor(m, QStringLiteral("failed"));
        ASSERT_TRUE(item);
        QMenu &sub = *item->menu();
        QAction *upload = subAction(sub, QStringLiteral("Upload"));
        ASSERT_TRUE(upload);
        // Before the submenu opens nothing is loaded, so Upload is off, whereas Delete does not
        // depend on the file and is on from the start.
        EXPECT_FALSE(upload->isEnabled());
        EXPECT_TRUE(subAction(sub, QStringLiteral("Delete"))->isEnabled());
        openSub(sub);
        RecordingRecoveryMenuPlayer *player = playerOf(sub);
        ASSERT_TRUE(player);
        EXPECT_TRUE(player->isLoaded());
        EXPECT_TRUE(upload->isEnabled());
        // Position and length are cut to whole seconds, so a file shorter than one second shows a
        // length of 0:00.
        EXPECT_EQ(player->timeLabel()->text(), QStringLiteral("0:00 / 0:00"));
        upload->trigger();
        sub.close();
    };
    show();
    settle();
    EXPECT_EQ(statusOf(QStringLiteral("failed")), Status::Uploading);
    // The entry was queued as partial; a fresh attempt clears that mark along with the failed
    // status.
    EXPECT_FALSE(store->recording(QStringLiteral("failed"))->isPartial);
    EXPECT_EQ(uploader.ids(), std::vector<QString>{QStringLiteral("failed")});
    EXPECT_EQ(dismissed, 1);
}

TEST_F(RecoveryMenuTest, DeleteRemovesRecordingAndFileWithoutAsking)
{
    add(QStringLiteral("gone"), Status::Pending, 0);
    add(QStringLiteral("kept"), Status::Pending, 1);
    startStore();
    makeMenu();
    // The submenu is never opened here, so deleting works without the player having loaded the
    // file.
    interact = [&](QMenu &m) { subAction(*itemFor(m, QStringLiteral("gone"))->menu(), QStringLiteral("Delete"))->trigger(); };
    show();
    EXPECT_FALSE(store->recording(QStringLiteral("gone")));
    EXPECT_FALSE(QFile::exists(wav(QStringLiteral("gone"))));
    // The second recording shows that the deletion is limited to the chosen id, in the store and
    // on disk.
    EXPECT_TRUE(store->recording(QStringLiteral("kept")));
    EXPECT_TRUE(QFile::exists(wav(QStringLiteral("kept"))));
}

TEST_F(RecoveryMenuTest, MissingFileShowsUnavailableAndKeepsUploadDisabled)
{
    add(QStringLiteral("lost"), Status::Failed, 0);
    startStore();
    // Removed after the store has started, so the store still lists a recording whose file is
    // gone.
    ASSERT_TRUE(QFile::remove(wav(QStringLiteral("lost"))));
    makeMenu();
    interact = [&](QMenu &m) {
        QMenu &sub = *itemFor(m, QStringLiteral("lost"))->menu();
        openSub(sub);
        RecordingRecoveryMenuPlayer *player = playerOf(sub);
        ASSERT_TRUE(player);
        EXPECT_FALSE(player->isLoaded());
        EXPECT_EQ(player->timeLabel()->text(), QStringLiteral("Recording file unavailable"));
        EXPECT_FALSE(player->playButton()->isEnabled());
        EXPECT_FALSE(player->slider()->isEnabled());
        EXPECT_FALSE(subAction(sub, QStringLiteral("Upload"))->isEnabled());
        // Delete has to work without the file, or the user could never get rid of such an entry.
        subAction(sub, QStringLiteral("Delete"))->trigger();
    };
    show();
    EXPECT_FALSE(store->recording(QStringLiteral("lost")));
}

TEST_F(RecoveryMenuTest, NotAWavShowsUnavailable)
{
    add(QStringLiteral("junk"), Status::Pending, 0);
    startStore();
    // Overwrites the good file with 200 bytes that have no RIFF header, so the file exists but
    // cannot be opened as audio.
    ASSERT_TRUE(writeFile(wav(QStringLiteral("junk")), QByteArray(200, 'x')));
    makeMenu();
    interact = [&](QMenu &m) {
        QMenu &sub = *itemFor(m, QStringLiteral("junk"))->menu();
        openSub(sub);
        EXPECT_EQ(playerOf(sub)->timeLabel()->text(), QStringLiteral("Recording file unavailable"));
        EXPECT_FALSE(subAction(sub, QStringLiteral("Upload"))->isEnabled());
    };
    show();
    // Left as it was: not a RIFF file, nothing to repair.
    EXPECT_EQ(readFile(wav(QStringLiteral("junk"))), QByteArray(200, 'x'));
}

TEST_F(RecoveryMenuTest, OpeningRepairsACrashedHeaderSoItPlaysToItsLength)
{
    add(QStringLiteral("cut"), Status::Pending, 0, 1000, true);
    startStore();
    // The file as a crash left it: both sizes still 0.
    const QByteArray crashed = crashedWav(16000, tone(16000, 1.0));
    ASSERT_TRUE(writeFile(wav(QStringLiteral("cut")), crashed));
    makeMenu();
    double duration = -1;
    interact = [&](QMenu &m) {
        QMenu &sub = *itemFor(m, QStringLiteral("cut"))->menu();
        openSub(sub);
        EXPECT_TRUE(playerOf(sub)->isLoaded());
        EXPECT_TRUE(subAction(sub, QStringLiteral("Upload"))->isEnabled());
        // The slider counts milliseconds, so its maximum is the loaded length times 1000.
        duration = double(playerOf(sub)->slider()->maximum()) / 1000.0;
    };
    show();
    const QByteArray repaired = readFile(wav(QStringLiteral("cut")));
    // In a WAV file the size at byte 4 counts everything after the first 8 bytes. The size at byte
    // 40 counts the samples alone, here the file less its 44 byte header.
    EXPECT_EQ(le32(repaired, 4), std::uint32_t(crashed.size() - 8));
    EXPECT_EQ(le32(repaired, 40), std::uint32_t(crashed.size() - 44));
    EXPECT_NEAR(duration, 1.0, 0.002);
    // An outside tool confirms the repaired file where it is installed; elsewhere the size checks
    // above stand alone.
    if (recording::test::haveTool("ffprobe")) {
        const auto probed = recording::test::probe(wav(QStringLiteral("cut")));
        ASSERT_TRUE(probed);
        EXPECT_EQ(probed->samples, 16000);
    }
}

TEST_F(RecoveryMenuTest, HeaderIsNeverRewrittenWhileTheRecordingUploads)
{
    add(QStringLiteral("busy"), Status::Pending, 0, 1000);
    startStore();
    const QByteArray crashed = crashedWav(16000, tone(16000, 0.5));
    // The header needs repair, so opening this submenu would rewrite it if no upload were running.
    ASSERT_TRUE(writeFile(wav(QStringLiteral("busy")), crashed));
    makeMenu();
    interact = [&](QMenu &m) {
        QMenu &sub = *itemFor(m, QStringLiteral("busy"))->menu();
        // The upload starts after the menu was built, before the submenu opens.
        store->retryUpload(QStringLiteral("busy"));
        // Without a running task the rest would prove nothing, since the repair would then be
        // allowed.
        ASSERT_TRUE(store->hasUploadTask(QStringLiteral("busy")));
        openSub(sub);
        // It may still be listened to, but nothing here may act on it.
        QAction *upload = subAction(sub, QStringLiteral("Upload"));
        // Both clicks must come to nothing: a second upload would show in the attempt count, and a
        // deletion in the store lookup.
        upload->trigger();
        subAction(sub, QStringLiteral("Delete"))->trigger();
    };
    show();
    settle();
    // The bytes must match the crashed file exactly, with both sizes still 0, because a file being
    // uploaded must not change underneath.
    EXPECT_EQ(readFile(wav(QStringLiteral("busy"))), crashed);
    EXPECT_TRUE(store->recording(QStringLiteral("busy")));
    // The single attempt is the one the test started itself.
    EXPECT_EQ(uploader.attempts.size(), 1u);
}

TEST_F(RecoveryMenuTest, ActionsAreCheckedAgainWhenClicked)
{
    add(QStringLiteral("a"), Status::Pending, 0);
    add(QStringLiteral("b"), Status::Pending, 1);
    startStore();
    makeMenu();
    interact = [&](QMenu &m) {
        QMenu &subA = *itemFor(m, QStringLiteral("a"))->menu();
        QMenu &subB = *itemFor(m, QStringLiteral("b"))->menu();
        // Removed meanwhile: the click does nothing.
        store->discardRecording(QStringLiteral("a"));
        openSub(subA);
        // Qt ignores trigger on a disabled action, so Upload is forced on to make the click reach
        // the handler, which then has to notice that the recording is gone.
        subAction(subA, QStringLiteral("Upload"))->setEnabled(true);
        subAction(subA, QStringLiteral("Upload"))->trigger();
        subA.close();
        // Signed out meanwhile: neither upload nor delete.
        signedIn = false;
        // Delete is enabled without opening the submenu, so this click does reach the handler and
        // is stopped by its sign-in check.
        subAction(subB, QStringLiteral("Delete"))->trigger();
        subAction(subB, QStringLiteral("Upload"))->trigger();
    };
    show();
    settle();
    EXPECT_TRUE(uploader.attempts.empty());
    EXPECT_TRUE(store->recording(QStringLiteral("b")));
    // Ignored clicks do not change the closing of the menu, which still reports exactly one
    // dismissal.
    EXPECT_EQ(dismissed, 1);
}

// Scripted audio, so playback can be stepped in virtual time.
struct ScriptedAudio final : recording::RecordingAudio {
    // Shared with the test, so the counts and the alive flag can be read after the player has
    // destroyed the audio object itself.
    struct Log {
        int plays = 0;
        int stops = 0;
        bool alive = false;
    };
    // The parameter hides the member of the same name and has been moved from, so the body must go
    // through this->log.
    explicit ScriptedAudio(std::shared_ptr<Log> log) : log(std::move(log)) { this->log->alive = true; }
    ~ScriptedAudio() override { log->alive = false; }
    // Truncates to 2:05 in the label and gives 125,700 on the slider.
    double duration() const override { return 125.7; }
    double currentTime() const override { return time; }
    void setCurrentTime(double s) override { time = s; }
    bool isPlaying() const override { return playing; }
    void play() override
    {
        playing = true;
        ++log->plays;
    }
    void pause() override { playing = false; }
    // Leaves the time where it was, as play and pause do, so a rewind seen by the test can only
    // have come through setCurrentTime.
    void stop() override
    {
        playing = false;
        ++log->stops;
    }
    std::shared_ptr<Log> log;
    double time = 0;
    bool playing = false;
};

TEST_F(RecoveryMenuTest, PlayerRefreshesTogglesRewindsAndStopsOnClose)
{
    add(QStringLiteral("p"), Status::Pending, 0);
    startStore();
    auto log = std::make_shared<ScriptedAudio::Log>();
    // Borrowed from the player, which owns the audio. It dangles once the submenu closes and is
    // set again by the opener on the next load.
    ScriptedAudio *audio = nullptr;
    makeMenu([&](const QString &) {
        auto a = std::make_unique<ScriptedAudio>(log);
        audio = a.get();
        return a;
    });
    // A failed ASSERT leaves only the callback, so this count shows that the callback got through
    // the playback steps.
    int readyTrue = 0;
    interact = [&](QMenu &m) {
        QMenu &sub = *itemFor(m, QStringLiteral("p"))->menu();
        openSub(sub);
        RecordingRecoveryMenuPlayer *player = playerOf(sub);
        ASSERT_TRUE(audio);
        EXPECT_EQ(player->slider()->maximum(), 125700);
        player->togglePlayback();
        EXPECT_TRUE(audio->playing);
        EXPECT_EQ(player->playButton()->accessibleName(), QStringLiteral("Pause"));
        audio->time = 61.2;
        // The label and slider follow the audio on a timer of the scheduler, so one interval of
        // virtual time has to pass before they change.
        advance(RecordingRecoveryMenuPlayer::refreshInterval);
        EXPECT_EQ(player->timeLabel()->text(), QStringLiteral("1:01 / 2:05"));
        EXPECT_EQ(player->slider()->value(), 61200);
        // Played to the end: the refresh turns the button back to Play.
        audio->time = 125.7;
        audio->playing = false;
        advance(RecordingRecoveryMenuPlayer::refreshInterval);
        EXPECT_EQ(player->playButton()->accessibleName(), QStringLiteral("Play"));
        // The audio stands at its end, so play must rewind to the start first, or there would be
        // nothing left to hear.
        player->togglePlayback();
        EXPECT_TRUE(audio->playing);
        EXPECT_LT(audio->time, 0.001);
        // Moves the slider only; the seek call then carries its 30,000 ms to the audio as 30
        // seconds.
        player->slider()->setValue(30000);
        player->seek();
        EXPECT_DOUBLE_EQ(audio->time, 30.0);
        ++readyTrue;
        sub.close();
        QApplication::processEvents();
        // Closing the submenu stops and releases the player.
        EXPECT_FALSE(log->alive);
        EXPECT_GE(log->stops, 1);
        // The player widget outlives its audio, so the pointer is still valid here and reports
        // itself unloaded.
        EXPECT_FALSE(player->isLoaded());
        // Opened again: loaded anew.
        openSub(sub);
        EXPECT_TRUE(log->alive);
        EXPECT_TRUE(player->isLoaded());
    };
    show();
    EXPECT_EQ(readyTrue, 1);
    // The audio loaded on the second opening is released too, this time by the whole menu closing.
    EXPECT_FALSE(log->alive);
    // The two plays are the two toggles; loading again does not start playback.
    EXPECT_EQ(log->plays, 2);
}

TEST_F(RecoveryMenuTest, RealExecBlocksUntilClosedAndDismissesOnce)
{
    add(QStringLiteral("r"), Status::Pending, 0);
    startStore();
    // No present function is given, so show runs the menu's own blocking loop, and no reporter or
    // opener is set either.
    DesktopRecordingRecoveryMenu::Dependencies deps;
    deps.store = store.get();
    deps.isSignedIn = [] { return true; };
    deps.scheduler = &scheduler;
    DesktopRecordingRecoveryMenu real(std::move(deps));
    bool sawOpen = false;
    QPoint openedAt;
    // Must be set before show, which does not return until the menu is closed; the timer fires
    // inside the menu's loop and is what ends it.
    QTimer::singleShot(50, &view, [&] {
        sawOpen = real.isShown() && real.menu() && real.menu()->isVisible();
        if (real.menu())
            openedAt = real.menu()->pos();
        real.close();
    });
    int dismissals = 0;
    real.show(&view, buttonAnchor(), [&] { ++dismissals; });
    EXPECT_TRUE(sawOpen);
    EXPECT_EQ(openedAt, view.mapToGlobal(QPoint(10, 60)));
    EXPECT_EQ(dismissals, 1);
    EXPECT_FALSE(real.isShown());
    // A second show while none is open works the same way.
    QTimer::singleShot(50, &view, [&] { real.close(); });
    real.show(&view, buttonAnchor(), [&] { ++dismissals; });
    EXPECT_EQ(dismissals, 2);
}

} // namespace
} // namespace zelm::desktop

namespace zelm::desktop {
namespace {

// Grabs of the open menu and a submenu with its player: titles drawn,
// and the player's controls and times in the submenu.
TEST_F(RecoveryMenuTest, GrabsOfTheMenuAndPlayer)
{
    add(QStringLiteral("one"), Status::Failed, 0, 125'700);
    add(QStringLiteral("two"), Status::Pending, 10, 5'000, true);
    startStore();
    makeMenu();
    // Kept where ZELM_GRAB_DIR points, else dropped with the test's folder.
    const QString out = qEnvironmentVariableIsSet("ZELM_GRAB_DIR") ? qEnvironmentVariable("ZELM_GRAB_DIR")
                                                                    : dir.filePath(QStringLiteral("grabs"));
    // Saving an image does not create missing folders, so the folder has to exist first.
    QDir().mkpath(out);
    // The checks run inside the presented menu: a menu never presented, or
    // a check that stops early, leaves this false.
    bool checked = false;
    interact = [&](QMenu &m) {
        QAction *entry = itemFor(m, QStringLiteral("one"));
        ASSERT_NE(entry, nullptr);
        QMenu &sub = *entry->menu();
        openSub(sub);
        // Taken while the submenu is open, so this is the menu as the user sees it with the entry
        // in use.
        const QImage menuShot = m.grab().toImage();
        ASSERT_FALSE(menuShot.isNull());
        menuShot.save(out + QStringLiteral("/menu.png"));
        const QImage subShot = sub.grab().toImage();
        subShot.save(out + QStringLiteral("/submenu.png"));
        // The entries' titles are drawn in the menu's text colour.
        const QColor text = m.palette().color(QPalette::Text);
        EXPECT_GT(zelm::test::shareNear(menuShot, text, 40), 0.002) << text.name().toStdString();
        // The player fills the submenu's width with its controls and times,
        // not an empty band.
        RecordingRecoveryMenuPlayer *player = playerOf(sub);
        ASSERT_NE(player, nullptr);
        EXPECT_GE(player->width(), 300);
        // The player's corner is mapped into the submenu's coordinates because the picture was
        // taken of the submenu, not of the player.
        const QImage playerShot = zelm::test::shotRegion(subShot, QRect(player->mapTo(&sub, QPoint()), player->size()));
        // The share of the most common colour: a player that drew nothing would be close to 1,
        // while controls and text bring it down.
        const double flat = zelm::test::shareNear(playerShot, zelm::test::mainColor(playerShot), 0);
        EXPECT_LT(flat, 0.97) << "the player's area is one colour";
        EXPECT_GT(zelm::test::shareNear(playerShot, sub.palette().color(QPalette::Text), 40), 0.0005)
            << "no time or button text in the player";
        // Closed here so that the player is released before the menu itself closes.
        sub.close();
        checked = true;
    };
    show();
    EXPECT_EQ(presented, 1);
    EXPECT_TRUE(checked) << "the grabs were never taken and checked";
}

} // namespace
} // namespace zelm::desktop

namespace zelm::desktop {
namespace {

// The user's own path through the real tracking loop: keys open the
// entry's submenu (the player loads), a click on "Upload" closes the menu
// and starts the attempt.
TEST_F(RecoveryMenuTest, KeyboardAndClickThroughTheRealMenu)
{
    add(QStringLiteral("only"), Status::Failed, 0);
    startStore();
    DesktopRecordingRecoveryMenu::Dependencies deps;
    deps.store = store.get();
    deps.isSignedIn = [] { return true; };
    deps.scheduler = &scheduler;
    DesktopRecordingRecoveryMenu real(std::move(deps));
    bool loaded = false;
    bool uploadEnabled = false;
    // Queued before the blocking show, so the body runs inside the menu's own loop once the menu
    // is up.
    QTimer::singleShot(50, &view, [&] {
        QMenu *m = real.menu();
        ASSERT_TRUE(m);
        QAction *item = itemFor(*m, QStringLiteral("only"));
        ASSERT_TRUE(item);
        // Marks the entry as the current one, so that the Right key opens its submenu as it would
        // for a user.
        m->setActiveAction(item);
        QTest::keyClick(m, Qt::Key_Right);
        QMenu *sub = item->menu();
        // The submenu may take a moment to appear, so events run for up to 3 seconds. On failure
        // the menu is closed, as show would otherwise not return, and the flags stay false.
        if (!QTest::qWaitFor([&] { return sub->isVisible(); }, 3000)) {
            real.close();
            return;
        }
        RecordingRecoveryMenuPlayer *player = playerOf(*sub);
        // Both flags are read before the click, because the click closes the menu and with it
        // unloads the player.
        loaded = player && player->isLoaded();
        QAction *upload = subAction(*sub, QStringLiteral("Upload"));
        uploadEnabled = upload->isEnabled();
        // The action's rectangle is in the submenu's coordinates, so its centre can be clicked
        // directly. This goes through Qt's mouse handling, unlike the trigger calls in other
        // tests.
        QTest::mouseClick(sub, Qt::LeftButton, Qt::NoModifier, sub->actionGeometry(upload).center());
        // Safety net should the click not close the menu.
        QTimer::singleShot(2000, &view, [&] { real.close(); });
    });
    int dismissals = 0;
    real.show(&view, buttonAnchor(), [&] { ++dismissals; });
    // The click only starts the attempt; settling lets it reach the uploader before the checks.
    settle();
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(uploadEnabled);
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(statusOf(QStringLiteral("only")), Status::Uploading);
    EXPECT_EQ(uploader.ids(), std::vector<QString>{QStringLiteral("only")});
}

} // namespace
} // namespace zelm::desktop

// The recovery view's player over a player of the test's own: play, pause,
// seek, the end of playback, stop and rewind, an unopenable file, the
// header repair before opening; and grabs of it in light and dark.
#include "VirtualScheduler.h"
#include "WidgetShots.h"

#include "quicklaunch/views/QuickLaunchRecoveryPlayerView.h"
#include "recording/playback/WavRecordingAudio.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QtEndian>

namespace zelm::quicklaunch {
namespace {

// A player without sound whose state the test reads and sets directly. Time does not pass in it:
// the position moves only when the view or the test writes it.
class FakePlayer final : public recording::RecordingAudio {
public:
    double length = 65.5;
    double position = 0;
    bool playing = false;
    double duration() const override { return length; }
    double currentTime() const override { return position; }
    // The value is stored unclamped, so a test sees exactly what the view asked for.
    void setCurrentTime(double s) override { position = s; }
    bool isPlaying() const override { return playing; }
    void play() override { playing = true; }
    void pause() override { playing = false; }
    // The position is left alone, so a rewind seen after stopping was done by the view.
    void stop() override { playing = false; }
};

class RecoveryPlayerTest : public ::testing::Test {
protected:
    // Builds a view whose opener ignores the file and returns a FakePlayer of the given length.
    // The path still reaches the view, which matters to the header repair test.
    std::unique_ptr<QuickLaunchRecoveryPlayerView> make(const QString &path, double length = 65.5)
    {
        return std::make_unique<QuickLaunchRecoveryPlayerView>(
            path,
            [this, length](const QString &) {
                auto p = std::make_unique<FakePlayer>();
                p->length = length;
                // Ownership goes to the view on the next line; fake only borrows the player and is
                // valid as long as the view keeps it.
                fake = p.get();
                return std::unique_ptr<recording::RecordingAudio>(std::move(p));
            },
            clock, QuickLaunchPalette::of(ColorScheme::light));
    }
    // Views made in a test body are destroyed before the fixture's members, so the clock they
    // refer to outlives them.
    VirtualScheduler clock;
    FakePlayer *fake = nullptr;
    QTemporaryDir dir;
};

// Fractions are dropped and minutes are not folded into hours: 3725 seconds are 62 minutes and 5
// seconds. NaN reads as 0:00.
TEST_F(RecoveryPlayerTest, FormatsWholeSecondsWithoutHours)
{
    EXPECT_EQ(QuickLaunchRecoveryPlayerView::format(59.9), "0:59");
    EXPECT_EQ(QuickLaunchRecoveryPlayerView::format(60), "1:00");
    EXPECT_EQ(QuickLaunchRecoveryPlayerView::format(3725), "62:05");
    EXPECT_EQ(QuickLaunchRecoveryPlayerView::format(std::nan("")), "0:00");
}

TEST_F(RecoveryPlayerTest, PlaysPausesSeeksAndRewinds)
{
    auto view = make(QStringLiteral("/nonexistent.wav"));
    ASSERT_TRUE(view->hasPlayer());
    EXPECT_EQ(view->duration(), 65.5);
    view->togglePlayback();
    EXPECT_TRUE(fake->playing);
    EXPECT_EQ(view->playButtonLabel(), "Pause");
    fake->position = 3.4;
    // The view learns of the player's new position through the clock, so time has to move before
    // 3.4 shows.
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(view->currentTime(), 3.4);
    view->togglePlayback(); // pause keeps the position
    EXPECT_FALSE(fake->playing);
    EXPECT_EQ(view->currentTime(), 3.4);
    view->seek(10);
    EXPECT_EQ(fake->position, 10);
    view->togglePlayback();
    // The player stops by itself here, without a call from the view. The view has to notice on its
    // next look and turn the button back to Play.
    fake->playing = false; // the end reached
    fake->position = 65.5;
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(view->isPlaying());
    EXPECT_EQ(view->playButtonLabel(), "Play");
    // FakePlayer::stop leaves the position at 65.5, so the zero in the player below has to be
    // written by the view.
    view->stopPlayback();
    EXPECT_EQ(view->currentTime(), 0);
    EXPECT_EQ(fake->position, 0);
}

// A click on the slider's track seeks there, playing or not; the handle
// then follows the mouse.
TEST_F(RecoveryPlayerTest, AClickOnTheTrackSeeksThere)
{
    // With a length of 100 seconds, a fraction of the slider's width reads directly as seconds:
    // 0.75 is about 75. The tolerance of 5 allows for the track not mapping pixel for pixel.
    auto view = make(QStringLiteral("/nonexistent.wav"), 100);
    view->resize(420, 80);
    view->show();
    QSlider *slider = view->slider();
    ASSERT_TRUE(slider->isEnabled());
    const int y = slider->height() / 2;
    const auto positionAt = [&](double fraction) { return QPoint(int(slider->width() * fraction), y); };

    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, positionAt(0.75));
    EXPECT_NEAR(fake->position, 75, 5);
    EXPECT_NEAR(view->currentTime(), 75, 5);
    // The slider counts in thousandths of a second, so 75 seconds are 75000.
    EXPECT_NEAR(slider->value(), 75000, 5000);

    view->togglePlayback();
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, positionAt(0.25));
    // Checked before the release: the press alone has to seek.
    EXPECT_NEAR(fake->position, 25, 5);
    // Still pressed: dragging moves on from there.
    QMouseEvent move(QEvent::MouseMove, QPointF(positionAt(0.5)), slider->mapToGlobal(QPointF(positionAt(0.5))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    // The move names no button of its own but lists the left one as held, which is what makes it a
    // drag. sendEvent delivers it before returning, so the release comes after it.
    QCoreApplication::sendEvent(slider, &move);
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, positionAt(0.5));
    EXPECT_NEAR(fake->position, 50, 5);
    // Neither the press nor the drag may pause a player that was running.
    EXPECT_TRUE(fake->playing);
}

// A length of 0 would leave the slider without any range, so the view uses 0.01 instead.
TEST_F(RecoveryPlayerTest, ZeroDurationStillGivesARange)
{
    auto view = make(QStringLiteral("/nonexistent.wav"), 0);
    EXPECT_DOUBLE_EQ(view->sliderRange(), 0.01);
}

// The opener's exception must not leave the constructor: the view is still built, without a
// player, and keeps the message behind a prefix of its own.
TEST_F(RecoveryPlayerTest, UnopenableFileShowsTheErrorAndNoPlayer)
{
    QuickLaunchRecoveryPlayerView view(
        QStringLiteral("/nonexistent.wav"),
        [](const QString &) -> std::unique_ptr<recording::RecordingAudio> { throw std::runtime_error("bad audio"); },
        clock, QuickLaunchPalette::of(ColorScheme::light));
    EXPECT_FALSE(view.hasPlayer());
    ASSERT_TRUE(view.loadError());
    EXPECT_EQ(*view.loadError(), "Could not open recording: bad audio");
    view.togglePlayback(); // nothing to play
    EXPECT_FALSE(view.isPlaying());
}

// The recovery view's own opener: each file it cannot play comes with the
// reason a person reads; a sound WAV plays wherever there is an output.
TEST_F(RecoveryPlayerTest, DefaultOpenerSaysWhyAFileCannotPlay)
{
    // Turns each outcome into one text to compare: "opened", "null" or the message of the
    // exception. An opened player is dropped again at once.
    const auto reason = [](const QString &path) -> QString {
        try {
            return QuickLaunchRecoveryPlayerView::openRecording(path) ? QStringLiteral("opened") : QStringLiteral("null");
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
    };
    // The file closes when f goes out of scope on return, so its bytes are written before the
    // opener reads them. EXPECT is used because ASSERT cannot stand in a lambda that returns a
    // value.
    const auto write = [this](const QString &name, const QByteArray &bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    };
    EXPECT_EQ(reason(dir.filePath(QStringLiteral("missing.wav"))), "The file does not exist.");
    // A folder is answered like a missing file.
    EXPECT_EQ(reason(dir.path()), "The file does not exist.");
    EXPECT_EQ(reason(write(QStringLiteral("empty.wav"), {})), "The file is empty.");

    // The three answers above hold with or without an output, so the file's existence and size are
    // checked first. From here on, a computer without an output gives that reason for junk and
    // sound files alike.
    const bool output = recording::hasAudioOutput();
    const QString noOutput = QStringLiteral("This computer has no audio output.");
    EXPECT_EQ(reason(write(QStringLiteral("junk.wav"), QByteArray(100, 'z'))),
              output ? QStringLiteral("The file is not playable audio.") : noOutput);
    // One second of 8 kHz mono silence.
    QByteArray wav("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0data", 40);
    // The header above ends at the "data" tag, and its length of 40 is given because the zeros
    // inside would otherwise end the text. One second at 8000 samples of 2 bytes makes 16000 bytes
    // of data.
    const quint32 data = qToLittleEndian<quint32>(16000);
    wav += QByteArray(reinterpret_cast<const char *>(&data), 4) + QByteArray(16000, '\0');
    // The RIFF size leaves out its own tag and size field: 44 header bytes and 16000 of data, less
    // 8, give 16036.
    const quint32 riff = qToLittleEndian<quint32>(quint32(wav.size() - 8));
    wav.replace(4, 4, QByteArray(reinterpret_cast<const char *>(&riff), 4));
    const QString sound = write(QStringLiteral("silence.wav"), wav);
    EXPECT_EQ(reason(sound), output ? QStringLiteral("opened") : noOutput);
    // Without an output openRecording throws, so the length can be read only where there is one.
    if (output) {
        EXPECT_NEAR(QuickLaunchRecoveryPlayerView::openRecording(sound)->duration(), 1.0, 1e-6);
    }
}

// Building the view has to rewrite the sizes on disk before the player opens. The opener from make
// never touches the file, so a changed header is the view's work.
TEST_F(RecoveryPlayerTest, RepairsTheHeaderOfAFileCutShort)
{
    // A WAV whose RIFF and data sizes still say 0, as a crash leaves them.
    QByteArray wav("RIFF\0\0\0\0WAVEfmt ", 16);
    // Only the first four bytes are used: the format chunk's length of 16, lowest byte first. The
    // chunk's content is filler.
    QByteArray fmt(20, '\0');
    fmt[0] = 16;
    wav += fmt.left(4) + QByteArray(16, '\1') + QByteArray("data\0\0\0\0", 8) + QByteArray(100, '\2');
    const QString path = dir.filePath(QStringLiteral("cut.wav"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(wav);
    // The bytes have to be on disk before the view looks at the file.
    f.close();
    auto view = make(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray after = f.readAll();
    // The file is 16 + 4 + 16 + 8 + 100 = 144 bytes, so the size must read 136, and the two lowest
    // bytes are enough to hold it.
    const quint32 riff = quint32(uchar(after[4])) | quint32(uchar(after[5])) << 8;
    EXPECT_EQ(riff, quint32(after.size() - 8));
}

TEST_F(RecoveryPlayerTest, Shots)
{
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QuickLaunchPalette palette = QuickLaunchPalette::of(scheme);
        // The frame is the view's parent and is declared first. The view is then destroyed before
        // it and leaves the frame's children, so the frame does not delete it a second time.
        QWidget frame;
        frame.setStyleSheet(QStringLiteral("background:%1").arg(palette.background.name()));
        frame.resize(420, 90);
        QuickLaunchRecoveryPlayerView view(
            QStringLiteral("/nonexistent.wav"),
            [this](const QString &) {
                auto p = std::make_unique<FakePlayer>();
                fake = p.get();
                return std::unique_ptr<recording::RecordingAudio>(std::move(p));
            },
            clock, palette, &frame);
        view.setGeometry(16, 16, 388, 60);
        view.seek(21);
        frame.show();
        const QImage shot = zelm::test::saveWidgetShot(
            frame, QStringLiteral("quicklaunch-recovery-player") + (scheme == ColorScheme::dark ? "-dark" : "-light"),
            QStringLiteral(ZELM_SHOTS_DIR));
        ASSERT_FALSE(shot.isNull());
        // The bar is filled in the scheme's accent up to the position (21 of
        // 65.5 seconds), and the times are in its secondary colour.
        auto *slider = view.findChild<QSlider *>();
        ASSERT_NE(slider, nullptr);
        // The picture is of the whole frame, so the slider's corner is mapped to the frame's
        // coordinates before its region is cut out.
        const QImage bar = zelm::test::shotRegion(shot, QRect(slider->mapTo(&frame, QPoint()), slider->size()));
        const QColor accent = palette.accent;
        // Ends as the rightmost column with an accent pixel; -1 means none was found and fails the
        // first check below.
        int filledTo = -1;
        for (int x = 0; x < bar.width(); ++x)
            for (int y = 0; y < bar.height(); ++y)
                if (zelm::test::colorNear(QColor(bar.pixel(x, y)), accent))
                    filledTo = x;
        // 21 of 65.5 seconds is about 32 percent, and the bounds of 20 and 45 leave room for the
        // handle and the margins on either side.
        EXPECT_GT(filledTo, bar.width() * 20 / 100) << "accent up to " << filledTo << " of " << bar.width();
        EXPECT_LT(filledTo, bar.width() * 45 / 100) << "accent up to " << filledTo << " of " << bar.width();
        const QList<QLabel *> labels = view.findChildren<QLabel *>();
        int timesInSecondary = 0;
        // A time is recognised by its colon; hidden labels and other texts do not count.
        for (QLabel *label : labels) {
            if (!label->isVisible() || !label->text().contains(QLatin1Char(':')))
                continue;
            const QImage text = zelm::test::shotRegion(shot, QRect(label->mapTo(&frame, QPoint()), label->size()));
            // Letters cover little of a label, so one percent of its pixels near the colour is
            // enough.
            timesInSecondary += zelm::test::shareNear(text, palette.secondary, 24) > 0.01 ? 1 : 0;
        }
        EXPECT_EQ(timesInSecondary, 2);
    }
}

} // namespace
} // namespace zelm::quicklaunch

/*
 * Checks the live transcript window and the toolbar button, from text formatting up to the pixels
 * drawn. The overlay tests join a real session and transcriber to the recorder and scheduler of
 * the base fixture, and work queued on the scheduler runs only when a test or helper runs it. The
 * panel tests build a panel with no session behind it. Looks are judged by drawing a widget into
 * an image and measuring the pixels near an expected colour, in both colour schemes where colours
 * matter.
 */
#include "../capture/RecorderFixture.h"

#include "WidgetShots.h"
#include "design/SemanticColors.h"
#include "desktop/chrome/RecordToolbarButton.h"
#include "recording/capture/SystemAudioCapture.h"
#include "recording/overlay/TranscriptFormatting.h"
#include "recording/overlay/TranscriptOverlay.h"
#include "recording/overlay/TranscriptPanel.h"
#include "recording/session/RecordingSession.h"
#include "recording/speech/SpeechTranscriber.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QMouseEvent>
#include <QWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QTest>

namespace zelm::recording::test {
namespace {

const QString shotsDir = QStringLiteral(ZELM_OVERLAY_SHOTS_DIR);

// A sentence end becomes a paragraph break only when more text follows, so "fine..." gains nothing
// at its end. Other runs of spaces and newlines shrink to one space, a space before punctuation
// goes, and blank input gives an empty string.
TEST(TranscriptFormattingTest, ParagraphsAndPunctuation)
{
    struct Case {
        QString in, out;
    };
    const std::vector<Case> cases{
        {"Hello world. how are you? fine...", "Hello world.\n\nhow are you?\n\nfine..."},
        {"wait , what ?", "wait, what?"},
        {" \n\t \n", ""},
        {"one\ntwo\n\n\nthree", "one two three"},
        {"Stop!   Go.", "Stop!\n\nGo."},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TranscriptFormatting::formatForDisplay(c.in), c.out) << c.in.toStdString();
}

// Part seconds are cut off, not rounded (59.9 stays "0:59"), and minutes run on past an hour, so
// 5400 seconds read "90:00". 754 seconds are 12 * 60 + 34.
TEST(RecordToolbarButtonTest, DurationText)
{
    struct Case {
        double seconds;
        const char *text;
    };
    for (const Case &c : {Case{0, "0:00"}, Case{5, "0:05"}, Case{59.9, "0:59"}, Case{60, "1:00"}, Case{599, "9:59"},
                          Case{754, "12:34"}, Case{3599, "59:59"}, Case{5400, "90:00"}})
        EXPECT_EQ(desktop::RecordToolbarButton::formattedDuration(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

// The overlay refers to the session, and the session to the transcriber and the recorder, so each
// has to outlive the one built on it.
class OverlayFixture : public RecorderFixture {
protected:
    SpeechTranscriber transcriber{options()};
    std::unique_ptr<RecordingSession> session;
    std::unique_ptr<TranscriptOverlay> overlay;
    int cancels = 0;

    // Static because the initializer of `transcriber` calls it while the fixture is still being
    // built.
    static SpeechTranscriberOptions options()
    {
        SpeechTranscriberOptions o;
        o.modelDirectory = QStringLiteral("/nonexistent");
        o.console = [](const QString &) {};
        return o;
    }

    void SetUp() override
    {
        // Has to come first: the recorder that the session is given below belongs to the base
        // fixture.
        RecorderFixture::SetUp();
        RecordingSession::Dependencies deps;
        deps.recorder = recorder.get();
        deps.transcriber = &transcriber;
        deps.scheduler = &scheduler;
        deps.console = [](const QString &) {};
        // Counts the cancel event alone; other events pass unnoticed.
        deps.track = [this](const QString &name, const QMap<QString, QString> &) {
            if (name == QStringLiteral("mac_recording_cancelled"))
                ++cancels;
        };
        session = std::make_unique<RecordingSession>(std::move(deps));
        overlay = std::make_unique<TranscriptOverlay>(*session);
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp, so nothing is left pointing at an object that
        // is already gone.
        overlay.reset();
        session.reset();
        RecorderFixture::TearDown();
    }
    void startRecording()
    {
        session->startRecording();
        // A step may queue another one, so the loop goes on until nothing is due.
        while (scheduler.hasDue())
            scheduler.runDue();
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(recorder->state(), AudioRecorder::State::recording);
    }
    // Finds a button by its exact label, or gives null. A button whose label changes has to be
    // looked up by the new one: after a pause "Pause" is no longer found, but "Resume" is.
    QPushButton *button(const QString &text)
    {
        for (QPushButton *b : overlay->panel()->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
};

TEST_F(OverlayFixture, ShowKeepsOnePanelAndHideMakesANewOneAtTheDefaultPlace)
{
    overlay->show();
    TranscriptPanel *first = overlay->panel();
    ASSERT_TRUE(first);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(first->geometry().top(), area.top() + 12);
    // A pixel of slack, since the centre of a rectangle with an even width is rounded.
    EXPECT_LE(std::abs(first->geometry().center().x() - area.center().x()), 1) << "centred";
    EXPECT_EQ(first->size(), QSize(520, 360));
    EXPECT_TRUE(first->windowFlags() & Qt::Tool);
    EXPECT_TRUE(first->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(first->windowFlags() & Qt::FramelessWindowHint);
    // Stands in for a user's drag. The top goes from 12 to 52 below the screen's top, which tells
    // a kept panel from one placed afresh.
    first->move(first->pos() + QPoint(40, 40));
    overlay->show();
    EXPECT_EQ(overlay->panel(), first) << "a second show keeps the panel where the user left it";
    EXPECT_EQ(first->geometry().top(), area.top() + 52);
    overlay->hide();
    EXPECT_FALSE(overlay->isShown());
    overlay->hide(); // safe when hidden
    overlay->show();
    // Back at 12, not 52: hiding forgets where the panel had been moved to.
    EXPECT_EQ(overlay->panel()->geometry().top(), area.top() + 12);
}

TEST_F(OverlayFixture, EscapeAndCloseHideWithoutTouchingTheRecording)
{
    startRecording();
    overlay->show();
    QTest::keyClick(overlay->panel(), Qt::Key_Escape);
    EXPECT_FALSE(overlay->isShown());
    EXPECT_EQ(recorder->state(), AudioRecorder::State::recording);
    // The Escape key has hidden the panel, so it is shown again before its close button is tried.
    overlay->show();
    ASSERT_TRUE(button(QStringLiteral("✕")));
    button(QStringLiteral("✕"))->click();
    EXPECT_FALSE(overlay->isShown());
    EXPECT_EQ(recorder->state(), AudioRecorder::State::recording);
}

TEST_F(OverlayFixture, ControlsDriveTheSession)
{
    startRecording();
    overlay->show();
    ASSERT_TRUE(button(QStringLiteral("Pause")));
    button(QStringLiteral("Pause"))->click();
    EXPECT_EQ(recorder->state(), AudioRecorder::State::paused);
    EXPECT_EQ(overlay->panel()->pauseButtonText(), QStringLiteral("Resume"));
    EXPECT_TRUE(overlay->isShown()) << "pause keeps the overlay";
    button(QStringLiteral("Resume"))->click();
    EXPECT_EQ(recorder->state(), AudioRecorder::State::recording);
    advanceSeconds(1);
    button(QStringLiteral("Done"))->click();
    EXPECT_FALSE(overlay->isShown());
    // Still stopping, because the work queued by the click has not run yet.
    EXPECT_TRUE(session->isStopping());
    // The first recording has to finish its stop before another can start on the same session.
    while (scheduler.hasDue())
        scheduler.runDue();

    startRecording();
    overlay->show();
    button(QStringLiteral("Discard"))->click();
    EXPECT_FALSE(overlay->isShown());
    EXPECT_EQ(recorder->state(), AudioRecorder::State::idle);
    // Exactly one: Done must not count as a cancel, and Discard must report it once.
    EXPECT_EQ(cancels, 1);
}

TEST_F(OverlayFixture, RecordingEndingElsewhereLeavesTheOverlayOpen)
{
    startRecording();
    overlay->show();
    // Stops through the session, not the overlay's own Done button, which would have hidden the
    // overlay.
    session->stopAndUpload();
    EXPECT_TRUE(overlay->isShown());
}

TEST(TranscriptPanelTest, TextPlaceholderAndShots)
{
    using zelm::test::inkOf;
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QString suffix = scheme == ColorScheme::dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        SCOPED_TRACE(suffix.toStdString());
        const QColor background = SemanticColors::background().resolve(scheme);
        const QColor finals = SemanticColors::secondaryForeground().resolve(scheme);
        const QColor partial = SemanticColors::foreground().resolve(scheme);
        const QColor placeholder = SemanticColors::tertiaryForeground().resolve(scheme);
        TranscriptPanel panel({});
        panel.setColorScheme(scheme);
        auto *area = panel.findChild<QScrollArea *>();
        ASSERT_TRUE(area);
        // The transcript's area below its faded top, where words show in their own colours.
        const auto words = [&](const QImage &shot) {
            QRect box = area->geometry();
            // `fadedTop` is a share of the area's height, so the strip left out grows with the
            // area; 2 more rows make up for the rounding down. Only the top edge moves, the bottom
            // stays. Text in the strip is blended with the background and would not match its own
            // colour.
            box.setTop(box.top() + int(box.height() * TranscriptPanel::fadedTop) + 2);
            return zelm::test::shotRegion(shot, box);
        };

        EXPECT_EQ(panel.displayText(), QString());
        const QImage listening =
            zelm::test::saveWidgetShot(panel, QStringLiteral("transcript-listening") + suffix, shotsDir);
        EXPECT_TRUE(zelm::test::colorNear(zelm::test::mainColor(listening), background))
            << zelm::test::mainColor(listening).name().toStdString();
        // "Listening…" in the placeholder's colour at the start of the area, and no transcript.
        const zelm::test::Ink waiting = inkOf(words(listening), placeholder, 2);
        EXPECT_GT(waiting.pixels, 40) << "no placeholder";
        EXPECT_LT(waiting.box.top(), 40) << "the placeholder is not on the first line";
        EXPECT_LT(waiting.box.left(), 40);
        EXPECT_LT(waiting.box.width(), 160) << "one short word";
        // Neither transcript colour may show yet. This also proves that the placeholder's colour
        // is not mistaken for one of them, which the later checks rely on.
        EXPECT_EQ(inkOf(words(listening), finals, 2).pixels, 0);
        EXPECT_EQ(inkOf(words(listening), partial, 2).pixels, 0);

        // With no finished text there is nothing to separate from, so the partial words stand
        // alone.
        panel.setTranscript(QString(), QStringLiteral("hel"));
        EXPECT_EQ(panel.displayText(), QStringLiteral("hel")) << "no leading space";
        // The raw text has a stray space before a comma and three sentences, so formatting gives
        // "Friday," and three paragraphs. Those push the partial words well down the area, which
        // the check on their position needs.
        panel.setTranscript(TranscriptFormatting::formatForDisplay(QStringLiteral(
                                "Hello world. This is the weekly planning call. We agreed to ship the beta on Friday ,"
                                " and Sam will write the notes.")),
                            QStringLiteral("then we looked at the budget"));
        panel.setPaused(true);
        EXPECT_EQ(panel.pauseButtonText(), QStringLiteral("Resume"));
        const QImage transcript = zelm::test::saveWidgetShot(panel, QStringLiteral("transcript") + suffix, shotsDir);
        EXPECT_TRUE(zelm::test::colorNear(zelm::test::mainColor(transcript), background));
        // The finished sentences in the quieter colour from the first line
        // (where the placeholder was), the words still being heard after
        // them in the text colour.
        const zelm::test::Ink said = inkOf(words(transcript), finals, 2);
        const zelm::test::Ink hearing = inkOf(words(transcript), partial, 2);
        EXPECT_GT(said.pixels, 400) << "no finished sentences";
        EXPECT_GT(hearing.pixels, 100) << "no words being heard";
        // The two boxes are compared by their tops: three paragraphs with gaps between them put
        // the first partial word more than 60 pixels below the first finished one.
        EXPECT_GT(hearing.box.top(), said.box.top() + 60) << "the words being heard are not last";
        EXPECT_LT(said.box.top(), 40) << "the transcript does not start on the first line";
    }
}

// How far a band of rows of `image` strays from the panel's background
// (sampled left of the text): the darkest text pixel's distance.
int inkIn(const QImage &image, const QRect &area, int fromRow, int toRow)
{
    int ink = 0;
    for (int y = fromRow; y < toRow; ++y) {
        // The background is sampled anew for each row, so a change of shade down the panel does
        // not count as text.
        const QColor background = image.pixelColor(area.left() + 4, y);
        // Starts well to the right of the sampled column and stops short of the right edge, so
        // only the text's part of the row is measured.
        for (int x = area.left() + 18; x < area.right() - 18; ++x) {
            const QColor c = image.pixelColor(x, y);
            // The differences of the three channels are added up, so black on white gives 765 and
            // a row without text 0. The largest one wins, so a single strong pixel is enough to
            // mark a band.
            ink = std::max(ink, std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                                    + std::abs(c.blue() - background.blue()));
        }
    }
    return ink;
}

TEST(TranscriptPanelTest, TheTopOfALongTranscriptFadesOut)
{
    TranscriptPanel panel({});
    QString words;
    // Sixty sentences become sixty paragraphs, far more than the area can show, so text has to run
    // under its top edge. The wide capitals leave few empty pixels.
    for (int i = 0; i < 60; ++i)
        words += QStringLiteral("Wide MMMM words WWWW in line %1. ").arg(i);
    panel.setTranscript(TranscriptFormatting::formatForDisplay(words), QString());
    panel.show();
    // Lets the show and the layout take effect before the area's geometry is read.
    QCoreApplication::processEvents();
    auto *area = panel.findChild<QScrollArea *>();
    ASSERT_TRUE(area);
    const QRect box = area->geometry();
    const QImage shot = panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
    zelm::test::saveWidgetShot(panel, QStringLiteral("transcript-faded-top"), shotsDir);
    const int h = box.height();
    // For an area 300 rows high these are the first 6 rows, against rows 90 to 180 for the middle
    // band.
    const int top = inkIn(shot, box, box.top(), box.top() + int(h * 0.02));
    const int middle = inkIn(shot, box, box.top() + int(h * 0.3), box.top() + int(h * 0.6));
    // Proves that there is strong text to compare with; on a blank panel the next check would say
    // nothing about fading. With 200 in the middle, the top has to stay below 50.
    EXPECT_GT(middle, 150);
    // The first rows of the area are (nearly) clear, whatever text is there.
    EXPECT_LT(top, middle / 4) << top << " vs " << middle;
}

// The frameless window resizes from its edges (ours, where the window
// system does not do it), never below its minimum.
TEST(TranscriptPanelTest, ItsEdgesResizeIt)
{
    TranscriptPanel panel({});
    panel.show();
    QCoreApplication::processEvents();
    const QRect start = panel.geometry();
    // Plays a whole drag of the left button, with `from` and `to` in the panel's own coordinates.
    // The global position is worked out before the event is sent, while the panel is still where
    // the press found it.
    const auto drag = [&](QPoint from, QPoint by) {
        QTest::mousePress(&panel, Qt::LeftButton, Qt::NoModifier, from);
        const QPoint to = from + by;
        // Built by hand so that it reports the left button as held down with no button changing,
        // which is what a move during a drag looks like.
        QMouseEvent move(QEvent::MouseMove, QPointF(to), panel.mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&panel, &move);
        QTest::mouseRelease(&panel, Qt::LeftButton, Qt::NoModifier, to);
    };
    // Two pixels inside the corner takes hold of the right and bottom edges together, so both
    // sizes grow and the top left corner stays put.
    drag(QPoint(panel.width() - 2, panel.height() - 2), QPoint(80, 50));
    EXPECT_EQ(panel.geometry(), QRect(start.topLeft(), start.size() + QSize(80, 50)));

    const QRect grown = panel.geometry();
    // Pulls the left edge far past the right one. The width stops at the minimum and the right
    // edge does not move, so the window is not pushed along by its left edge.
    drag(QPoint(1, panel.height() / 2), QPoint(1000, 0));
    EXPECT_EQ(panel.width(), TranscriptPanel::minimumWidth);
    EXPECT_EQ(panel.geometry().right(), grown.right());
    EXPECT_EQ(panel.height(), grown.height());

    // Inside the frame a drag moves the window instead: by the window
    // system where it runs the move (a Wayland compositor moves no window
    // on request), by hand where it does not.
    int systemMoves = 0;
    // The effect captures this by reference, so changing it later switches the answer without
    // installing a new effect.
    bool systemRunsMoves = true;
    panel.moveEffect = [&](QWindow &handle) {
        EXPECT_EQ(&handle, panel.windowHandle());
        ++systemMoves;
        return systemRunsMoves;
    };
    const QRect before = panel.geometry();
    // Halfway across and 20 pixels down is clear of every edge, so the press counts as a move and
    // not a resize.
    drag(QPoint(panel.width() / 2, 20), QPoint(30, 10));
    EXPECT_EQ(systemMoves, 1);
    EXPECT_EQ(panel.geometry(), before) << "the window system moves it, not the panel";

    systemRunsMoves = false;
    drag(QPoint(panel.width() / 2, 20), QPoint(30, 10));
    EXPECT_EQ(systemMoves, 2);
    // The system was asked first and declined, so the panel shifts itself by the whole distance of
    // the drag.
    EXPECT_EQ(panel.geometry(), before.translated(30, 10));

    // An edge press never starts a move.
    drag(QPoint(panel.width() - 2, panel.height() - 2), QPoint(10, 10));
    EXPECT_EQ(systemMoves, 2);
}

TEST_F(OverlayFixture, ToolbarButtonFollowsTheRecorder)
{
    int opened = 0;
    QWidget bar;
    bar.resize(220, 36);
    // The bar owns the button as its parent. Inside this test the name hides the fixture's
    // button() helper.
    auto *button = new desktop::RecordToolbarButton(*recorder, [&] { ++opened; }, &bar);
    // A child counts as visible only when its parent is shown, so without this the check for a
    // hidden idle button would pass whatever the button did.
    bar.show();
    EXPECT_FALSE(button->isVisible()) << "idle: no button";
    startRecording();
    EXPECT_TRUE(button->isVisible());
    // The part second is dropped, so the button should read "12:34", a time wide enough for the
    // width check below.
    advanceSeconds(754.4);
    session->togglePause();
    button->click();
    EXPECT_EQ(opened, 1) << "opens while paused just the same";
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        button->setColorScheme(scheme);
        button->resize(button->sizeHint());
        QWidget frame;
        // The extra 24 by 16 and the move to (12, 8) leave an even margin round the button, where
        // the frame's own colour shows.
        frame.resize(button->sizeHint() + QSize(24, 16));
        QPalette palette;
        palette.setColor(QPalette::Window, scheme == ColorScheme::dark ? QColor(0x1c, 0x1c, 0x1e) : QColor(0xf5, 0xf5, 0xf7));
        frame.setPalette(palette);
        frame.setAutoFillBackground(true);
        button->setParent(&frame);
        button->move(12, 8);
        // Changing a widget's parent hides it, so it has to be shown again before the shot.
        button->show();
        const QImage shot = zelm::test::saveWidgetShot(
            frame, QStringLiteral("record-button") + (scheme == ColorScheme::dark ? QStringLiteral("-dark") : QStringLiteral("-light")),
            shotsDir);
        SCOPED_TRACE(scheme == ColorScheme::dark ? "dark" : "light");
        // On the bar's own colour: the red dot, then the time in the
        // scheme's quieter text colour, the whole of "12:34".
        const QImage drawn = zelm::test::shotRegion(shot, button->geometry());
        // The bar's colour has to be the main one within the button's own rectangle, so the button
        // may draw its dot and text but no fill.
        EXPECT_TRUE(zelm::test::colorNear(zelm::test::mainColor(drawn), palette.color(QPalette::Window)))
            << "the button fills its background";
        const zelm::test::Ink dot = zelm::test::inkOf(drawn, SemanticColors::danger().resolve(scheme), 2);
        const zelm::test::Ink time = zelm::test::inkOf(drawn, SemanticColors::secondaryForeground().resolve(scheme), 2);
        EXPECT_GE(dot.pixels, 16) << "no recording dot";
        EXPECT_LE(dot.box.width(), 8);
        EXPECT_GE(time.pixels, 12) << "no time";
        EXPECT_GT(time.box.left(), dot.box.right()) << "the time is not after the dot";
        // The limit is scaled because the image is measured in device pixels. A time cut short,
        // such as "12:", would be too narrow.
        EXPECT_GT(time.box.width(), 24 * shot.devicePixelRatio()) << "not the whole time";
        // The frame dies at the end of this round and would delete the button as its child.
        // Handing it back to the bar keeps it alive for the next scheme and for the checks after
        // the loop.
        button->setParent(&bar);
    }
    session->cancelRecording();
    EXPECT_FALSE(button->isVisible());
}

} // namespace
} // namespace zelm::recording::test

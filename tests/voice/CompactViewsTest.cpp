// The compact call control: its pointer state machine with synthetic
// events, its texts, its panel, and pictures in light and dark.
#include "VirtualScheduler.h"
#include "WidgetShots.h"
#include "design/SemanticColors.h"
#include "platform/portal/MotionPreference.h"
#include "voice/DesktopVoiceCompactPanel.h"

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <memory>

using namespace zelm::voice;
using zelm::MotionPreference;
using zelm::ReduceMotionSource;

namespace {

// Each call makes a new id, so two results stand for two different calls and a test that must stay
// on one call keeps its snapshot. The flags are given by position and must follow the order of the
// struct's fields.
CompactVoiceSnapshot liveCall()
{
    return CompactVoiceSnapshot{QUuid::createUuid(), QStringLiteral("Listening"), false, true, false, false, false};
}

// The desktop's reduce-motion setting, switched by the test.
struct CompactMotionSwitch {
    // Filled when a source starts. Calling it later plays the desktop reporting a change. Two
    // sources built on one switch overwrite each other here, so only the one started last can be
    // told.
    ReduceMotionSource::Callback tell;
};

// Stands in for the desktop's own source: it gives one reading on start and then leaves any later
// one to the test through the switch.
class SwitchedCompactMotion final : public ReduceMotionSource {
public:
    SwitchedCompactMotion(CompactMotionSwitch &to, bool reduce) : m_switch(to), m_reduce(reduce) {}
    void start(Callback onReading) override
    {
        // The callback is kept before the first reading goes out, and that reading arrives before
        // start() returns, so nothing has to wait for an event loop.
        m_switch.tell = onReading;
        onReading(m_reduce);
    }

private:
    // A reference, so the switch must outlive the source. The tests declare the switch before the
    // preference that owns the source.
    CompactMotionSwitch &m_switch;
    bool m_reduce;
};

// The returned preference owns its source, but the source only borrows the switch passed in.
std::unique_ptr<MotionPreference> compactMotion(CompactMotionSwitch &to, bool reduce = false)
{
    return std::make_unique<MotionPreference>(std::make_unique<SwitchedCompactMotion>(to, reduce));
}


// Both handlers write to one log, so a test sees the order of feedback and action as well as their
// number. They capture this, so the recorder must stay in place for as long as a panel can call
// them.
struct CompactRecorder {
    QStringList log;
    CompactVoiceModel::Feedback feedback() { return [this] { log << QStringLiteral("click"); }; }
    CompactVoiceModel::ActionHandler action()
    {
        return [this](const QUuid &, CompactVoiceAction a) {
            // Indexed by the numeric value of the action, so the names must stand in the order of
            // the enum, and a further action needs a further name or the lookup reads past the
            // array.
            static const char *names[] = {"toggleMute", "returnToCall", "retry", "end"};
            log << QString::fromLatin1(names[int(a)]);
        };
    }
};


// Converted to QRectF first because QRect::center() rounds to whole pixels. The rows that add
// fractions such as 3.9 need an exact starting point. The result is in the content view's
// coordinates.
QPointF centreOf(CompactVoiceControl control) { return QRectF(CompactVoiceContentView::buttonFrame(int(control))).center(); }


// The order of the members matters: the panel takes callbacks into the recorder and a reference to
// the motion preference, which itself borrows the switch. Declared last of these, the panel is
// built after them and destroyed before them.
class CompactControl : public ::testing::Test {
protected:
    CompactRecorder recorder;
    CompactMotionSwitch motionSwitch;
    std::unique_ptr<MotionPreference> motion = compactMotion(motionSwitch);
    DesktopVoiceCompactPanel panel{liveCall(), recorder.feedback(), recorder.action(), *motion};
    int drags = 0;

    void SetUp() override
    {
        // Counts the request for a window drag in place of carrying it out, so the tests need no
        // window system that can move windows.
        panel.controls().performDrag = [this] { ++drags; };
        // Shows a call with another id than the one the panel was constructed with, so the tests
        // start from a panel that has already changed calls once.
        panel.show(liveCall(), false);
    }

    using K = CompactVoiceContentView::PointerKind;
    // Goes straight to the state machine without Qt's event delivery, which
    // RealMouseEventsReachTheStateMachine covers.
    bool pointer(K kind, QPointF at) { return panel.controls().handlePointer(kind, at); }
};

// The log is compared as a whole: the feedback must come before the action, and a second click or
// a second "end" would fail as well.
TEST_F(CompactControl, PressAndReleaseOnEndIsOneClick)
{
    const QPointF at = centreOf(CompactVoiceControl::end);
    EXPECT_TRUE(pointer(K::down, at));
    EXPECT_EQ(panel.model().pressed(), CompactVoiceControl::end);
    EXPECT_TRUE(pointer(K::up, at));
    EXPECT_EQ(recorder.log, (QStringList{"click", "end"}));
    EXPECT_EQ(panel.model().pressed(), std::nullopt);
}

// Tells a click from a window drag by the distance from the press. At 3.9 points the press is
// still a click, at 4 it is a drag and the release then acts on nothing. A drag also works from
// the margin, where no control is hit.
TEST_F(CompactControl, PointerTable)
{
    const QPointF end = centreOf(CompactVoiceControl::end);
    struct Row {
        const char *name;
        QPointF down;
        QPointF move; // a drag event there (none when equal to down)
        QPointF up;
        QStringList log;
        int drags;
    };
    // Close to the view's top left corner, which the rows treat as lying outside the buttons.
    const QPointF margin(3, 3);
    // The third row presses 19 points right of the centre and moves to 22.5. That is only 3.5
    // points, too short for a drag, but it counts on 22.5 lying outside the button, so the release
    // gives neither a click nor a drag.
    const Row rows[] = {
        {"move 3.9 points: still a click", end, end + QPointF(3.9, 0), end + QPointF(3.9, 0), {"click", "end"}, 0},
        {"move 4 points: a window drag", end, end + QPointF(4, 0), end + QPointF(4, 0), {}, 1},
        {"leave the control within 4 points", end + QPointF(19, 0), end + QPointF(22.5, 0), end + QPointF(22.5, 0),
         {}, 0},
        {"press on the margin and drag", margin, margin + QPointF(10, 0), margin + QPointF(10, 0), {}, 1},
        {"press and release on the margin", margin, margin, margin, {}, 0},
    };
    for (const Row &row : rows) {
        // All rows use the same panel, so what the row before recorded is cleared. The release
        // that ends each row lets the next one begin with a fresh press.
        recorder.log.clear();
        drags = 0;
        pointer(K::down, row.down);
        if (row.move != row.down)
            pointer(K::dragged, row.move);
        pointer(K::up, row.up);
        EXPECT_EQ(recorder.log, row.log) << row.name;
        EXPECT_EQ(drags, row.drags) << row.name;
    }
}

// While the call is not live the microphone is disabled: pressing it sets no pressed control and
// releasing it logs neither feedback nor action. The same press must still be able to move the
// window.
TEST_F(CompactControl, DisabledControlNeitherHighlightsNorActsButDrags)
{
    CompactVoiceSnapshot connecting = liveCall();
    connecting.live = false;
    panel.show(connecting, false);
    const QPointF mic = centreOf(CompactVoiceControl::microphone);
    pointer(K::down, mic);
    EXPECT_EQ(panel.model().pressed(), std::nullopt);
    pointer(K::up, mic);
    EXPECT_TRUE(recorder.log.isEmpty());
    // The first press ended with its release, so the drag needs a new one. Its 5 points downwards
    // are beyond the 4 point limit.
    pointer(K::down, mic);
    pointer(K::dragged, mic + QPointF(0, 5));
    EXPECT_EQ(drags, 1);
    // The tooltip is built from the status text. This snapshot changed only the live flag and
    // still carries "Listening" from liveCall(), hence the wording.
    EXPECT_EQ(panel.controls().button(CompactVoiceControl::microphone)->toolTip(),
              QStringLiteral("Microphone unavailable while listening"));
}

// A press belongs to the call that was shown when it began. If it outlived a change of call, the
// release would end a call the user never pressed on.
TEST_F(CompactControl, CallChangeOrHideWhileHeldSendsNothing)
{
    const QPointF end = centreOf(CompactVoiceControl::end);
    pointer(K::down, end);
    panel.show(liveCall(), false); // another call
    // The pointer has not moved, so this cannot count as a window drag. After it the state machine
    // must have let go of the press made on the earlier call.
    pointer(K::dragged, end);
    EXPECT_FALSE(panel.controls().hasPendingPointer());
    pointer(K::up, end);
    EXPECT_TRUE(recorder.log.isEmpty());

    // The second half keeps the call and hides the control between press and release, which must
    // drop the press as well.
    pointer(K::down, end);
    panel.hide();
    pointer(K::up, end);
    EXPECT_TRUE(recorder.log.isEmpty());
}

// Sends real QMouseEvents through the widget and expects the same log as the synthetic ones.
// sendEvent() delivers before it returns, so the log can be read without running the event loop.
TEST_F(CompactControl, RealMouseEventsReachTheStateMachine)
{
    QWidget &view = panel.controls();
    const QPointF at = centreOf(CompactVoiceControl::nimbet);
    QMouseEvent press(QEvent::MouseButtonPress, at, view.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&view, &press);
    // In Qt the buttons of a release event no longer include the one just let go, so the button is
    // left and the held buttons are none.
    QMouseEvent release(QEvent::MouseButtonRelease, at, view.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&view, &release);
    EXPECT_EQ(recorder.log, (QStringList{"click", "returnToCall"}));
}

// Walks one panel through muted, failed and ending snapshots and checks the texts read by
// assistive technology along with the tooltips. Each show() must replace what the snapshot before
// it had set.
TEST_F(CompactControl, TextsFollowTheSnapshot)
{
    CompactVoiceSnapshot muted = liveCall();
    muted.muted = true;
    panel.show(muted, false);
    auto *mic = panel.controls().button(CompactVoiceControl::microphone);
    EXPECT_EQ(mic->accessibleName(), QStringLiteral("Unmute microphone"));
    EXPECT_EQ(mic->accessibleDescription(), QStringLiteral("Muted"));
    CompactVoiceSnapshot failed = liveCall();
    // With a failed call that can be retried, the button that otherwise returns to the call offers
    // the retry. Both flags are set together here.
    failed.failed = failed.canRetry = true;
    panel.show(failed, false);
    EXPECT_EQ(panel.controls().button(CompactVoiceControl::nimbet)->accessibleName(), QStringLiteral("Retry call"));
    CompactVoiceSnapshot ending = liveCall();
    ending.ending = true;
    panel.show(ending, false);
    for (CompactVoiceControl c : allCompactVoiceControls)
        EXPECT_FALSE(panel.controls().button(c)->isEnabled());
    // The status text is still "Listening", so the ending state takes precedence over it in the
    // tooltip.
    EXPECT_EQ(panel.controls().button(CompactVoiceControl::microphone)->toolTip(),
              QStringLiteral("Microphone unavailable while ending call"));
}

// Levels outside 0 to 1 are brought to the nearer end: -0.5 becomes 0, 7 becomes 1, and 0.3 passes
// unchanged.
TEST_F(CompactControl, LevelsAreClampedAndIgnoredWhileHidden)
{
    for (auto [in, out] : {std::pair{-0.5, 0.0}, {0.3, 0.3}, {7.0, 1.0}}) {
        panel.updateLevel(in);
        EXPECT_DOUBLE_EQ(panel.model().level(), out);
    }
    panel.hide();
    panel.updateLevel(0.5);
    // Still the 1.0 left by the last round of the loop: hiding does not reset the level, and the
    // 0.5 sent afterwards is ignored.
    EXPECT_DOUBLE_EQ(panel.model().level(), 1.0);
}

// Activates the button through its own click(), with no pointer event involved, and expects the
// same feedback and action as a mouse click gives.
TEST_F(CompactControl, KeyboardActivatesTheFocusedButton)
{
    auto *end = panel.controls().button(CompactVoiceControl::end);
    end->click();
    EXPECT_EQ(recorder.log, (QStringList{"click", "end"}));
}

// Draws each state of the control to a picture file and checks only its size and main colours, so
// small changes in drawing do not fail the test but can be seen in the saved pictures.
TEST(CompactControlShots, LightAndDark)
{
    struct Shot {
        const char *name;
        CompactVoiceSnapshot snapshot;
        bool dark;
        double level;
        std::optional<CompactVoiceControl> hovered;
        bool keyboard = false;
        bool reduceMotion = false;
    };
    CompactVoiceSnapshot connecting = liveCall();
    connecting.live = false;
    CompactVoiceSnapshot muted = liveCall();
    muted.muted = true;
    CompactVoiceSnapshot failed = liveCall();
    failed.failed = failed.canRetry = true;
    failed.live = false;
    // Both preferences share this switch. That is harmless here because the setting is read once
    // on start and never switched.
    CompactMotionSwitch motionSwitch;
    const auto motion = compactMotion(motionSwitch);
    const auto reduced = compactMotion(motionSwitch, true);
    const Shot shots[] = {
        {"compact-live-light", liveCall(), false, 0.8, CompactVoiceControl::end},
        {"compact-live-dark", liveCall(), true, 0.8, CompactVoiceControl::end},
        {"compact-connecting-light", connecting, false, 0, std::nullopt},
        {"compact-connecting-dark", connecting, true, 0, std::nullopt},
        {"compact-muted-light", muted, false, 0, std::nullopt},
        {"compact-muted-dark", muted, true, 0, std::nullopt},
        {"compact-failed-light", failed, false, 0, std::nullopt},
        {"compact-failed-dark", failed, true, 0, std::nullopt},
        {"compact-keyboard-light", liveCall(), false, 0.3, std::nullopt, true},
        {"compact-keyboard-dark", liveCall(), true, 0.3, std::nullopt, true},
        {"compact-connecting-still-light", connecting, false, 0, std::nullopt, false, true},
        {"compact-connecting-still-dark", connecting, true, 0, std::nullopt, false, true},
    };
    for (const Shot &shot : shots) {
        // A clock of its own for each picture, so every animation begins at zero and the 250 ms
        // below bring each one to the same point.
        zelm::VirtualScheduler clock;
        DesktopVoiceCompactPanel panel(shot.snapshot, [] {}, [](const QUuid &, CompactVoiceAction) {},
                                       shot.reduceMotion ? *reduced : *motion, [] { return QImage(); }, clock);
        panel.show(shot.snapshot, shot.dark);
        // Offscreen the window is activated as it shows; let that settle first.
        QCoreApplication::processEvents();
        panel.updateLevel(shot.level);
        panel.model().setHovered(shot.hovered);
        // The window is active offscreen; the ring shows only for keyboard use.
        panel.model().setFocused(CompactVoiceControl::end);
        panel.model().setKeyboardFocusActive(shot.keyboard);
        // Past every fade; a spinner a quarter turn on.
        clock.advance(std::chrono::milliseconds(250));
        const QImage image =
            zelm::test::saveWidgetShot(panel.window(), QString::fromLatin1(shot.name), QStringLiteral(ZELM_VOICE_SHOTS_DIR));
        // Compared in logical pixels, so a higher device pixel ratio gives a larger image but the
        // same 152 by 64.
        EXPECT_EQ(image.deviceIndependentSize().toSize(), QSize(152, 64)) << shot.name;
        // The capsule in the scheme's background, the end button's square in
        // its danger colour (tinted a little under the pointer).
        const zelm::ColorScheme scheme = shot.dark ? zelm::ColorScheme::dark : zelm::ColorScheme::light;
        const QColor background = zelm::SemanticColors::background().resolve(scheme);
        EXPECT_TRUE(zelm::test::colorNear(zelm::test::mainColor(image), background, 8))
            << shot.name << ": " << zelm::test::mainColor(image).name().toStdString();
        const QRect end = CompactVoiceContentView::buttonFrame(int(CompactVoiceControl::end));
        // The button's frame is in the content view's coordinates while the picture shows the
        // whole window, so the corner is mapped before cutting the region out.
        const QImage endButton = zelm::test::shotRegion(
            image, QRect(panel.controls().mapTo(&panel.window(), end.topLeft()), end.size()));
        EXPECT_GT(zelm::test::shareNear(endButton, zelm::SemanticColors::danger().resolve(scheme), 30), 0.05)
            << shot.name;
    }
}


// The connecting badge at the avatar's lower right, as drawn now.
QImage compactBadge(DesktopVoiceCompactPanel &panel)
{
    // The patch is centred 11 points right of and below the button's centre. Starting 9 points
    // before that centre and 19 wide, it covers 9 points on each side plus the middle one.
    const QPoint at = CompactVoiceContentView::buttonFrame(int(CompactVoiceControl::nimbet)).center() + QPoint(11, 11);
    // grab() paints the view afresh, so two calls differ only if the state being drawn has
    // changed.
    return panel.controls().grab(QRect(at - QPoint(9, 9), QSize(19, 19))).toImage();
}

// Like liveCall(), this gives a new id each time, so passing a second one to show() is also a
// change of call.
CompactVoiceSnapshot connectingCall()
{
    CompactVoiceSnapshot connecting = liveCall();
    connecting.live = false;
    connecting.status = QStringLiteral("Connecting");
    return connecting;
}

// The compact control's motion in virtual time: the spinner turns, the hover
// highlight and the activity ring ease; with reduced motion nothing moves.
TEST(CompactControlMotion, MovesOnlyWhileTheDesktopAllowsMotion)
{
    using namespace std::chrono_literals;
    // The same steps run with motion and without, and many expectations are written in terms of
    // reduce, so a step added here has to hold for both passes.
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduced motion" : "motion");
        zelm::VirtualScheduler clock;
        CompactMotionSwitch motionSwitch;
        const auto motion = compactMotion(motionSwitch, reduce);
        DesktopVoiceCompactPanel panel(connectingCall(), [] {}, [](const QUuid &, CompactVoiceAction) {}, *motion,
                                       [] { return QImage(); }, clock);
        CompactVoiceContentView &view = panel.controls();
        // The frame after a fade ends draws its last value and stops.
        const auto settled = [&] {
            clock.advance(CompactVoiceContentView::frameInterval);
            return !view.isAnimating();
        };
        EXPECT_EQ(view.reduceMotion(), reduce);
        panel.show(connectingCall(), false);
        QCoreApplication::processEvents();

        // Connecting: the spinner's frames change as time passes, or stay.
        EXPECT_EQ(view.spinnerTurning(), !reduce);
        EXPECT_EQ(view.isAnimating(), !reduce);
        const QImage before = compactBadge(panel);
        clock.advance(250ms);
        EXPECT_EQ(compactBadge(panel) != before, !reduce);

        // Live: the spinner stops; the ring fades in over 0.25 s, or is there.
        CompactVoiceSnapshot live = connectingCall();
        live.live = true;
        panel.show(live, false);
        EXPECT_FALSE(view.spinnerTurning());
        // Read before any time passes. With motion the ring starts from 0 and fades to 0.08, the
        // value for a silent call. With reduced motion it stands at a fixed 0.1 at once.
        EXPECT_DOUBLE_EQ(view.ringOpacityShown(), reduce ? 0.1 : 0.0);
        clock.advance(125ms);
        if (!reduce) {
            EXPECT_GT(view.ringOpacityShown(), 0.0);
            // Half of the 250 ms fade is over, so the value lies strictly between its ends. The
            // exact value depends on the easing curve and is not fixed here.
            EXPECT_LT(view.ringOpacityShown(), 0.08);
        }
        clock.advance(125ms);
        EXPECT_DOUBLE_EQ(view.ringOpacityShown(), reduce ? 0.1 : 0.08);
        EXPECT_TRUE(settled());
        // Full level raises the ring's target from 0.08 to 0.20 and starts another fade of 250 ms.
        // With reduced motion the ring does not follow the level and stays at 0.1.
        panel.updateLevel(1);
        EXPECT_EQ(view.isAnimating(), !reduce);
        clock.advance(250ms);
        EXPECT_DOUBLE_EQ(view.ringOpacityShown(), reduce ? 0.1 : 0.20);
        EXPECT_TRUE(settled());

        // The pointer enters the end control: its highlight eases in over
        // 0.12 s, or shows at once.
        panel.model().setHovered(CompactVoiceControl::end);
        EXPECT_DOUBLE_EQ(view.highlightShown(CompactVoiceControl::end), reduce ? 0.06 : 0.0);
        EXPECT_EQ(view.isAnimating(), !reduce);
        clock.advance(60ms);
        if (!reduce) {
            EXPECT_GT(view.highlightShown(CompactVoiceControl::end), 0.0);
            EXPECT_LT(view.highlightShown(CompactVoiceControl::end), 0.06);
        }
        clock.advance(60ms);
        EXPECT_DOUBLE_EQ(view.highlightShown(CompactVoiceControl::end), 0.06);
        // A press shows at once; leaving eases out again.
        panel.model().setPressed(CompactVoiceControl::end);
        // No time has passed since the press, yet the full 0.12 shows even where motion is
        // allowed.
        EXPECT_DOUBLE_EQ(view.highlightShown(CompactVoiceControl::end), 0.12);
        panel.model().setPressed(std::nullopt);
        panel.model().setHovered(std::nullopt);
        // Press and hover end at the same moment of virtual time. With motion the highlight falls
        // back to the hover's 0.06 and fades from there over 120 ms; without motion it is gone at
        // once.
        EXPECT_DOUBLE_EQ(view.highlightShown(CompactVoiceControl::end), reduce ? 0.0 : 0.06);
        clock.advance(120ms);
        EXPECT_DOUBLE_EQ(view.highlightShown(CompactVoiceControl::end), 0.0);
        EXPECT_TRUE(settled());
    }
}

// The setting changes while the control shows: a turning spinner stops at
// once and turns again when motion is allowed; a hidden control draws no
// frames.
TEST(CompactControlMotion, FollowsTheSettingWhileShownAndRestsWhileHidden)
{
    using namespace std::chrono_literals;
    zelm::VirtualScheduler clock;
    CompactMotionSwitch motionSwitch;
    const auto motion = compactMotion(motionSwitch);
    DesktopVoiceCompactPanel panel(connectingCall(), [] {}, [](const QUuid &, CompactVoiceAction) {}, *motion,
                                   [] { return QImage(); }, clock);
    panel.show(connectingCall(), false);
    QCoreApplication::processEvents();
    ASSERT_TRUE(panel.controls().isAnimating());

    // The change has to reach the view within this call, since the lines below check it without
    // advancing the clock.
    motionSwitch.tell(true);
    EXPECT_TRUE(panel.controls().reduceMotion());
    EXPECT_FALSE(panel.controls().isAnimating());
    const QImage still = compactBadge(panel);
    // Longer than the 250 ms after which a turning spinner visibly differs in the test above, so
    // equal pictures mean that it stands still.
    clock.advance(300ms);
    EXPECT_EQ(compactBadge(panel), still);

    motionSwitch.tell(false);
    EXPECT_TRUE(panel.controls().isAnimating());
    panel.hide();
    EXPECT_FALSE(panel.controls().isAnimating());
    // Hiding must leave nothing waiting on this clock. A frame timer left behind would go on
    // waking a control that nobody sees.
    EXPECT_EQ(clock.pendingCount(), 0u);
    panel.show(connectingCall(), false);
    EXPECT_TRUE(panel.controls().isAnimating());
}

} // namespace

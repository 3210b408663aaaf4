// The compact call control: its pointer state machine with synthetic
// events, its texts, its panel, and pictures in light and dark.
#include "WidgetShots.h"
#include "voice/DesktopVoiceCompactPanel.h"

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

using namespace zelm::voice;

namespace {

CompactVoiceSnapshot liveCall()
{
    return CompactVoiceSnapshot{QUuid::createUuid(), QStringLiteral("Listening"), false, true, false, false, false};
}

} // namespace

struct CompactRecorder {
    QStringList log;
    CompactVoiceModel::Feedback feedback() { return [this] { log << QStringLiteral("click"); }; }
    CompactVoiceModel::ActionHandler action()
    {
        return [this](const QUuid &, CompactVoiceAction a) {
            static const char *names[] = {"toggleMute", "returnToCall", "retry", "end"};
            log << QString::fromLatin1(names[int(a)]);
        };
    }
};

namespace {

QPointF centreOf(CompactVoiceControl control) { return QRectF(CompactVoiceContentView::buttonFrame(int(control))).center(); }

} // namespace

class CompactControl : public ::testing::Test {
protected:
    CompactRecorder recorder;
    DesktopVoiceCompactPanel panel{liveCall(), recorder.feedback(), recorder.action()};
    int drags = 0;

    void SetUp() override
    {
        panel.controls().performDrag = [this] { ++drags; };
        panel.show(liveCall(), false);
    }

    using K = CompactVoiceContentView::PointerKind;
    bool pointer(K kind, QPointF at) { return panel.controls().handlePointer(kind, at); }
};

TEST_F(CompactControl, PressAndReleaseOnEndIsOneClick)
{
    const QPointF at = centreOf(CompactVoiceControl::end);
    EXPECT_TRUE(pointer(K::down, at));
    EXPECT_EQ(panel.model().pressed(), CompactVoiceControl::end);
    EXPECT_TRUE(pointer(K::up, at));
    EXPECT_EQ(recorder.log, (QStringList{"click", "end"}));
    EXPECT_EQ(panel.model().pressed(), std::nullopt);
}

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
    const QPointF margin(3, 3);
    const Row rows[] = {
        {"move 3.9 points: still a click", end, end + QPointF(3.9, 0), end + QPointF(3.9, 0), {"click", "end"}, 0},
        {"move 4 points: a window drag", end, end + QPointF(4, 0), end + QPointF(4, 0), {}, 1},
        {"leave the control within 4 points", end + QPointF(19, 0), end + QPointF(22.5, 0), end + QPointF(22.5, 0),
         {}, 0},
        {"press on the margin and drag", margin, margin + QPointF(10, 0), margin + QPointF(10, 0), {}, 1},
        {"press and release on the margin", margin, margin, margin, {}, 0},
    };
    for (const Row &row : rows) {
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
    pointer(K::down, mic);
    pointer(K::dragged, mic + QPointF(0, 5));
    EXPECT_EQ(drags, 1);
    EXPECT_EQ(panel.controls().button(CompactVoiceControl::microphone)->toolTip(),
              QStringLiteral("Microphone unavailable while listening"));
}

TEST_F(CompactControl, CallChangeOrHideWhileHeldSendsNothing)
{
    const QPointF end = centreOf(CompactVoiceControl::end);
    pointer(K::down, end);
    panel.show(liveCall(), false); // another call
    pointer(K::dragged, end);
    EXPECT_FALSE(panel.controls().hasPendingPointer());
    pointer(K::up, end);
    EXPECT_TRUE(recorder.log.isEmpty());

    pointer(K::down, end);
    panel.hide();
    pointer(K::up, end);
    EXPECT_TRUE(recorder.log.isEmpty());
}

TEST_F(CompactControl, RealMouseEventsReachTheStateMachine)
{
    QWidget &view = panel.controls();
    const QPointF at = centreOf(CompactVoiceControl::nimbet);
    QMouseEvent press(QEvent::MouseButtonPress, at, view.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&view, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, view.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&view, &release);
    EXPECT_EQ(recorder.log, (QStringList{"click", "returnToCall"}));
}

TEST_F(CompactControl, TextsFollowTheSnapshot)
{
    CompactVoiceSnapshot muted = liveCall();
    muted.muted = true;
    panel.show(muted, false);
    auto *mic = panel.controls().button(CompactVoiceControl::microphone);
    EXPECT_EQ(mic->accessibleName(), QStringLiteral("Unmute microphone"));
    EXPECT_EQ(mic->accessibleDescription(), QStringLiteral("Muted"));
    CompactVoiceSnapshot failed = liveCall();
    failed.failed = failed.canRetry = true;
    panel.show(failed, false);
    EXPECT_EQ(panel.controls().button(CompactVoiceControl::nimbet)->accessibleName(), QStringLiteral("Retry call"));
    CompactVoiceSnapshot ending = liveCall();
    ending.ending = true;
    panel.show(ending, false);
    for (CompactVoiceControl c : allCompactVoiceControls)
        EXPECT_FALSE(panel.controls().button(c)->isEnabled());
    EXPECT_EQ(panel.controls().button(CompactVoiceControl::microphone)->toolTip(),
              QStringLiteral("Microphone unavailable while ending call"));
}

TEST_F(CompactControl, LevelsAreClampedAndIgnoredWhileHidden)
{
    for (auto [in, out] : {std::pair{-0.5, 0.0}, {0.3, 0.3}, {7.0, 1.0}}) {
        panel.updateLevel(in);
        EXPECT_DOUBLE_EQ(panel.model().level(), out);
    }
    panel.hide();
    panel.updateLevel(0.5);
    EXPECT_DOUBLE_EQ(panel.model().level(), 1.0);
}

TEST_F(CompactControl, KeyboardActivatesTheFocusedButton)
{
    auto *end = panel.controls().button(CompactVoiceControl::end);
    end->click();
    EXPECT_EQ(recorder.log, (QStringList{"click", "end"}));
}

TEST(CompactControlShots, LightAndDark)
{
    struct Shot {
        const char *name;
        CompactVoiceSnapshot snapshot;
        bool dark;
        double level;
        std::optional<CompactVoiceControl> hovered;
        bool keyboard = false;
    };
    CompactVoiceSnapshot connecting = liveCall();
    connecting.live = false;
    CompactVoiceSnapshot muted = liveCall();
    muted.muted = true;
    CompactVoiceSnapshot failed = liveCall();
    failed.failed = failed.canRetry = true;
    failed.live = false;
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
    };
    for (const Shot &shot : shots) {
        DesktopVoiceCompactPanel panel(shot.snapshot, [] {}, [](const QUuid &, CompactVoiceAction) {});
        panel.show(shot.snapshot, shot.dark);
        // Offscreen the window is activated as it shows; let that settle first.
        QCoreApplication::processEvents();
        panel.updateLevel(shot.level);
        panel.model().setHovered(shot.hovered);
        // The window is active offscreen; the ring shows only for keyboard use.
        panel.model().setFocused(CompactVoiceControl::end);
        panel.model().setKeyboardFocusActive(shot.keyboard);
        const QImage image =
            zelm::test::saveWidgetShot(panel.window(), QString::fromLatin1(shot.name), QStringLiteral(ZELM_VOICE_SHOTS_DIR));
        EXPECT_EQ(image.deviceIndependentSize().toSize(), QSize(152, 64)) << shot.name;
    }
}

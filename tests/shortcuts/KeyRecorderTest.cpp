/*
 * Drives the shortcut recorder widget with key and mouse events and checks both the widget and the
 * capture state it shares with other recorders. A click or Space starts a recording and makes that
 * recorder the owner of the capture. A key press then either completes the recording, is refused
 * with a message, or cancels it, and the key that ended it stays held until its release. Events
 * are sent to the window, not to a widget, so focus decides who receives a key. The window
 * therefore has to be active before a test begins.
 */
#include "platform/shortcuts/KeyChord.h"
#include "shortcuts/KeyRecorderView.h"
#include "shortcuts/ShortcutCaptureState.h"

#include "support/WidgetShots.h"

#include <QAccessible>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

namespace zelm::shortcuts::test {

namespace {

namespace F = platform::ModifierFlag;

} // namespace

// A window with two recorders and a text field, active and focused.
class RecorderFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto *layout = new QVBoxLayout(&window);
        // Both recorders share one capture state, which is what lets one take over from the other.
        first = new KeyRecorderView(capture, &window);
        second = new KeyRecorderView(capture, &window);
        field = new QLineEdit(&window);
        layout->addWidget(first);
        layout->addWidget(second);
        layout->addWidget(field);
        // The name is built into the announcements and the accessible name, which are compared in
        // full below.
        first->setShortcutName(QStringLiteral("Search Zelm"));
        // Refuses Ctrl+Alt+B and nothing else. Counting the calls shows whether a combination got
        // as far as the validator or was turned down earlier.
        first->setValidator([this](const QKeyEvent &event) -> std::optional<QString> {
            ++validations;
            if (event.key() == Qt::Key_B && event.modifiers() == (Qt::ControlModifier | Qt::AltModifier))
                return QStringLiteral("Already used by Home");
            return std::nullopt;
        });
        window.show();
        window.activateWindow();
        // Without an active window no widget has focus and a recording would be cancelled, so a
        // failure here stops the test before its body.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // With autoRepeat set, the event looks like one sent by a key that is being held down, not
    // like a new press.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false)
    {
        QTest::sendKeyEvent(QTest::Press, window.windowHandle(), key, QString(), modifiers, autoRepeat);
    }
    void release(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::sendKeyEvent(QTest::Release, window.windowHandle(), key, QString(), modifiers);
    }
    void click(QWidget *widget)
    {
        // The click is delivered to the window, so the widget's centre is first converted to
        // window coordinates.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, widget->mapTo(&window, widget->rect().center()));
    }

    // Declared before the window, so it is destroyed after it. The recorders are children of the
    // window and refer to the capture until they are gone.
    ShortcutCaptureState capture;
    QWidget window;
    KeyRecorderView *first = nullptr;
    KeyRecorderView *second = nullptr;
    QLineEdit *field = nullptr;
    int validations = 0;
};

TEST_F(RecorderFixture, ClickRecordsAnAcceptedCombinationAndSwallowsItsRepeats)
{
    QSignalSpy changed(first, &KeyRecorderView::shortcutChanged);
    QSignalSpy began(first, &KeyRecorderView::recordingBegan);
    click(first);
    ASSERT_TRUE(first->isRecording());
    EXPECT_EQ(began.count(), 1);
    EXPECT_TRUE(capture.isActive());
    EXPECT_TRUE(capture.shouldSuppressHotkeys(17, false)); // global shortcuts stand back

    // Ctrl+Shift+N (Command+Shift+N): accepted, masked, assigned.
    press(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(first->isRecording());
    // Fatal, because the next lines read the arguments of the first signal.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<std::uint16_t>(), 45);
    EXPECT_EQ(changed[0][1].value<std::uint32_t>(), F::command | F::shift);
    EXPECT_EQ(first->keyCode(), 45);
    EXPECT_TRUE(first->isAssigned());
    EXPECT_FALSE(capture.isActive());

    // Held: repeats and the release are swallowed, then the state is idle.
    EXPECT_TRUE(capture.heldCaptureKeys().contains(45));
    // The monitor outlasts the recording, since the release of N has not arrived yet.
    EXPECT_TRUE(capture.isMonitorInstalled());
    // The recording is over, but N is still down. Without this suppression, the combination just
    // recorded could trigger its own shortcut while the key is held.
    EXPECT_TRUE(capture.shouldSuppressHotkeys(45, true));
    QLineEdit probe;
    press(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier, true);
    release(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(capture.heldCaptureKeys().isEmpty());
    EXPECT_FALSE(capture.isMonitorInstalled());
    // The repeat of the held key did not record the combination a second time.
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(RecorderFixture, RefusalsKeepRecordingAndShowTheirReasonOnce)
{
    QSignalSpy messages(first, &KeyRecorderView::validationChanged);
    QSignalSpy announced(first, &KeyRecorderView::announcement);
    QSignalSpy changed(first, &KeyRecorderView::shortcutChanged);
    click(first);

    press(Qt::Key_A); // no modifier
    EXPECT_TRUE(first->isRecording());
    EXPECT_EQ(first->validationMessage(), QStringLiteral("Include Ctrl, Alt or Super"));
    press(Qt::Key_A, Qt::ShiftModifier); // Shift alone is not enough; same message, not repeated
    // The second refusal has the same text, so the signal is not sent again.
    EXPECT_EQ(messages.count(), 1);
    // The rule about modifiers is checked first, and a combination that fails it does not reach
    // the validator.
    EXPECT_EQ(validations, 0);
    release(Qt::Key_A);

    press(Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(validations, 1);
    EXPECT_TRUE(first->isRecording());
    EXPECT_EQ(first->validationMessage(), QStringLiteral("Already used by Home"));
    // One announcement for the missing modifier and one for the refused Ctrl+Alt+B.
    ASSERT_EQ(announced.count(), 2);
    EXPECT_EQ(announced.last()[0].toString(),
              QStringLiteral("Search Zelm shortcut. Already used by Home. Try another shortcut or press Escape."));
    release(Qt::Key_B);

    // Escape: unchanged shortcut, message withdrawn, Escape's repeat swallowed.
    press(Qt::Key_Escape);
    EXPECT_FALSE(first->isRecording());
    EXPECT_FALSE(first->validationMessage());
    // The signal carries an optional text, and an empty one tells listeners to remove the message.
    EXPECT_FALSE(messages.last()[0].value<std::optional<QString>>());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(first->keyCode(), 17);
    // Escape ended the recording, so it is held like an accepted key until its release.
    EXPECT_TRUE(capture.heldCaptureKeys().contains(53));
    release(Qt::Key_Escape);
    EXPECT_FALSE(capture.isMonitorInstalled());
}

TEST_F(RecorderFixture, TabMovesOnAndSecondRecorderTakesOver)
{
    click(first);
    press(Qt::Key_Tab);
    EXPECT_FALSE(first->isRecording());
    // Tab is not recorded as a shortcut; it ends the recording and moves focus as it would in any
    // form.
    EXPECT_EQ(QApplication::focusWidget(), second);
    EXPECT_TRUE(capture.heldCaptureKeys().contains(48)); // its release is still to come
    release(Qt::Key_Tab);
    EXPECT_TRUE(capture.heldCaptureKeys().isEmpty());

    click(first);
    ASSERT_TRUE(first->isRecording());
    click(second);
    EXPECT_FALSE(first->isRecording());
    EXPECT_TRUE(second->isRecording());
    // There is one owner at a time: starting the second recorder cancels the first and hands the
    // capture over.
    EXPECT_EQ(capture.owner(), second);

    // Focus elsewhere: the next check cancels and the capture is inactive.
    field->setFocus();
    EXPECT_FALSE(second->isRecording());
    EXPECT_FALSE(capture.isActive());

    // A click on the field's own window outside the recorder cancels it too.
    click(first);
    ASSERT_TRUE(first->isRecording());
    click(field);
    EXPECT_FALSE(first->isRecording());

    // A click on the recorder while recording cancels; Space begins again.
    click(first);
    click(first);
    EXPECT_FALSE(first->isRecording());
    first->setFocus();
    press(Qt::Key_Space);
    EXPECT_TRUE(first->isRecording());
    // Space began this recording and was not released, yet it is not waited for: cancelling from
    // code removes the monitor at once.
    first->cancelRecording();
    EXPECT_FALSE(capture.isMonitorInstalled());
}

TEST_F(RecorderFixture, AssistiveTechnologyReadsRoleValueAndHelp)
{
    // Only the modifiers are set, so the key is still the initial T and the value reads
    // Alt+Shift+T.
    first->setModifierFlags(F::option | F::shift);
    // Fetched once and used to the end of the test. Each text() call reads the recorder's current
    // state, so the answers follow the changes made in between.
    QAccessibleInterface *field = QAccessible::queryAccessibleInterface(first);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->role(), QAccessible::Button);
    EXPECT_EQ(field->text(QAccessible::Name), QStringLiteral("Search Zelm shortcut"));
    EXPECT_EQ(field->text(QAccessible::Value), QStringLiteral("Alt+Shift+T"));
    EXPECT_EQ(field->text(QAccessible::Help),
              QStringLiteral("Press to record a shortcut. Include Ctrl, Alt or Super. Escape cancels."));
    click(first);
    press(Qt::Key_A);
    EXPECT_EQ(field->text(QAccessible::Value),
              QString::fromUtf8("Press keys\u2026 Include Ctrl, Alt or Super"));
    EXPECT_EQ(field->text(QAccessible::Help),
              QStringLiteral("Include Ctrl, Alt or Super. Try another shortcut or press Escape."));
    // Ends the recording and lets Escape go, so the next value describes the shortcut and not the
    // prompt.
    press(Qt::Key_Escape);
    release(Qt::Key_Escape);
    first->setAssigned(false);
    EXPECT_EQ(field->text(QAccessible::Value), QStringLiteral("Not assigned"));
    // A dimmed recorder cannot be pressed, so it stops presenting itself as a button.
    first->setDimmed(true);
    EXPECT_EQ(field->role(), QAccessible::StaticText);
    EXPECT_EQ(field->text(QAccessible::Help), QStringLiteral("Uses the Search Zelm shortcut."));
}

TEST_F(RecorderFixture, DimmedFieldIsReadOnly)
{
    first->setDimmed(true);
    click(first);
    EXPECT_FALSE(first->isRecording());
    // The focus policy keeps the user from reaching the field, so focus is asked for in code to
    // show that Return does not start a recording either.
    first->setFocus();
    press(Qt::Key_Return);
    EXPECT_FALSE(first->isRecording());
    EXPECT_EQ(first->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(first->accessibleDescription().contains(QStringLiteral("Uses the Search Zelm shortcut.")));

    // Dimming while recording cancels.
    click(second);
    ASSERT_TRUE(second->isRecording());
    second->setDimmed(true);
    EXPECT_FALSE(second->isRecording());
}

TEST_F(RecorderFixture, SizeFollowsTheKeycapsAndShots)
{
    // The size for the initial Alt+T. Longer combinations may widen the field but must not make it
    // taller.
    EXPECT_EQ(first->sizeHint(), QSize(132, 28));
    // Space with all five modifiers gives six keycaps, more than the initial width can hold.
    first->setKeyCode(49);
    first->setModifierFlags(F::function | F::control | F::option | F::shift | F::command);
    EXPECT_GT(first->sizeHint().width(), 132);
    EXPECT_EQ(first->sizeHint().height(), 28);

    const QString dir = QStringLiteral(ZELM_SHORTCUTS_SHOTS_DIR);
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QString suffix = scheme == ColorScheme::light ? QStringLiteral("-light") : QStringLiteral("-dark");
        QWidget frame;
        frame.setAutoFillBackground(true);
        QPalette palette;
        palette.setColor(QPalette::Window, scheme == ColorScheme::light ? QColor(0xffffff) : QColor(0x1c1c1e));
        frame.setPalette(palette);
        auto *layout = new QVBoxLayout(&frame);
        // Adding them to the layout makes these locals children of frame. They are declared after
        // it and so destroyed first, which removes them from frame before it deletes its remaining
        // children.
        KeyRecorderView assigned(capture), unassigned(capture), dimmed(capture), recording(capture);
        for (KeyRecorderView *view : {&assigned, &unassigned, &dimmed, &recording}) {
            view->setColorScheme(scheme);
            // All four show the same combination, so they differ in the picture only by their
            // state.
            view->setKeyCode(17);
            view->setModifierFlags(F::option | F::shift);
            layout->addWidget(view, 0, Qt::AlignRight);
        }
        unassigned.setAssigned(false);
        dimmed.setDimmed(true);
        frame.show();
        frame.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
        // Recording needs focus: a recorder that loses it cancels, and the picture would then show
        // the wrong state.
        recording.setFocus();
        recording.beginRecording();
        ASSERT_TRUE(recording.isRecording());
        const QImage shot = zelm::test::saveWidgetShot(frame, QStringLiteral("key-recorder") + suffix, dir);
        EXPECT_FALSE(shot.isNull());
        // Gives the capture back before the recorder is destroyed, so the next colour scheme
        // starts with no owner.
        recording.cancelRecording();
    }
}

} // namespace zelm::shortcuts::test

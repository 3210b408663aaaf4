#include "XTestKeyboard.h"
#include "XvfbDisplay.h"

#include "platform/shortcuts/KeyCodes.h"
#include "platform/shortcuts/X11KeyGrabber.h"
#include "support/Wait.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zelm::platform::test {

namespace {

namespace F = ModifierFlag;

const KeyChord optionT{KeyCode::t, F::option};
const KeyChord optionShiftT{KeyCode::t, F::option | F::shift};
const KeyChord commandOptionK{40, F::command | F::option};

} // namespace

class X11KeyGrabberTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        display = xvfb.start().toUtf8();
        ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start; run scripts/setup";
        keyboard = std::make_unique<zelm::test::XTestKeyboard>(display);
        ASSERT_TRUE(keyboard->isOpen());
    }

    zelm::test::XvfbDisplay xvfb;
    QByteArray display;
    std::unique_ptr<zelm::test::XTestKeyboard> keyboard;
};

TEST_F(X11KeyGrabberTest, GrabbedCombinationsArriveWithLocksOnAndNotOnceReleased)
{
    X11KeyGrabber grabber(display);
    ASSERT_TRUE(grabber.isAvailable());
    QSignalSpy pressed(&grabber, &KeyGrabber::pressed);
    EXPECT_EQ(grabber.grab(optionT), GrabResult::grabbed);
    EXPECT_EQ(grabber.grab(optionShiftT), GrabResult::grabbed);

    ASSERT_TRUE(keyboard->chord({"Alt_L", "t"}));
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return pressed.count() == 1; }));
    EXPECT_EQ(pressed[0][0].value<KeyChord>(), optionT);
    EXPECT_FALSE(pressed[0][1].toBool());

    ASSERT_TRUE(keyboard->chord({"Alt_L", "Shift_L", "t"}));
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return pressed.count() == 2; }));
    EXPECT_EQ(pressed[1][0].value<KeyChord>(), optionShiftT);

    // Caps Lock and Num Lock on: the lock variants still match.
    keyboard->chord({"Caps_Lock"});
    keyboard->chord({"Num_Lock"});
    ASSERT_TRUE(keyboard->chord({"Alt_L", "t"}));
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return pressed.count() == 3; }));
    EXPECT_EQ(pressed[2][0].value<KeyChord>(), optionT);
    keyboard->chord({"Caps_Lock"});
    keyboard->chord({"Num_Lock"});

    // Released: nothing arrives, and another program may take it.
    grabber.ungrab(optionT);
    ASSERT_TRUE(keyboard->chord({"Alt_L", "t"}));
    ASSERT_TRUE(keyboard->chord({"Alt_L", "Shift_L", "t"})); // still grabbed: a marker
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return pressed.count() == 4; }));
    EXPECT_EQ(pressed[3][0].value<KeyChord>(), optionShiftT);
    X11KeyGrabber other(display);
    EXPECT_EQ(other.grab(optionT), GrabResult::grabbed);
}

TEST_F(X11KeyGrabberTest, CombinationHeldWhileGrabbedOnlyRepeatsUntilReleased)
{
    // The person has just recorded the combination and still holds it when
    // it is grabbed: the key's auto-repeat must not read as a new press.
    X11KeyGrabber grabber(display);
    QSignalSpy pressed(&grabber, &KeyGrabber::pressed);
    ASSERT_TRUE(keyboard->press("Alt_L"));
    ASSERT_TRUE(keyboard->press("t"));
    ASSERT_EQ(grabber.grab(optionT), GrabResult::grabbed);
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return pressed.count() >= 3; })) << "the key repeats while held";
    for (const QList<QVariant> &press : pressed)
        EXPECT_TRUE(press[1].toBool()) << "a repeat of the held key, not a press";

    // Let go and press again: a real press.
    ASSERT_TRUE(keyboard->release("t"));
    ASSERT_TRUE(keyboard->release("Alt_L"));
    pressed.clear();
    ASSERT_TRUE(keyboard->chord({"Alt_L", "t"}));
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return pressed.count() == 1; }));
    EXPECT_FALSE(pressed[0][1].toBool());

    // Held at the grab but let go before it repeated: the next press is new.
    grabber.ungrabAll();
    pressed.clear();
    ASSERT_TRUE(keyboard->press("Alt_L"));
    ASSERT_TRUE(keyboard->press("t"));
    ASSERT_EQ(grabber.grab(optionT), GrabResult::grabbed);
    ASSERT_TRUE(keyboard->release("t"));
    ASSERT_TRUE(keyboard->release("Alt_L"));
    ASSERT_TRUE(keyboard->chord({"Alt_L", "t"}));
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return pressed.count() >= 1; }));
    EXPECT_FALSE(pressed[0][1].toBool());
}

TEST_F(X11KeyGrabberTest, CombinationHeldByAnotherClientIsTaken)
{
    X11KeyGrabber other(display); // another program, on its own connection
    ASSERT_EQ(other.grab(commandOptionK), GrabResult::grabbed);

    X11KeyGrabber grabber(display);
    EXPECT_EQ(grabber.grab(commandOptionK), GrabResult::taken);
    EXPECT_TRUE(grabber.isTakenByOtherProgram(commandOptionK));
    EXPECT_FALSE(grabber.isTakenByOtherProgram(optionT)) << "free, and asking leaves it free";
    EXPECT_EQ(other.grab(optionT), GrabResult::grabbed);

    // Our own grab is not "taken" when we ask about it.
    EXPECT_EQ(grabber.grab(optionShiftT), GrabResult::grabbed);
    EXPECT_FALSE(grabber.isTakenByOtherProgram(optionShiftT));

    // The other program lets go: the combination is ours to take.
    other.ungrabAll();
    EXPECT_EQ(grabber.grab(commandOptionK), GrabResult::grabbed);
}

TEST_F(X11KeyGrabberTest, UnknownKeysAreUnsupportedAndNoDisplayIsUnavailable)
{
    X11KeyGrabber grabber(display);
    EXPECT_EQ(grabber.grab(KeyChord{10, F::option}), GrabResult::unsupported) << "no key for code 10";

    X11KeyGrabber missing(":4321");
    EXPECT_FALSE(missing.isAvailable());
    EXPECT_EQ(missing.grab(optionT), GrabResult::unavailable);
}

} // namespace zelm::platform::test

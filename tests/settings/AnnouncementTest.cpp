// What the Shortcuts page says to a screen reader, heard where Orca hears
// it: on the accessibility bus of a desktop whose screen reader is on (see
// with-screen-reader.sh), through Qt's own AT-SPI bridge.
#include "ScreenReaderListener.h"
#include "SettingsRig.h"
#include "Wait.h"
#include "settings/SettingsControls.h"
#include "settings/ShortcutRow.h"
#include "shortcuts/KeyRecorderView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

namespace zelm::settings {
namespace {

using namespace std::chrono_literals;
using shortcuts::HotkeyAction;

// A refused "Same as Search Zelm" change is spoken: the page the app's own
// factory makes shows the refusal to the screen reader, the same refusal
// twice is spoken twice, and clearing the message leaves nothing stale. A
// combination a row refuses while recording is spoken as well.
TEST(ShortcutsPageAnnouncement, ARefusalReachesTheScreenReader)
{
    zelm::test::ScreenReaderListener listener;
    ASSERT_TRUE(listener.error().isEmpty()) << listener.error().toStdString();
    ASSERT_TRUE(listener.waitUntilHeard()) << "nothing reached the bus: run under with-screen-reader.sh";

    test::SettingsRig rig;
    rig.hotkeys->setShortcutAssigned(HotkeyAction::newChat, true);
    rig.hotkeys->setKeyCode(HotkeyAction::startRecording, rig.hotkeys->keyCode(HotkeyAction::newChat));
    rig.hotkeys->setModifierFlags(HotkeyAction::startRecording, rig.hotkeys->modifierFlags(HotkeyAction::newChat));
    std::unique_ptr<QWidget> made(ShortcutsSettingsPage::factory(*rig.hotkeys, *rig.manager, rig.capture)(nullptr));
    auto *page = qobject_cast<ShortcutsSettingsPage *>(made.get());
    ASSERT_TRUE(page);
    page->show();
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return page->isVisible(); }));

    const QString spoken =
        QStringLiteral("Start Recording shortcut. Already used by New Chat. Same as Search Zelm remains on.");
    page->mirrorSwitch()->click();
    ASSERT_TRUE(page->mirrorMessage()) << "refused";
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return listener.spoken().size() == 1; }, 10s));
    EXPECT_EQ(listener.spoken(), QStringList{spoken});
    EXPECT_EQ(page->spokenAnnouncement(), spoken);

    page->mirrorSwitch()->click();
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return listener.spoken().size() == 2; }, 10s))
        << "the same refusal again is spoken again";
    EXPECT_EQ(listener.spoken().last(), spoken);

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(page, &escape);
    EXPECT_FALSE(page->mirrorMessage());
    EXPECT_TRUE(page->spokenAnnouncement().isEmpty()) << "nothing stale for a screen reader to find";
    zelm::test::drainQueued();
    EXPECT_EQ(listener.spoken().size(), 2);

    // A combination a row's recorder refuses is spoken too.
    shortcuts::KeyRecorderView *recorder = page->row(HotkeyAction::newTask)->recorder();
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page));
    QTest::mouseClick(recorder, Qt::LeftButton);
    ASSERT_TRUE(recorder->isRecording());
    QTest::sendKeyEvent(QTest::Press, page->windowHandle(), Qt::Key_A, QString(), Qt::NoModifier);
    ASSERT_TRUE(recorder->validationMessage());
    EXPECT_EQ(*recorder->validationMessage(), QStringLiteral("Include Ctrl, Alt or Super"));
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return listener.spoken().size() == 3; }, 10s));
    EXPECT_EQ(listener.spoken().last(),
              QStringLiteral("New Task shortcut. Include Ctrl, Alt or Super. Try another shortcut or press Escape."));
    QTest::sendKeyEvent(QTest::Release, page->windowHandle(), Qt::Key_A, QString(), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Press, page->windowHandle(), Qt::Key_Escape, QString(), Qt::NoModifier);
}

// The microphone gain's slider on the Permissions page as a screen reader
// reads it: the factor (2.5, in steps of 0.1, from 1.0 to 4.0), not the
// tenths the slider counts, with "2.5 times" as its description; a value a
// screen reader sets moves the gain.
TEST(MicrophoneGainAccessibility, TheSliderSaysTheFactor)
{
    zelm::test::ScreenReaderListener listener;
    ASSERT_TRUE(listener.error().isEmpty()) << listener.error().toStdString();
    ASSERT_TRUE(listener.waitUntilHeard()) << "nothing reached the bus: run under with-screen-reader.sh";

    test::SettingsRig rig;
    rig.defaults->set(QStringLiteral("recordingInputGainMode"), QStringLiteral("custom"));
    rig.defaults->set(QStringLiteral("recordingInputGain"), 2.5);
    std::unique_ptr<QWidget> page(rig.pages().at(SettingsPageId::permissions)(nullptr));
    page->resize(700, 900);
    page->show();
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return page->isVisible(); }));

    std::optional<zelm::test::ScreenReaderListener::Node> slider;
    for (const auto &node : listener.tree())
        if (node.name == QLatin1String("Custom microphone gain") && node.role == QLatin1String("slider"))
            slider = node;
    ASSERT_TRUE(slider) << "no slider on the bus";
    EXPECT_EQ(slider->description, QStringLiteral("2.5 times"));
    const QString value = QStringLiteral("org.a11y.atspi.Value");
    const auto number = [&](const char *property) {
        return listener.property(slider->service, slider->path, value, QString::fromLatin1(property))
            .value_or(QVariant(-1.0))
            .toDouble();
    };
    EXPECT_DOUBLE_EQ(number("CurrentValue"), 2.5);
    EXPECT_DOUBLE_EQ(number("MinimumValue"), 1.0);
    EXPECT_DOUBLE_EQ(number("MaximumValue"), 4.0);
    EXPECT_NEAR(number("MinimumIncrement"), 0.1, 1e-9);

    // A screen reader's own setting moves the gain.
    const QDBusMessage set = listener.call(slider->service, slider->path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                           QStringLiteral("Set"),
                                           {value, QStringLiteral("CurrentValue"), QVariant::fromValue(QDBusVariant(3.0))});
    EXPECT_NE(set.type(), QDBusMessage::ErrorMessage) << set.errorMessage().toStdString();
    ASSERT_TRUE(zelm::test::pumpUntil(
        [&] { return rig.defaults->doubleValue(QStringLiteral("recordingInputGain")) == std::optional<double>(3.0); }));
    EXPECT_DOUBLE_EQ(number("CurrentValue"), 3.0);
}

} // namespace
} // namespace zelm::settings

// The Shortcuts page over the real shortcut manager and permission model:
// what it shows with nothing stored, the "Same as Search Zelm" rule, the
// rows' recording and clearing, and the Accessibility status.
#include "SettingsRig.h"
#include "Wait.h"
#include "settings/SettingsControls.h"
#include "shortcuts/HotkeyAssignmentStorage.h"
#include "shortcuts/KeyRecorderView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

namespace zelm::settings {
namespace {

using permissions::PermissionCapability;
using platform::PermissionStatus;
using shortcuts::HotkeyAction;

// Modifier bits as the shortcut manager stores them. They are combined with a bitwise or: option |
// shift is 0xA0000, which is what a press with Alt and Shift is stored as.
constexpr std::uint32_t option = 0x80000;
constexpr std::uint32_t shift = 0x20000;

// Tests keep their page as a local variable, so it is destroyed before the rig whose manager and
// shortcuts it refers to.
class ShortcutsPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Setting the probe only changes the fake desktop's answer. The check that follows carries
        // it into the permission model, so every test starts with access denied.
        rig.desktop.probes[PermissionCapability::accessibility] = PermissionStatus::denied;
        rig.manager->checkAllPermissions();
    }

    // Call this after storing any combinations the test needs, since the page reads them when it
    // is made. Being the active window lets its widgets take keyboard focus without a window
    // manager.
    std::unique_ptr<ShortcutsSettingsPage> make()
    {
        auto page = std::make_unique<ShortcutsSettingsPage>(*rig.hotkeys, *rig.manager, rig.capture);
        page->show();
        QApplication::setActiveWindow(page.get());
        return page;
    }

    // Lists chips first and buttons after them, so a denied state reads "Required", "Grant".
    // findChildren does not look at visibility, so a hidden leftover would be listed too;
    // comparing whole lists therefore also proves that the previous state's widgets have left.
    QStringList statusTexts(ShortcutsSettingsPage &page)
    {
        QStringList texts;
        for (SettingsStatusChip *chip : page.accessibilityStatus()->findChildren<SettingsStatusChip *>())
            texts << chip->text();
        for (QPushButton *button : page.accessibilityStatus()->findChildren<QPushButton *>())
            texts << button->text();
        return texts;
    }

    test::SettingsRig rig;
};

TEST_F(ShortcutsPage, WithNothingStored)
{
    auto page = make();
    EXPECT_TRUE(page->enableSwitch()->isChecked());
    EXPECT_EQ(statusTexts(*page), (QStringList{QStringLiteral("Required"), QStringLiteral("Grant")}));
    ShortcutRow *search = page->row(HotkeyAction::summon);
    // Code 17 with option is Alt+T: RecordingARow presses that and is told Search Zelm already has
    // it.
    EXPECT_EQ(search->recorder()->keyCode(), 17);
    EXPECT_EQ(search->recorder()->modifierFlags(), option);
    EXPECT_TRUE(search->recorder()->isAssigned());
    EXPECT_EQ(page->row(HotkeyAction::openMainWindow)->recorder()->modifierFlags(), option | shift);
    for (HotkeyAction unassigned : {HotkeyAction::newChat, HotkeyAction::newTask}) {
        EXPECT_FALSE(page->row(unassigned)->recorder()->isAssigned());
        // isVisibleTo asks whether the button would show if the page did, so the answer does not
        // hang on the window being on screen.
        EXPECT_FALSE(page->row(unassigned)->clearButton()->isVisibleTo(page.get()));
    }
    // Start Recording borrows Search Zelm's combination, dimmed, with its
    // clear button always shown.
    EXPECT_TRUE(page->mirrorSwitch()->isChecked());
    ShortcutRow *recording = page->row(HotkeyAction::startRecording);
    EXPECT_TRUE(recording->recorder()->isDimmed());
    EXPECT_EQ(recording->recorder()->keyCode(), 17);
    EXPECT_TRUE(recording->isClearButtonShown());
    // Home has a combination as well, but its own and not a borrowed one, so its clear button is
    // not standing there by default.
    EXPECT_FALSE(page->row(HotkeyAction::home)->isClearButtonShown());

    // The page is not rebuilt here: the new status has to reach the one already open.
    rig.desktop.probes[PermissionCapability::accessibility] = PermissionStatus::granted;
    rig.manager->checkAllPermissions();
    EXPECT_EQ(statusTexts(*page), QStringList{QStringLiteral("Granted")});
    page->enableSwitch()->click();
    EXPECT_FALSE(rig.hotkeys->isEnabled());
    // The switch outranks the permission: access is still granted, yet the status reads "Off".
    EXPECT_EQ(statusTexts(*page), QStringList{QStringLiteral("Off")});
}

// The desktop gives keys, but not the app's own: another program holds
// them, or the portal refused to bind them. The page says so instead of
// "Granted", and follows the desktop's next answer.
TEST_F(ShortcutsPage, KeysTheDesktopDidNotBindAreNotShownAsGranted)
{
    // Access is granted first, so anything other than "Granted" below can only come from the
    // grabber's answer.
    rig.desktop.probes[PermissionCapability::accessibility] = PermissionStatus::granted;
    rig.manager->checkAllPermissions();
    struct Case {
        platform::GrabResult answer;
        QString chip;
        QString says;
    };
    for (const Case &c : {Case{platform::GrabResult::taken, QStringLiteral("Keys in use"),
                               QStringLiteral("Another program uses")},
                          Case{platform::GrabResult::refused, QStringLiteral("Not bound"),
                               QStringLiteral("The desktop did not bind")}}) {
        rig.grabber.answer = c.answer;
        // Both rounds use the same manager. Where start() returns false, the signal makes it look
        // at the grabber's new answer instead, so the page below is built on this round's result
        // either way.
        if (!rig.hotkeys->start())
            Q_EMIT rig.grabber.bindingsChanged();
        auto page = make();
        EXPECT_EQ(statusTexts(*page), QStringList{c.chip});
        auto *chip = page->accessibilityStatus()->findChild<SettingsStatusChip *>();
        // The chip is dereferenced next, so a missing one has to end the test here.
        ASSERT_NE(chip, nullptr);
        EXPECT_TRUE(chip->toolTip().startsWith(c.says)) << chip->toolTip().toStdString();
        EXPECT_TRUE(chip->toolTip().contains(QStringLiteral("Search Zelm")));

        rig.grabber.answer = platform::GrabResult::grabbed;
        // The manager hears of the new answer through this signal alone, and the open page has to
        // change with it.
        Q_EMIT rig.grabber.bindingsChanged();
        EXPECT_EQ(statusTexts(*page), QStringList{QStringLiteral("Granted")}) << "the page follows the grabs";
    }
}

// Deleting a button inside its own click handler would leave click() running on a destroyed
// object. The test records when the button dies relative to the click.
TEST_F(ShortcutsPage, GrantIsReplacedOnlyAfterItsClickReturned)
{
    auto page = make();
    // QPointer turns null when the button is destroyed, which makes the last check possible
    // without touching freed memory.
    QPointer<QPushButton> grant = page->accessibilityStatus()->findChild<QPushButton *>();
    ASSERT_TRUE(grant);
    // Access is there by the time the click checks again.
    rig.desktop.probes[PermissionCapability::accessibility] = PermissionStatus::granted;
    bool clicking = true;
    bool goneWhileClicking = false;
    // Copies the flag at the moment of destruction: true if the button dies inside click(), false
    // if it dies in the later drain.
    QObject::connect(grant, &QObject::destroyed, [&] { goneWhileClicking = clicking; });
    grant->click();
    clicking = false;
    EXPECT_FALSE(goneWhileClicking);
    // The old button still exists at this point but is no longer among the status widget's
    // children, otherwise "Grant" would be listed as well.
    EXPECT_EQ(statusTexts(*page), QStringList{QStringLiteral("Granted")});
    // Runs the queued work, the button's postponed deletion included.
    zelm::test::drainQueued(&rig.scheduler);
    EXPECT_FALSE(grant) << "gone once the click returned";
}

// Walks one page through the mirror switch's outcomes in turn. Each step builds on the stored
// state the one before left behind, so the order of the blocks matters.
TEST_F(ShortcutsPage, SameAsSearchZelm)
{
    // Start Recording's own combination is free: turning the mirror off
    // takes it. (The page reads the combinations once, when it is made.)
    rig.hotkeys->setKeyCode(HotkeyAction::startRecording, 38);
    rig.hotkeys->setModifierFlags(HotkeyAction::startRecording, option | shift);
    auto page = make();
    // The mirror is on when nothing is stored, so the first click turns it off.
    page->mirrorSwitch()->click();
    EXPECT_FALSE(rig.hotkeys->startRecordingPinnedToSummon());
    EXPECT_FALSE(page->mirrorMessage());
    ShortcutRow *recording = page->row(HotkeyAction::startRecording);
    EXPECT_FALSE(recording->recorder()->isDimmed());
    EXPECT_EQ(recording->recorder()->keyCode(), 38);

    // On again: always, and Start Recording is assigned again.
    rig.hotkeys->setShortcutAssigned(HotkeyAction::startRecording, false);
    // The assignment was removed just before, so finding it set again below proves that the click
    // restored it.
    page->mirrorSwitch()->click();
    EXPECT_TRUE(rig.hotkeys->startRecordingPinnedToSummon());
    EXPECT_TRUE(rig.hotkeys->isShortcutAssigned(HotkeyAction::startRecording));

    // Its own combination is New Chat's: refused, the switch stays on.
    rig.hotkeys->setShortcutAssigned(HotkeyAction::newChat, true);
    rig.hotkeys->setKeyCode(HotkeyAction::startRecording, rig.hotkeys->keyCode(HotkeyAction::newChat));
    rig.hotkeys->setModifierFlags(HotkeyAction::startRecording, rig.hotkeys->modifierFlags(HotkeyAction::newChat));
    QString announced;
    QObject::connect(page.get(), &ShortcutsSettingsPage::announcement, [&](const QString &text) { announced = text; });
    page->mirrorSwitch()->click();
    EXPECT_TRUE(rig.hotkeys->startRecordingPinnedToSummon());
    EXPECT_TRUE(page->mirrorSwitch()->isChecked());
    // The message is an optional and is dereferenced on the next line.
    ASSERT_TRUE(page->mirrorMessage());
    EXPECT_EQ(*page->mirrorMessage(), QStringLiteral("Already used by New Chat"));
    // The refusal is shown in place of the switch's own label, which has to return once the
    // message is dismissed.
    EXPECT_EQ(page->mirrorSwitch()->text(), QStringLiteral("Already used by New Chat"));
    EXPECT_EQ(announced,
              QStringLiteral("Start Recording shortcut. Already used by New Chat. Same as Search Zelm remains on."));
    // Escape on the page takes the message away.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Delivered straight to the page and handled before the call returns, so focus plays no part.
    QApplication::sendEvent(page.get(), &escape);
    EXPECT_FALSE(page->mirrorMessage());
    EXPECT_EQ(page->mirrorSwitch()->text(), QStringLiteral("Same as Search Zelm"));

    // Off while Start Recording has no combination of its own: no check.
    rig.hotkeys->setShortcutAssigned(HotkeyAction::startRecording, false);
    // The stored keys still equal New Chat's; only the assignment differs from the refused click
    // above, and this time the switch goes off.
    page->mirrorSwitch()->click();
    EXPECT_FALSE(rig.hotkeys->startRecordingPinnedToSummon());
    EXPECT_FALSE(recording->recorder()->isAssigned());
}

TEST_F(ShortcutsPage, ClearingTheBorrowedCombinationUnpinsAndUnassigns)
{
    auto page = make();
    // One click has two effects: the row stops borrowing, and it does not fall back to a
    // combination of its own.
    page->row(HotkeyAction::startRecording)->clearButton()->click();
    EXPECT_FALSE(rig.hotkeys->startRecordingPinnedToSummon());
    EXPECT_FALSE(rig.hotkeys->isShortcutAssigned(HotkeyAction::startRecording));
    EXPECT_FALSE(page->mirrorSwitch()->isChecked());

    // click() works on a button that is not shown as long as it is enabled, so no hovering has to
    // be simulated.
    page->row(HotkeyAction::home)->clearButton()->click();
    EXPECT_FALSE(rig.hotkeys->isShortcutAssigned(HotkeyAction::home));
    // The stored combination stays for later.
    EXPECT_EQ(rig.hotkeys->keyCode(HotkeyAction::home), 4);
    // Unassigned and empty are different things: the key code is still 4 while the row shows no
    // shortcut.
    EXPECT_FALSE(page->row(HotkeyAction::home)->recorder()->isAssigned());
}

// Feeds three presses into one recording. The two refused ones leave it running, so
// beginRecording() is called only once.
TEST_F(ShortcutsPage, RecordingARow)
{
    auto page = make();
    ShortcutRow *newChat = page->row(HotkeyAction::newChat);
    newChat->recorder()->beginRecording();
    ASSERT_TRUE(newChat->recorder()->isRecording());
    newChat->recorder()->captureKeyDown(QKeyEvent(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, QStringLiteral("k")));
    EXPECT_EQ(newChat->label()->text(), QStringLiteral("Include Ctrl, Alt or Super"));
    EXPECT_EQ(newChat->toolTip(), QStringLiteral("Include Ctrl, Alt or Super"));
    // Search Zelm's combination is taken.
    newChat->recorder()->captureKeyDown(QKeyEvent(QEvent::KeyPress, Qt::Key_T, Qt::AltModifier, QStringLiteral("t")));
    EXPECT_EQ(newChat->label()->text(), QStringLiteral("Already used by Search Zelm"));
    // A refused press must not leave anything assigned behind.
    EXPECT_FALSE(rig.hotkeys->isShortcutAssigned(HotkeyAction::newChat));
    // Alt+Shift+J is free, so it ends the recording, brings the row's name back in place of the
    // message and is stored with option | shift.
    newChat->recorder()->captureKeyDown(
        QKeyEvent(QEvent::KeyPress, Qt::Key_J, Qt::AltModifier | Qt::ShiftModifier, QStringLiteral("J")));
    EXPECT_FALSE(newChat->recorder()->isRecording());
    EXPECT_EQ(newChat->label()->text(), QStringLiteral("New Chat"));
    EXPECT_TRUE(rig.hotkeys->isShortcutAssigned(HotkeyAction::newChat));
    EXPECT_EQ(rig.hotkeys->keyCode(HotkeyAction::newChat), newChat->recorder()->keyCode());
    EXPECT_EQ(rig.hotkeys->modifierFlags(HotkeyAction::newChat), option | shift);

    // Recording on the borrowed row gives Start Recording its own.
    rig.hotkeys->setStartRecordingPinnedToSummon(true);
    rig.hotkeys->setShortcutAssigned(HotkeyAction::startRecording, true);
    EXPECT_TRUE(page->row(HotkeyAction::startRecording)->recorder()->isDimmed());
}

} // namespace
} // namespace zelm::settings

// What the Shortcuts page says to assistive technology, on a desktop where
// Qt's accessibility is on (see with-accessibility.sh): the events it
// sends, caught by an update handler.
#include "SettingsRig.h"
#include "Wait.h"
#include "settings/SettingsControls.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <vector>

namespace zelm::settings {
namespace {

using shortcuts::HotkeyAction;

// Each event's type, the object's accessible name and object name, read
// as the event went out.
struct SentEvent {
    QAccessible::Event type;
    QString name;
    QString objectName;
};
std::vector<SentEvent> sentEvents;

void recordEvent(QAccessibleEvent *event)
{
    QAccessibleInterface *target = event->accessibleInterface();
    QObject *object = event->object();
    sentEvents.push_back({event->type(), target ? target->text(QAccessible::Name) : QString(),
                          object ? object->objectName() : QString()});
}

// A refused "Same as Search Zelm" change is spoken: the page the app's own
// factory makes raises an alert with the refusal, the same refusal twice
// is spoken twice, and clearing the message leaves nothing stale.
TEST(ShortcutsPageAnnouncement, ARefusalIsSentToAssistiveTechnology)
{
    ASSERT_TRUE(zelm::test::pumpUntil([] { return QAccessible::isActive(); }))
        << "accessibility never came on: run under with-accessibility.sh";
    test::SettingsRig rig;
    rig.hotkeys->setShortcutAssigned(HotkeyAction::newChat, true);
    rig.hotkeys->setKeyCode(HotkeyAction::startRecording, rig.hotkeys->keyCode(HotkeyAction::newChat));
    rig.hotkeys->setModifierFlags(HotkeyAction::startRecording, rig.hotkeys->modifierFlags(HotkeyAction::newChat));
    std::unique_ptr<QWidget> made(ShortcutsSettingsPage::factory(*rig.hotkeys, *rig.manager, rig.capture)(nullptr));
    auto *page = qobject_cast<ShortcutsSettingsPage *>(made.get());
    ASSERT_TRUE(page);
    page->show();

    sentEvents.clear();
    QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(&recordEvent);
    const auto restore = qScopeGuard([previous] { QAccessible::installUpdateHandler(previous); });

    const QString spoken =
        QStringLiteral("Start Recording shortcut. Already used by New Chat. Same as Search Zelm remains on.");
    const auto count = [&](QAccessible::Event type) {
        int n = 0;
        for (const SentEvent &event : sentEvents)
            n += event.type == type && event.name == spoken
                 && event.objectName == QStringLiteral("settings.shortcuts.announcement");
        return n;
    };

    page->mirrorSwitch()->click();
    ASSERT_TRUE(page->mirrorMessage()) << "refused";
    EXPECT_EQ(count(QAccessible::Alert), 1);
    EXPECT_GE(count(QAccessible::NameChanged), 1) << "the live region took the text";
    EXPECT_EQ(page->spokenAnnouncement(), spoken);

    page->mirrorSwitch()->click();
    EXPECT_EQ(count(QAccessible::Alert), 2) << "the same refusal again is spoken again";

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(page, &escape);
    EXPECT_FALSE(page->mirrorMessage());
    EXPECT_TRUE(page->spokenAnnouncement().isEmpty()) << "nothing stale for a screen reader to find";
    EXPECT_EQ(count(QAccessible::Alert), 2);
}

} // namespace
} // namespace zelm::settings

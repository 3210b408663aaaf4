// What the app says of its global shortcuts on an X11 display where another
// program holds Search Zelm's combination: the permissions model (which the
// Permissions page reads), the setup's shortcuts step and the Shortcuts
// page, as the app's own services wire them, do not call that "Granted" and
// say what is wrong.
#include "ShortcutsStatusTexts.h"
#include "Wait.h"
#include "XvfbDisplay.h"

#include "app/permissions/PermissionServices.h"
#include "app/shortcuts/ShortcutServices.h"
#include "core/ServiceRoot.h"
#include "permissions/onboarding/PermissionsOnboardingContent.h"
#include "permissions/onboarding/PermissionsOnboardingView.h"
#include "permissions/PermissionsManager.h"
#include "platform/shortcuts/KeyChord.h"
#include "platform/shortcuts/X11KeyGrabber.h"
#include "settings/SettingsControls.h"
#include "settings/ShortcutsSettingsPage.h"
#include "shortcuts/GlobalHotkeyManager.h"
#include "shortcuts/ShortcutCaptureState.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace zelm::app {
namespace {

using platform::GrabResult;
using platform::PermissionStatus;

// The session's variables for one test, put back after it.
class SessionEnvironment {
public:
    explicit SessionEnvironment(const QString &display)
    {
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
            m_saved.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qputenv("DISPLAY", display.toUtf8());
        qunsetenv("WAYLAND_DISPLAY");
        qputenv("XDG_SESSION_TYPE", "x11");
    }
    ~SessionEnvironment()
    {
        for (const Saved &saved : m_saved) {
            if (saved.set)
                qputenv(saved.name, saved.value);
            else
                qunsetenv(saved.name);
        }
    }

private:
    struct Saved {
        const char *name;
        QByteArray value;
        bool set;
    };
    std::vector<Saved> m_saved;
};

using test::shortcutsStatusTexts;

TEST(ShortcutsReach, ACombinationAnotherProgramHoldsIsNotShownAsGranted)
{
    test::XvfbDisplay xvfb;
    const QString display = xvfb.start();
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start; run scripts/setup";
    const SessionEnvironment session(display);

    // Another program holds Alt+T, Search Zelm's default, before the app.
    auto other = std::make_unique<platform::X11KeyGrabber>(display.toUtf8());
    ASSERT_EQ(other->grab({17, platform::ModifierFlag::option}), GrabResult::grabbed);

    ServiceRoot root;
    ShortcutServices::shared().start();
    shortcuts::GlobalHotkeyManager &keys = ShortcutServices::shared().manager();
    ASSERT_TRUE(keys.canGrabDesktopWide());
    ASSERT_EQ(keys.grabResult(shortcuts::HotkeyAction::summon), GrabResult::taken);

    permissions::PermissionsManager &model = PermissionServices::shared().manager();
    model.start();
    ASSERT_TRUE(test::pumpUntil([&] { return model.accessibilityStatus() != PermissionStatus::unknown; }));
    EXPECT_EQ(model.accessibilityStatus(), PermissionStatus::denied) << "the setup would say it is enabled";

    // The setup's shortcuts step, in the sheet the app shows.
    QWidget rootView;
    rootView.resize(900, 700);
    rootView.show();
    PermissionServices::shared().installOnboardingSheet(&rootView);
    model.setShowPermissionsOnboarding(true);
    permissions::PermissionsOnboardingView *setup = nullptr;
    ASSERT_TRUE(test::pumpUntil([&] { return (setup = rootView.findChild<permissions::PermissionsOnboardingView *>()); }));
    EXPECT_EQ(setup->content()->statusDetail()->text(),
              QStringLiteral("Another program uses Alt+T, so Search Zelm works only inside Zelm. Choose other keys in "
                             "Settings, under Shortcuts."));

    std::unique_ptr<QWidget> widget(settings::ShortcutsSettingsPage::factory(
        keys, model, shortcuts::ShortcutCaptureState::shared())(nullptr));
    auto *page = qobject_cast<settings::ShortcutsSettingsPage *>(widget.get());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(shortcutsStatusTexts(*page), QStringList{QStringLiteral("Keys in use")});

    // The other program lets go; with the shortcuts switched off and on
    // the grabs are made again, and both say so.
    other.reset();
    keys.setEnabled(false);
    keys.setEnabled(true);
    ASSERT_TRUE(test::pumpUntil([&] { return model.accessibilityStatus() == PermissionStatus::granted; }));
    EXPECT_EQ(shortcutsStatusTexts(*page), QStringList{QStringLiteral("Granted")});
    // The last check ends before the app's services do.
    ASSERT_TRUE(test::pumpUntil([&] { return !model.isRecheckingAccessibility(); }));
    EXPECT_EQ(model.accessibilityStatus(), PermissionStatus::granted);
}

} // namespace
} // namespace zelm::app

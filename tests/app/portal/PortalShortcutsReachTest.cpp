// What the app says of its global shortcuts in a Wayland session, where the
// desktop portal's GlobalShortcuts gives them (a stand-in on the private
// session bus): while the portal has not answered, when it binds the keys,
// when it cannot bind a key, and when it gives no session. The permissions
// model (which the Permissions page and the setup read) and the Shortcuts
// page, as the app's own services wire them, agree with what works: nothing
// reads "Granted" or "enabled" until the keys reach the app from other apps.
#include "ShortcutsStatusTexts.h"
#include "Wait.h"

#include "app/permissions/PermissionServices.h"
#include "app/shortcuts/ShortcutServices.h"
#include "core/ServiceRoot.h"
#include "permissions/PermissionsManager.h"
#include "settings/SettingsControls.h"
#include "settings/ShortcutsSettingsPage.h"
#include "shortcuts/GlobalHotkeyManager.h"
#include "shortcuts/ShortcutCaptureState.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace zelm::app {
namespace {

using namespace std::chrono_literals;
using platform::GrabResult;
using platform::PermissionStatus;
using shortcuts::HotkeyAction;

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");

// The portal stand-in on this process's session bus, with `parameters`.
class PortalStandIn {
public:
    explicit PortalStandIn(const QString &parameters)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString address = env.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"), QStringLiteral("-t"),
                         QStringLiteral(ZELM_GLOBAL_SHORTCUTS_PORTAL), QStringLiteral("-p"), parameters});
        m_up = m_process.waitForStarted(10000) && test::pumpUntil([&] {
                   return registered() || m_process.state() == QProcess::NotRunning;
               }, 20s) && registered();
    }
    ~PortalStandIn()
    {
        m_process.terminate();
        m_process.waitForFinished(10000);
        test::pumpUntil([] { return !registered(); }, 10s);
    }
    bool isUp() const { return m_up; }
    // Answers the binds it holds (answer: false); how many it held.
    uint answer() const
    {
        const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            portalService, QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("com.zelm.test.GlobalShortcuts"), QStringLiteral("Answer")));
        return reply.arguments().value(0).toUInt();
    }

private:
    static bool registered()
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(portalService).value();
    }

    QProcess m_process;
    bool m_up = false;
};

using test::shortcutsStatusTexts;

struct Reach {
    const char *name;
    const char *parameters;
    // Search Zelm's key: 17 (T), or one the portal has no name for.
    std::uint16_t summonKey;
    PermissionStatus status;
    QStringList page;
};

TEST(PortalShortcutsReach, EveryPlaceSaysWhatThePortalGave)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no private session bus";
    const Reach cases[] = {
        {"bound", R"({"bind": "all"})", 17, PermissionStatus::granted, {QStringLiteral("Granted")}},
        {"not answered yet", R"({"answer": false})", 17, PermissionStatus::unknown,
         {QStringLiteral("Waiting for the desktop")}},
        {"a key the portal cannot name", R"({"bind": "all"})", 105, PermissionStatus::denied,
         {QStringLiteral("Not bound")}},
        {"no session", R"({"session": "refused"})", 17, PermissionStatus::denied,
         {QStringLiteral("Inside Zelm only"), QStringLiteral("Learn More")}},
        {"refused in the desktop's dialog", R"({"bind": "cancel"})", 17, PermissionStatus::denied,
         {QStringLiteral("Not bound")}},
    };
    for (const Reach &c : cases) {
        SCOPED_TRACE(c.name);
        PortalStandIn portal(QString::fromLatin1(c.parameters));
        ASSERT_TRUE(portal.isUp()) << "python3-dbusmock did not start; run scripts/setup";
        ServiceRoot root;
        shortcuts::GlobalHotkeyManager &keys = ShortcutServices::shared().manager();
        keys.setKeyCode(HotkeyAction::summon, c.summonKey);
        ShortcutServices::shared().start();
        ASSERT_TRUE(test::pumpUntil([&] {
            const auto result = keys.grabResult(HotkeyAction::summon);
            return !keys.canGrabDesktopWide()
                   || (result && (*result != GrabResult::pending || c.status == PermissionStatus::unknown));
        })) << "the portal never answered";

        permissions::PermissionsManager &model = PermissionServices::shared().manager();
        model.start();
        // What the model finds (the Permissions page and the setup show it).
        auto checking = model.checkAccessibility();
        EXPECT_EQ(QCoro::waitFor(checking), c.status);

        std::unique_ptr<QWidget> widget(settings::ShortcutsSettingsPage::factory(
            keys, model, shortcuts::ShortcutCaptureState::shared())(nullptr));
        auto *page = qobject_cast<settings::ShortcutsSettingsPage *>(widget.get());
        ASSERT_NE(page, nullptr);
        if (c.status != PermissionStatus::unknown) {
            ASSERT_TRUE(test::pumpUntil([&] { return model.accessibilityStatus() == c.status; }));
        }
        EXPECT_EQ(shortcutsStatusTexts(*page), c.page);

        if (c.status == PermissionStatus::unknown) {
            // The person confirms in the desktop's dialog: all say so.
            // (Once the app's bind has reached it.)
            ASSERT_TRUE(test::pumpUntil([&] { return portal.answer() > 0; }));
            ASSERT_TRUE(test::pumpUntil([&] { return model.accessibilityStatus() == PermissionStatus::granted; }));
            EXPECT_EQ(shortcutsStatusTexts(*page), QStringList{QStringLiteral("Granted")});
        }
        // The last check ends before the app's services do.
        ASSERT_TRUE(test::pumpUntil([&] { return !model.isRecheckingAccessibility(); }));
    }
}

} // namespace
} // namespace zelm::app

// The hooks the root fills, reached through the app's own services (a
// nested service root, as the running app assembles them): the tray's
// Settings…, the account page's "Manage Account…", the call's microphone,
// the contacts access question, the full-disk-access entry and the tab
// host's panels.
#include "FakeRealtimeClient.h"
#include "PrivatePulseServer.h"
#include "Wait.h"

#include "app/AppRoot.h"
#include "app/lifecycle/AppDelegate.h"
#include "app/permissions/ContactsAccessPrompt.h"
#include "app/permissions/PermissionServices.h"
#include "app/searchpanel/SearchPanelServices.h"
#include "app/settings/SettingsServices.h"
#include "app/voice/VoiceServices.h"
#include "auth/ZelmConvexAuthOperations.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "core/WiringAudit.h"
#include "platform/audio/AudioCapture.h"
#include "readers/contacts/VCardContactStore.h"
#include "settings/SettingsWindow.h"
#include "tabhost/content/LiveTabHost.h"
#include "voice/DesktopVoicePanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace zelm::app {
namespace {

QMessageBox *contactsQuestion()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible() && box->objectName() == QLatin1String("contactsAccessPrompt"))
            return box;
    }
    return nullptr;
}

// Audio is first opened on the private sound server, as the recording tests
// of this executable need it, whichever runs first.
void startPrivateSound()
{
    QString why;
    recording::test::PrivatePulseServer::get(&why);
}

class AssembledHooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        startPrivateSound();
        auth::setConvexClient(realtime);
    }
    void TearDown() override { test::drainQueued(); }

    ServiceRoot root;
    test::FakeRealtimeClient realtime;
};

// Settings… from the tray with the main window hidden: the settings window
// opens and the activation that follows leaves the main window hidden.
TEST_F(AssembledHooks, TraySettingsOpenSettingsWithoutBringingUpAHiddenMainWindow)
{
    QWidget window;
    window.setObjectName(QStringLiteral("main"));
    window.show();
    window.hide();
    AppDelegate delegate(AppDelegate::liveDependencies());
    const TraySettingsBridge::Dependencies settings = AppRoot::traySettings([&delegate] { return &delegate; });
    EXPECT_TRUE(settings.missing().isEmpty()) << settings.missing().join(u", ").toStdString();
    EXPECT_FALSE(WiringAudit::shared().names().join(u' ').contains(QLatin1String("TraySettingsBridge")));

    TraySettingsBridge::openSettings(settings);
    test::drainQueued();
    ASSERT_NE(SettingsServices::shared().window(), nullptr);
    EXPECT_TRUE(SettingsServices::shared().window()->isVisible());
    // The desktop activates the app once the settings window has come up.
    delegate.activated();
    EXPECT_FALSE(window.isVisible()) << "the activation brought the hidden main window up";
    test::drainQueued();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(delegate.suppressMainWindowAutoShowOnNextActivate()) << "only the one activation is held back";
    SettingsServices::shared().window()->close();
    test::drainQueued();
}

// The account page offers "Manage Account…", which opens the web
// application's account settings in the main window's tabs.
TEST_F(AssembledHooks, ManageAccountOpensTheAccountSettingsOfTheWebApplication)
{
    SettingsServices &services = SettingsServices::shared();
    EXPECT_FALSE(WiringAudit::shared().names().join(u' ').contains(QLatin1String("AccountSettingsPage")));
    services.openSettings();
    settings::SettingsWindow *window = services.window();
    ASSERT_NE(window, nullptr);
    window->select(settings::SettingsPageId::account);
    auto *manage = window->findChild<QPushButton *>(QStringLiteral("settings.account.manage"));
    ASSERT_NE(manage, nullptr) << "no Manage Account… on the account page";
    EXPECT_EQ(manage->text(), QStringLiteral("Manage Account…"));

    // Signed out, the tabs keep the destination for the sign-in.
    Q_EMIT manage->clicked();
    const tabhost::WebViewTabHost &tabs = tabhost::LiveTabHost::shared().host();
    ASSERT_TRUE(tabs.pendingActivation().has_value());
    EXPECT_EQ(tabs.pendingActivation()->path, QString::fromLatin1(SettingsServices::accountSettingsPath));
    window->close();
    test::drainQueued();
}

// The call's microphone goes through this computer's check, whose finding
// the permissions keep: granted while the private sound server has its
// microphone, refused once it is unplugged, granted again when it is back.
TEST_F(AssembledHooks, TheCallsMicrophoneIsGrantedOnlyWhileThereIsAMicrophone)
{
    QString why;
    recording::test::PrivatePulseServer *pulse = recording::test::PrivatePulseServer::get(&why);
    if (!pulse)
        GTEST_SKIP() << "no private PulseAudio server: " << why.toStdString();
    const voice::VoicePanelEnvironment &env = VoiceServices::shared().panel().environment();
    EXPECT_TRUE(env.missing().isEmpty()) << env.missing().join(u", ").toStdString();
    ASSERT_TRUE(env.microphoneAccess) << "the call's microphone is granted unchecked";
    permissions::PermissionsManager &permissions = PermissionServices::shared().manager();
    const auto microphone = permissions::PermissionCapability::microphone;

    ASSERT_TRUE(test::pumpUntil([] { return platform::AudioDevices::system().hasInput(); }));
    EXPECT_TRUE(QCoro::waitFor(env.microphoneAccess()));
    EXPECT_EQ(permissions.status(microphone), permissions::PermissionStatus::granted);

    ASSERT_TRUE(pulse->unplugMicrophone());
    const bool unplugged = test::pumpUntil([] { return !platform::AudioDevices::system().hasInput(); });
    const bool grantedWithout = unplugged && QCoro::waitFor(env.microphoneAccess());
    const permissions::PermissionStatus without = permissions.status(microphone);
    ASSERT_TRUE(pulse->plugMicrophoneBackIn());
    ASSERT_TRUE(unplugged);
    EXPECT_FALSE(grantedWithout) << "the call was given a microphone this computer does not have";
    EXPECT_NE(without, permissions::PermissionStatus::granted);

    ASSERT_TRUE(test::pumpUntil([] { return platform::AudioDevices::system().hasInput(); }));
    EXPECT_TRUE(QCoro::waitFor(env.microphoneAccess()));
    EXPECT_EQ(permissions.status(microphone), permissions::PermissionStatus::granted);
}

// Contacts access is asked in the app: "Allow" grants it and is kept,
// "Don't Allow" refuses it and is kept too.
TEST(AssembledContactsAccess, TheAppAsksAndKeepsTheAnswer)
{
    startPrivateSound();
    for (const bool allow : {true, false}) {
        SCOPED_TRACE(allow ? "allow" : "refuse");
        ServiceRoot root;
        test::FakeRealtimeClient realtime;
        auth::setConvexClient(realtime);
        UserDefaults::standard().remove(QLatin1String(VCardContactStore::accessKey));
        EXPECT_FALSE(PermissionServices::shared().missingDependencies().contains(
            QStringLiteral("VCardContactStore.accessPrompt")));
        VCardContactStore &contacts = VCardContactStore::shared();
        ASSERT_EQ(contacts.authorizationStatus(), ContactStore::AuthorizationStatus::notDetermined);

        QCoro::Task<bool> asking = contacts.requestAccess();
        ASSERT_TRUE(test::pumpUntil([] { return contactsQuestion() != nullptr; })) << "nobody was asked";
        QMessageBox *question = contactsQuestion();
        EXPECT_EQ(question->text(), QString::fromLatin1(contactsAccessTitle));
        QAbstractButton *choice = nullptr;
        for (QAbstractButton *button : question->buttons()) {
            if ((button->text() == QLatin1String(contactsAccessAllow)) == allow)
                choice = button;
        }
        ASSERT_NE(choice, nullptr);
        choice->click();
        EXPECT_EQ(QCoro::waitFor(asking), allow);
        EXPECT_EQ(contacts.authorizationStatus(), allow ? ContactStore::AuthorizationStatus::authorized
                                                        : ContactStore::AuthorizationStatus::denied);
        EXPECT_EQ(UserDefaults::standard().boolValue(QLatin1String(VCardContactStore::accessKey)),
                  std::optional<bool>(allow));
        UserDefaults::standard().remove(QLatin1String(VCardContactStore::accessKey));
        test::drainQueued();
    }
}

// The full-disk-access entry is part of the permissions the app assembles.
TEST_F(AssembledHooks, TheFullDiskAccessEntryIsWired)
{
    EXPECT_FALSE(PermissionServices::shared().missingDependencies().contains(
        QStringLiteral("PermissionsManager.registerFullDiskAccessEntry")));
}

// The tab host reaches the app's recorder and both panels once their owners
// exist: nothing it calls is left empty.
TEST_F(AssembledHooks, TheTabHostReachesTheRecorderAndBothPanels)
{
    VoiceServices::shared().install();
    SearchPanelServices::shared();
    const tabhost::WebViewTabHost &tabs = tabhost::LiveTabHost::shared().host();
    EXPECT_TRUE(tabs.missingDependencies().isEmpty()) << tabs.missingDependencies().join(u", ").toStdString();
    ASSERT_TRUE(tabs.dependencies().isRecorderBusy);
    EXPECT_FALSE(tabs.dependencies().isRecorderBusy());
}

} // namespace
} // namespace zelm::app

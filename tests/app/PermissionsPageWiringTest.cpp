// The Permissions page as the settings window makes it, over the app's own
// permissions and contact store: contacts access refused with "Don't Allow"
// is asked for again from the page, and given access is taken back there.
// The device tools follow the decision.
#include "Wait.h"
#include "WidgetShots.h"

#include "app/permissions/ContactsAccessPrompt.h"
#include "app/permissions/PermissionServices.h"
#include "app/settings/SettingsServices.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "devicetools/DeviceToolEnvironment.h"
#include "permissions/PermissionsManager.h"
#include "readers/contacts/VCardContactStore.h"
#include "settings/PermissionsSettingsPage.h"
#include "settings/SettingsControls.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace zelm::app {
namespace {

using permissions::PermissionCapability;
using platform::PermissionStatus;

// The app's contacts question once it is on screen.
QMessageBox *openContactsQuestion()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->objectName() == QLatin1String("contactsAccessPrompt") && box->isVisible())
            return box;
    }
    return nullptr;
}

void answerContactsQuestion(const QString &button)
{
    QMessageBox *box = nullptr;
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return (box = openContactsQuestion()) != nullptr; }));
    for (QAbstractButton *b : box->buttons()) {
        if (b->text() == button) {
            b->click();
            return;
        }
    }
    FAIL() << "no button " << button.toStdString();
}

TEST(PermissionsPageWiring, ContactsAccessIsAskedForAgainAndRevokedOnThePage)
{
    ServiceRoot root;
    UserDefaults &defaults = UserDefaults::standard();
    const QString accessKey = QString::fromLatin1(VCardContactStore::accessKey);
    // The user answered "Don't Allow" once; the contacts are exported.
    ASSERT_TRUE(defaults.set(accessKey, false));
    ASSERT_TRUE(QDir().mkpath(VCardContactStore::defaultFolder()));
    devicetools::LocalSourcePermissions &tools = devicetools::LocalSourcePermissions::shared();
    EXPECT_EQ(tools.checkContacts(), PermissionStatus::denied);

    std::unique_ptr<QWidget> made(SettingsServices::permissionsPage()(nullptr));
    auto *page = qobject_cast<settings::PermissionsSettingsPage *>(made.get());
    ASSERT_TRUE(page);
    page->resize(560, 900);
    page->show();
    zelm::test::drainQueued();
    const auto chipText = [page] {
        settings::SettingsStatusChip *chip = page->chip(PermissionCapability::contacts);
        return chip ? chip->text() : QString();
    };
    EXPECT_EQ(chipText(), QStringLiteral("Not granted"));
    ASSERT_TRUE(page->button(PermissionCapability::contacts));
    // Not "Open Settings": nothing in this computer's settings holds it.
    EXPECT_EQ(page->button(PermissionCapability::contacts)->text(), QStringLiteral("Allow"));
    EXPECT_FALSE(page->revokeContactsButton());
    zelm::test::saveWidgetShot(*page, QStringLiteral("permissions-contacts-refused"),
                               QStringLiteral(ZELM_APP_SHOTS_DIR));

    // Asked again: the app's question, answered "Allow" this time.
    page->button(PermissionCapability::contacts)->click();
    ASSERT_NO_FATAL_FAILURE(answerContactsQuestion(QString::fromLatin1(contactsAccessAllow)));
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return chipText() == QLatin1String("Granted"); }));
    EXPECT_EQ(defaults.boolValue(accessKey), std::optional<bool>(true));
    EXPECT_EQ(tools.checkContacts(), PermissionStatus::granted);
    EXPECT_EQ(PermissionServices::shared().manager().contactsStatus(), PermissionStatus::granted);
    EXPECT_FALSE(page->button(PermissionCapability::contacts));
    ASSERT_TRUE(page->revokeContactsButton());
    EXPECT_TRUE(page->revokeContactsButton()->isEnabled());
    zelm::test::saveWidgetShot(*page, QStringLiteral("permissions-contacts-granted"),
                               QStringLiteral(ZELM_APP_SHOTS_DIR));

    // Taken back.
    page->revokeContactsButton()->click();
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return chipText() == QLatin1String("Not granted"); }));
    EXPECT_EQ(defaults.boolValue(accessKey), std::optional<bool>(false));
    EXPECT_EQ(tools.checkContacts(), PermissionStatus::denied);
    EXPECT_FALSE(page->revokeContactsButton());
    ASSERT_TRUE(page->button(PermissionCapability::contacts));
    EXPECT_EQ(page->button(PermissionCapability::contacts)->text(), QStringLiteral("Allow"));

    // Asked again and refused again: it stays refused.
    page->button(PermissionCapability::contacts)->click();
    ASSERT_NO_FATAL_FAILURE(answerContactsQuestion(QStringLiteral("Don’t Allow")));
    ASSERT_TRUE(zelm::test::pumpUntil([&] {
        QPushButton *allow = page->button(PermissionCapability::contacts);
        return allow && allow->isEnabled();
    }));
    EXPECT_EQ(chipText(), QStringLiteral("Not granted"));
    EXPECT_EQ(defaults.boolValue(accessKey), std::optional<bool>(false));

    // The page's text says where the decision is changed.
    bool told = false;
    for (settings::SettingsSection *section : page->findChildren<settings::SettingsSection *>())
        told = told || (section->footer() && section->footer()->text().startsWith(
                                                 QStringLiteral("Contacts access can be allowed or revoked here")));
    EXPECT_TRUE(told);
    defaults.remove(accessKey);
    made.reset();
    zelm::test::drainQueued();
}

} // namespace
} // namespace zelm::app

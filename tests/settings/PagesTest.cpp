// The pages' controls write their preferences or call their owners at once,
// and show what the models hold.
#include "SettingsRig.h"
#include "Wait.h"
#include "settings/SettingsControls.h"

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QStandardItemModel>
#include <QTest>

#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

namespace zelm::settings {
namespace {

using permissions::PermissionCapability;
using platform::PermissionStatus;

using updates::UpdateChannel;

// Picks an entry the way a user does. Qt emits activated for user interaction but not for
// setCurrentIndex, so the signal is sent by hand. A missing label fails the assertion and returns
// from this helper alone; the calling test carries on.
void choose(QComboBox &box, const QString &label)
{
    const int index = box.findText(label);
    ASSERT_GE(index, 0) << label.toStdString();
    box.setCurrentIndex(index);
    Q_EMIT box.activated(index);
}

// The labels in display order, disabled entries included.
QStringList items(const QComboBox &box)
{
    QStringList all;
    for (int i = 0; i < box.count(); ++i)
        all << box.itemText(i);
    return all;
}

class Pages : public ::testing::Test {
protected:
    test::SettingsRig rig;
};

TEST_F(Pages, GeneralShowsTheDefaultsAndWritesEachChoice)
{
    GeneralSettingsPage page(rig.generalDependencies());
    // Messaging decides whether the icon section is shown; the end of this test turns it off and
    // finds the section hidden.
    page.setMessaging(true);
    page.show();
    EXPECT_EQ(rig.launchAtLoginRefreshes, 1);
    EXPECT_EQ(page.themePicker()->currentText(), QStringLiteral("System"));
    EXPECT_EQ(page.iconStylePicker()->currentText(), QStringLiteral("Your Nimbet"));
    EXPECT_TRUE(page.tintFillSwitch()->isChecked());
    EXPECT_TRUE(page.tintFillSwitch()->isEnabled());
    EXPECT_TRUE(page.hideTaskbarIconSwitch()->isChecked());
    EXPECT_FALSE(page.launchAtLoginSwitch()->isChecked());
    // No updater has been made in this rig, so the page has no updates section.
    EXPECT_FALSE(page.updatesSection());

    choose(*page.themePicker(), QStringLiteral("Dark"));
    EXPECT_EQ(rig.defaults->stringValue(QStringLiteral("appTheme")), QStringLiteral("dark"));

    choose(*page.iconStylePicker(), QStringLiteral("Standard Zelm"));
    EXPECT_EQ(rig.defaults->stringValue(QStringLiteral("dockIconStyle")), QStringLiteral("standard"));
    EXPECT_EQ(rig.taskbarIconApplied, 1);
    // Standard Zelm turns the tint switch off as a control but keeps its checked state, so the
    // choice is still there when Your Nimbet returns.
    EXPECT_FALSE(page.tintFillSwitch()->isEnabled());
    EXPECT_TRUE(page.tintFillSwitch()->isChecked());
    choose(*page.iconStylePicker(), QStringLiteral("Your Nimbet"));
    EXPECT_EQ(rig.taskbarIconApplied, 2);
    EXPECT_TRUE(page.tintFillSwitch()->isEnabled());
    page.tintFillSwitch()->click();
    // The stored value is optional, so this tells an explicit false from a preference that was
    // never written. The counter stands at 3: two style changes and one tint change.
    EXPECT_EQ(rig.defaults->boolValue(QStringLiteral("dockIconTintFill")), false);
    EXPECT_EQ(rig.taskbarIconApplied, 3);

    page.hideTaskbarIconSwitch()->click();
    EXPECT_EQ(rig.defaults->boolValue(QStringLiteral("hideDockIcon")), false);
    EXPECT_EQ(rig.taskbarVisibilityRefreshes, 1);

    // The toggle follows the click; the model's answer comes back later.
    page.launchAtLoginSwitch()->click();
    EXPECT_EQ(rig.launchAtLoginRequests, std::vector<bool>{true});
    EXPECT_TRUE(page.launchAtLoginSwitch()->isChecked());
    // The model reports that launch at login stayed off. The switch follows it without sending a
    // request of its own, so the list still holds the one from the click.
    page.setLaunchAtLogin(false);
    EXPECT_FALSE(page.launchAtLoginSwitch()->isChecked());
    EXPECT_EQ(rig.launchAtLoginRequests.size(), 1u);

    page.setMessaging(false);
    // isVisibleTo asks whether the section would show within the page, so the answer does not
    // depend on the page's window.
    EXPECT_FALSE(page.iconSection()->isVisibleTo(&page));
}

TEST_F(Pages, UpdateSectionChannelsAlertAndCheck)
{
    // The release is in place before the updater exists, so that every check it makes can find it.
    rig.appcast->setReleases("/desktop/appcast.xml", {{QStringLiteral("101"), QStringLiteral("1.0.1"),
                                                       QByteArray(3000, 'p'), standin::StandInAppcast::Signing::good}});
    updates::UpdaterController &updater = rig.makeUpdater();
    GeneralSettingsPage page(rig.generalDependencies());
    page.show();
    UpdateChannelSettingsSection &section = *page.updatesSection();
    // Internal is not listed here: the user has no internal access and has not stored that
    // channel.
    EXPECT_EQ(items(*section.picker()), (QStringList{QStringLiteral("Stable"), QStringLiteral("Nightly")}));
    EXPECT_FALSE(section.checkButton()->isEnabled());
    EXPECT_FALSE(section.restartButton()->isVisibleTo(&page));
    EXPECT_EQ(section.footerNote()->text(),
              QStringLiteral("Stable receives tested releases. Nightly includes the latest changes but may be less "
                             "reliable."));
    // The button starts disabled and becomes available once the scheduler has run the updater's
    // start.
    ASSERT_TRUE(zelm::test::pumpUntil(rig.scheduler, [&] { return section.checkButton()->isEnabled(); }));

    // Nightly asks first; Cancel changes nothing.
    choose(*section.picker(), QStringLiteral("Nightly"));
    ASSERT_TRUE(section.alert());
    EXPECT_EQ(section.alert()->text(), QStringLiteral("Switch to Nightly?"));
    EXPECT_EQ(section.alert()->informativeText(),
              QStringLiteral("Nightly builds include the latest changes but may be unstable. You can switch back to "
                             "Stable at any time."));
    // While the alert is open the choice waits in pendingChannel, and the picker shows the stored
    // Stable again. The preference is written when the user confirms.
    EXPECT_EQ(section.pendingChannel(), UpdateChannel::nightly);
    EXPECT_EQ(section.picker()->currentText(), QStringLiteral("Stable"));
    for (QAbstractButton *button : section.alert()->buttons()) {
        if (button->text() == QLatin1String("Cancel")) {
            button->click();
            // The click closes the alert, so the loop ends before it touches another of its
            // buttons.
            break;
        }
    }
    EXPECT_FALSE(section.pendingChannel());
    // An absent key and a stored false both mean that the user has made no choice. contains is
    // tested first, so the optional is not dereferenced when it is empty.
    EXPECT_FALSE(rig.defaults->contains(UpdateChannel::hasSetKey) && *rig.defaults->boolValue(UpdateChannel::hasSetKey));
    EXPECT_EQ(UpdateChannel::stored(*rig.defaults), UpdateChannel::stable);

    choose(*section.picker(), QStringLiteral("Nightly"));
    ASSERT_TRUE(section.alert());
    // The button is looked up by object name because its text carries the channel's name.
    auto *confirm = section.alert()->findChild<QPushButton *>(QStringLiteral("settings.channelAlert.confirm"));
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->text(), QStringLiteral("Switch to Nightly"));
    confirm->click();
    EXPECT_EQ(UpdateChannel::stored(*rig.defaults), UpdateChannel::nightly);
    EXPECT_EQ(section.picker()->currentText(), QStringLiteral("Nightly"));
    ASSERT_TRUE(zelm::test::pumpUntil(rig.scheduler, [&] { return updater.canCheckForUpdates(); }));

    // Back to Stable at once, and a check that downloads the newer release.
    choose(*section.picker(), QStringLiteral("Stable"));
    // Leaving Nightly for Stable needs no confirmation, so the channel is stored before choose
    // returns. The test never presses the check button; it waits for the download that follows.
    EXPECT_FALSE(section.alert());
    EXPECT_EQ(UpdateChannel::stored(*rig.defaults), UpdateChannel::stable);
    ASSERT_TRUE(zelm::test::pumpUntil(rig.scheduler, [&] { return updater.updateDownloaded(); }));
    EXPECT_TRUE(section.restartButton()->isVisibleTo(&page));
    // A package needs the software installer (root): the button says so
    // rather than promising a restart.
    EXPECT_EQ(section.restartButton()->text(), QStringLiteral("Open Installer"));
    // Messages the check raises are outside this page.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(top))
            box->close();
    }
}

TEST_F(Pages, AStoredInternalChannelWithoutAccessShowsItDisabled)
{
    // These preferences and the installed channel have to be set before the updater and the page
    // are made, as both start from them.
    rig.defaults->set(UpdateChannel::defaultsKey, QStringLiteral("internal"));
    rig.defaults->set(UpdateChannel::installedDistributionKey, QStringLiteral("internal"));
    rig.defaults->set(UpdateChannel::hasSetKey, true);
    rig.installed = UpdateChannel::internalBeta;
    // An internal build again, after the user chose the internal channel.
    rig.makeUpdater(QStringLiteral("internal"));
    GeneralSettingsPage page(rig.generalDependencies());
    UpdateChannelSettingsSection &section = *page.updatesSection();
    EXPECT_EQ(items(*section.picker()),
              (QStringList{QStringLiteral("Stable"), QStringLiteral("Nightly"), QStringLiteral("Internal")}));
    EXPECT_EQ(section.picker()->currentText(), QStringLiteral("Internal"));
    // A combo box's default model is a QStandardItemModel, whose items can be disabled one by one.
    // Index 2 is Internal in the list checked above.
    auto *model = qobject_cast<QStandardItemModel *>(section.picker()->model());
    EXPECT_FALSE(model->item(2)->isEnabled());
    EXPECT_TRUE(section.footerNote()->text().startsWith(
        QStringLiteral("Stable receives tested releases. Nightly and Internal builds may be less reliable.")));
    EXPECT_TRUE(section.footerNote()->text().contains(QStringLiteral("To return immediately")));
    auto *download = page.findChild<QPushButton *>(QStringLiteral("settings.updates.downloadStable"));
    ASSERT_TRUE(download);
    download->click();
    EXPECT_EQ(rig.opened, QStringList{QStringLiteral("https://zelm.example/features/desktop")});

    // Internal is already the current channel and access is missing, so the pick is ignored and no
    // alert opens.
    section.choose(UpdateChannel::internalBeta);
    EXPECT_FALSE(section.alert());
    // With access, Internal asks; losing access while it asks refuses.
    section.setHasInternalAccess(true);
    // Move to Stable first: picking the channel already in use is ignored, so Internal could not
    // ask while it was still current.
    section.choose(UpdateChannel::stable);
    EXPECT_EQ(UpdateChannel::stored(*rig.defaults), UpdateChannel::stable);
    section.choose(UpdateChannel::internalBeta);
    ASSERT_TRUE(section.alert());
    EXPECT_EQ(section.alert()->text(), QStringLiteral("Switch to Internal?"));
    // Access is tested again at the confirmation, not just when the alert opens, so the click
    // leaves Stable stored.
    section.setHasInternalAccess(false);
    section.alert()->findChild<QPushButton *>(QStringLiteral("settings.channelAlert.confirm"))->click();
    EXPECT_EQ(UpdateChannel::stored(*rig.defaults), UpdateChannel::stable);
}

TEST_F(Pages, PermissionsRowsFollowTheModel)
{
    using C = PermissionCapability;
    // Give every capability a known starting state, then change the two that the first checks
    // need.
    for (C c : permissions::allPermissionCapabilities)
        rig.desktop.probes[c] = PermissionStatus::unknown;
    rig.desktop.probes[C::accessibility] = PermissionStatus::granted;
    rig.desktop.probes[C::fullDiskAccess] = PermissionStatus::denied;
    PermissionsSettingsPage page(*rig.manager, rig.gainDependencies(), rig.contactsAccess());
    // The page learns the probe results through queued work, so the rows are read after the queue
    // has been drained.
    zelm::test::drainQueued(&rig.scheduler);
    // Granted: a green chip, no button.
    ASSERT_TRUE(page.chip(C::accessibility));
    EXPECT_EQ(page.chip(C::accessibility)->text(), QStringLiteral("Granted"));
    EXPECT_FALSE(page.button(C::accessibility));
    // Denied: an orange chip and "Open Settings".
    EXPECT_EQ(page.chip(C::fullDiskAccess)->text(), QStringLiteral("Not granted"));
    EXPECT_EQ(page.button(C::fullDiskAccess)->text(), QStringLiteral("Open Settings"));
    EXPECT_EQ(page.button(C::fullDiskAccess)->accessibleName(), QStringLiteral("Open Settings for Full Disk Access"));
    // Never asked: no chip, "Allow".
    EXPECT_FALSE(page.chip(C::microphone));
    EXPECT_EQ(page.button(C::microphone)->text(), QStringLiteral("Allow"));
    EXPECT_EQ(page.button(C::microphone)->objectName(), QStringLiteral("settings.permission.microphone"));

    // While the microphone prompt is pending, every button is off. The
    // clicked button is replaced, but not from inside its own click.
    QPointer<QPushButton> allow = page.button(C::microphone);
    bool clicking = true;
    bool goneWhileClicking = false;
    // Notes whether the button was destroyed while click was still running, when its own code
    // would still be on the stack.
    QObject::connect(allow, &QObject::destroyed, [&] { goneWhileClicking = clicking; });
    allow->click();
    clicking = false;
    EXPECT_FALSE(goneWhileClicking);
    EXPECT_NE(page.button(C::microphone), allow.data()) << "the row shows a fresh button";
    // The old button is hidden at once but still exists; its deletion waits for the event queue
    // drained below.
    EXPECT_TRUE(allow && allow->isHidden());
    zelm::test::drainQueued(&rig.scheduler);
    EXPECT_FALSE(allow) << "the old one goes once the click returned";
    ASSERT_EQ(rig.manager->permissionRequestInFlight(), C::microphone);
    for (C c : permissions::allPermissionCapabilities) {
        // Granted rows have no button, so they are skipped.
        if (page.button(c)) {
            EXPECT_FALSE(page.button(c)->isEnabled()) << permissions::rawValue(c).toStdString();
        }
    }
    // Two seconds on the scheduler's clock let the pending request finish. The microphone is then
    // granted and the other buttons work again.
    rig.scheduler.advance(std::chrono::seconds(2));
    zelm::test::drainQueued(&rig.scheduler);
    EXPECT_FALSE(rig.manager->permissionRequestInFlight());
    EXPECT_EQ(page.chip(C::microphone)->text(), QStringLiteral("Granted"));
    EXPECT_TRUE(page.button(C::contacts)->isEnabled());

    // Only "Data" has a footer.
    int footers = 0;
    for (SettingsSection *section : page.findChildren<SettingsSection *>())
        footers += section->footer() ? 1 : 0;
    EXPECT_EQ(footers, 1);
}

TEST_F(Pages, MicrophoneGain)
{
    MicrophoneGainSetting gain(rig.gainDependencies());
    gain.show();
    EXPECT_EQ(gain.modePicker()->currentText(), QStringLiteral("Off (1.0×)"));
    EXPECT_FALSE(gain.customRow()->isVisibleTo(&gain));

    choose(*gain.modePicker(), QStringLiteral("Custom"));
    EXPECT_EQ(rig.defaults->stringValue(QStringLiteral("recordingInputGainMode")), QStringLiteral("custom"));
    EXPECT_EQ(rig.liveGainRefreshes, 1);
    EXPECT_TRUE(gain.customRow()->isVisibleTo(&gain));
    // No gain has been stored yet, so Custom starts from 2.0.
    EXPECT_EQ(gain.valueText()->text(), MicrophoneGainSetting::formatGain(2.0));

    // The slider counts tenths: 25 is stored as 2.5, and the recorder gets the same factor once,
    // as a float.
    gain.slider()->setValue(25);
    EXPECT_EQ(rig.defaults->doubleValue(QStringLiteral("recordingInputGain")), 2.5);
    EXPECT_EQ(rig.recorderGains, std::vector<float>{2.5f});
    EXPECT_EQ(gain.valueText()->text(), MicrophoneGainSetting::formatGain(2.5));
    // QSlider clamps to its maximum, so 99 becomes 40, a gain of 4.0.
    gain.slider()->setValue(99);
    EXPECT_EQ(gain.slider()->value(), 40);

    choose(*gain.modePicker(), QStringLiteral("Off (1.0×)"));
    EXPECT_FALSE(gain.customRow()->isVisibleTo(&gain));
    // Off changes the mode but keeps the custom gain, so 4.0 is still there when the user picks
    // Custom again.
    EXPECT_EQ(rig.defaults->doubleValue(QStringLiteral("recordingInputGain")), 4.0);

    // The preference is changed behind the control's back. The picker shows Off for a mode it does
    // not know.
    rig.defaults->set(QStringLiteral("recordingInputGainMode"), QStringLiteral("loud"));
    EXPECT_EQ(gain.modePicker()->currentText(), QStringLiteral("Off (1.0×)"));
}

TEST_F(Pages, AccountShowsTheUserAsPlainText)
{
    // The first callback is the one the Sign Out button runs. The button stays disabled until an
    // account is set.
    AccountSettingsPage page({[&] { ++rig.signOuts; }, {}});
    EXPECT_FALSE(page.signOutButton()->isEnabled());
    page.setAccount(AccountSettingsPage::Account{QStringLiteral("<b>Ada</b>"), QStringLiteral("ada@example.com")});
    // QLabel's default format guesses rich text from markup, which would show this name in bold.
    // As plain text the tags appear as typed.
    EXPECT_EQ(page.nameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(page.nameLabel()->text(), QStringLiteral("<b>Ada</b>"));
    page.signOutButton()->click();
    EXPECT_EQ(rig.signOuts, 1);
}

} // namespace
} // namespace zelm::settings

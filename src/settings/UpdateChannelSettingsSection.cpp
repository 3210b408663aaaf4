/*
 * Shows the update channel, the update buttons and a note about the channels, and passes the
 * user's choices to the updater. The chosen channel is read from the defaults each time, so a pick
 * shows as current only once it has been stored there. choose() applies the picker rule, directly
 * or after a confirmation box. Signals from the updater and the defaults lead to refresh(), which
 * rebuilds the picker and the other changing parts. The updater may be null, but the defaults may
 * not.
 */
#include "settings/UpdateChannelSettingsSection.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/UserDefaults.h"
#include "settings/SettingsControls.h"
#include "settings/UpdateChannelPickerAction.h"
#include "updates/UpdaterController.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace zelm::settings {

namespace {
const Logger logger("settings");
}

using updates::UpdateChannel;

UpdateChannelSettingsSection::UpdateChannelSettingsSection(Inputs inputs, QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs))
{
    // This is about the build that is installed, which can differ from the channel now chosen.
    const bool internalBuild = m_inputs.installedChannel == UpdateChannel::internalBeta;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The blank footer is a placeholder; refresh() writes the actual text.
    m_section = new SettingsSection(QStringLiteral("Updates"), QStringLiteral(" "), this);
    layout->addWidget(m_section);

    m_restart = new QPushButton(QStringLiteral("Restart to Update"));
    m_restart->setObjectName(QStringLiteral("settings.updates.restart"));
    // Kept as a member because refresh() shows the row only while a downloaded update is ready.
    m_readyRow = new SettingsFormRow(QStringLiteral("Update Ready"), m_restart);
    m_section->addRow(m_readyRow);

    auto *channelControls = new QWidget;
    auto *controlsLayout = new QHBoxLayout(channelControls);
    controlsLayout->setContentsMargins(0, 0, 0, 0);
    controlsLayout->setSpacing(12);
    m_picker = new QComboBox(channelControls);
    m_picker->setObjectName(QStringLiteral("settings.updates.channel"));
    m_picker->setAccessibleName(QStringLiteral("Channel"));
    m_picker->setFixedWidth(120);
    m_check = new QPushButton(QStringLiteral("Check for Updates…"), channelControls);
    m_check->setObjectName(QStringLiteral("settings.updates.check"));
    controlsLayout->addWidget(m_picker);
    controlsLayout->addWidget(m_check);
    m_section->addRow(new SettingsFormRow(QStringLiteral("Channel"), channelControls));

    // These rows are made once and not touched by refresh(), as they depend on the installed build
    // alone.
    if (internalBuild) {
        auto *installed = new QWidget;
        auto *installedLayout = new QHBoxLayout(installed);
        installedLayout->setContentsMargins(12, 6, 12, 6);
        installedLayout->addWidget(plainLabel(QStringLiteral("Installed build: Internal"), installed));
        installed->setMinimumHeight(settingsRowHeight + 12);
        m_section->addRow(installed);
        auto *download = new QPushButton(QStringLiteral("Download Stable…"));
        download->setFlat(true);
        download->setCursor(Qt::PointingHandCursor);
        download->setObjectName(QStringLiteral("settings.updates.downloadStable"));
        auto *downloadRow = new QWidget;
        auto *downloadLayout = new QHBoxLayout(downloadRow);
        downloadLayout->setContentsMargins(6, 6, 12, 6);
        downloadLayout->addWidget(download);
        downloadLayout->addStretch(1);
        downloadRow->setMinimumHeight(settingsRowHeight + 12);
        m_section->addRow(downloadRow);
        connectGuarded(download, &QPushButton::clicked, this, logger, "UpdatesSection::downloadStable", [this] {
            // The leading slash makes the path absolute, so it replaces any path the site address
            // has instead of extending it.
            if (m_inputs.openUrl && m_inputs.productSite.isValid())
                m_inputs.openUrl(m_inputs.productSite.resolved(QUrl(QStringLiteral("/features/desktop"))));
        });
    }

    // activated is sent for a user's choice, not for index changes made in code, so filling the
    // list does not pick a channel. The flag guards against it as well.
    connectGuarded(m_picker, &QComboBox::activated, this, logger, "UpdatesSection::picker", [this](int index) {
        if (m_refreshing)
            return;
        // The channel travels as its raw value in the item data; the label is for display only. A
        // value that names no channel is dropped.
        const auto selection = UpdateChannel::fromRawValue(m_picker->itemData(index).toString());
        if (selection)
            choose(*selection);
    });
    connectGuarded(m_check, &QPushButton::clicked, this, logger, "UpdatesSection::check", [this] {
        if (m_inputs.updater)
            m_inputs.updater->checkForUpdates();
    });
    connectGuarded(m_restart, &QPushButton::clicked, this, logger, "UpdatesSection::restart", [this] {
        if (m_inputs.updater)
            m_inputs.updater->installDownloadedUpdate(QStringLiteral("settings"));
    });
    // Without an updater there is nothing to listen to, and refresh() leaves the check button
    // disabled and the ready row hidden.
    if (m_inputs.updater) {
        connectGuarded(m_inputs.updater, &updates::UpdaterController::canCheckForUpdatesChanged, this, logger,
                       "UpdatesSection::canCheck", [this] { refresh(); });
        connectGuarded(m_inputs.updater, &updates::UpdaterController::updateDownloadedChanged, this, logger,
                       "UpdatesSection::downloaded", [this] { refresh(); });
        connectGuarded(m_inputs.updater, &updates::UpdaterController::downloadChanged, this, logger,
                       "UpdatesSection::download", [this] { refresh(); });
    }
    // Follows the stored channel whoever changes it, and skips changes to other settings.
    connectGuarded(m_inputs.defaults, &UserDefaults::changed, this, logger, "UpdatesSection::defaults",
                   [this](const QString &key) {
                       if (key == UpdateChannel::defaultsKey)
                           refresh();
                   });
    refresh();
}

UpdateChannel UpdateChannelSettingsSection::channel() const
{
    return UpdateChannel::stored(*m_inputs.defaults);
}

// Access affects which channels are listed, which can be picked and what the footer says, so a
// real change needs a full refresh().
void UpdateChannelSettingsSection::setHasInternalAccess(bool hasAccess)
{
    if (m_hasInternalAccess == hasAccess)
        return;
    m_hasInternalAccess = hasAccess;
    refresh();
}

QLabel *UpdateChannelSettingsSection::footerNote() const
{
    return m_section->footer();
}

// Acts on the user's pick as the rule decides. Access is passed along with the channel when the
// updater is asked to switch.
void UpdateChannelSettingsSection::choose(UpdateChannel selection)
{
    switch (resolveUpdateChannelPick(selection, channel(), m_hasInternalAccess)) {
    case UpdateChannelPickerAction::ignore:
        break;
    case UpdateChannelPickerAction::switchNow:
        if (m_inputs.updater)
            m_inputs.updater->switchChannel(selection, m_hasInternalAccess);
        break;
    case UpdateChannelPickerAction::confirm:
        // Marks the channel waiting for an answer until the box is finished.
        m_pending = selection;
        // The answer can come much later, so the rule runs again on confirming. If Nightly was
        // picked on Stable but is already stored by then, the rule gives ignore and no second
        // switch is made.
        m_alert = openChannelSwitchAlert(window(), selection, [this, selection] {
            // The rule again, with what holds now.
            if (resolveUpdateChannelPick(selection, channel(), m_hasInternalAccess) ==
                    UpdateChannelPickerAction::confirm &&
                m_inputs.updater)
                m_inputs.updater->switchChannel(selection, m_hasInternalAccess);
        });
        // finished is sent for either button, so a cancelled switch also clears the pending
        // channel.
        connectGuarded(m_alert.data(), &QMessageBox::finished, this, logger, "UpdatesSection::alertClosed",
                       [this] { m_pending.reset(); });
        break;
    }
    // The combo box already shows the pick, so this returns it to the stored channel. With Stable
    // stored and Nightly picked, it goes back to Stable while the box is open and moves to Nightly
    // only once that is stored.
    refresh();
}

// Rebuilds everything that can change from the stored channel, the access flag and the updater. It
// is run after any of them changes.
void UpdateChannelSettingsSection::refresh()
{
    m_refreshing = true;
    const UpdateChannel current = channel();
    m_picker->clear();
    // QComboBox has no call to disable a single entry, so this goes through its model, by default
    // a QStandardItemModel.
    auto *model = qobject_cast<QStandardItemModel *>(m_picker->model());
    for (UpdateChannel option : UpdateChannel::visibleChannels(m_hasInternalAccess, current)) {
        m_picker->addItem(option.label(), option.rawValue());
        // Without access, Internal may still be listed, but it is greyed out and can't be picked.
        if (option == UpdateChannel::internalBeta && !m_hasInternalAccess && model)
            model->item(m_picker->count() - 1)->setEnabled(false);
        if (option == current)
            m_picker->setCurrentIndex(m_picker->count() - 1);
    }
    m_refreshing = false;
    const bool downloaded = m_inputs.updater && m_inputs.updater->updateDownloaded();
    m_readyRow->setVisible(downloaded);
    // Says what the button does with this download: restart into it, open
    // the software installer, or show the file.
    if (m_inputs.updater)
        m_restart->setText(updates::installButtonTitle(m_inputs.updater->installKind()));
    // Needs both an updater and its agreement that a check can start now.
    m_check->setEnabled(m_inputs.updater && m_inputs.updater->canCheckForUpdates());
    const bool internalBuild = m_inputs.installedChannel == UpdateChannel::internalBeta;
    // The wording mentions Internal builds only to someone they concern: a user with access, on
    // that channel, or running such a build.
    QString footer = (m_hasInternalAccess || current == UpdateChannel::internalBeta || internalBuild)
                         ? QStringLiteral("Stable receives tested releases. Nightly and Internal builds may be less "
                                          "reliable.")
                         : QStringLiteral("Stable receives tested releases. Nightly includes the latest changes but "
                                          "may be less reliable.");
    // Added for an installed Internal build whatever channel is chosen, because changing the
    // channel does not replace the build at once.
    if (internalBuild)
        footer += QStringLiteral("\n\nTo return immediately, quit Zelm and replace this app with the Stable download. "
                                 "Your account data stays in place. Switching the channel alone waits for a newer "
                                 "release.");
    if (m_section->footer())
        m_section->footer()->setText(footer);
}

} // namespace zelm::settings

#include "moc_UpdateChannelSettingsSection.cpp"

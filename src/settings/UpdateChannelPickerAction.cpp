/*
 * Decides what picking an update channel leads to, and builds the confirmation box for picks that
 * need one. The decision depends on its three arguments alone, so a caller can ask again just
 * before acting. The box switches nothing itself; it reports the press through onConfirm.
 */
#include "settings/UpdateChannelPickerAction.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"

#include <QMessageBox>
#include <QPushButton>

namespace zelm::settings {

namespace {
const Logger logger("settings");
}

using updates::UpdateChannel;

UpdateChannelPickerAction resolveUpdateChannelPick(UpdateChannel selection, UpdateChannel current,
                                                   bool hasInternalAccess)
{
    // Comes first, so picking the current channel again never opens a box, whatever the access.
    if (selection == current)
        return UpdateChannelPickerAction::ignore;
    switch (selection.value()) {
    case UpdateChannel::stable:
        return UpdateChannelPickerAction::switchNow;
    case UpdateChannel::nightly:
        return UpdateChannelPickerAction::confirm;
    case UpdateChannel::internalBeta:
        return hasInternalAccess ? UpdateChannelPickerAction::confirm : UpdateChannelPickerAction::ignore;
    }
    // Reached only by a value outside the cases above; it changes nothing.
    return UpdateChannelPickerAction::ignore;
}

QString channelSwitchMessage(UpdateChannel channel)
{
    // Every other channel gets the Nightly text, Stable included, though
    // resolveUpdateChannelPick() never asks to confirm Stable.
    if (channel == UpdateChannel::internalBeta)
        return QStringLiteral("Internal builds include the experimental desktop experience and update automatically. "
                              "Returning to an older Stable build requires a manual install.");
    return QStringLiteral(
        "Nightly builds include the latest changes but may be unstable. You can switch back to Stable at any time.");
}

QMessageBox *openChannelSwitchAlert(QWidget *parent, UpdateChannel channel, std::function<void()> onConfirm)
{
    auto *box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("settings.channelAlert"));
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(QStringLiteral("Switch to %1?").arg(channel.label()));
    box->setText(QStringLiteral("Switch to %1?").arg(channel.label()));
    box->setInformativeText(channelSwitchMessage(channel));
    QPushButton *confirm = box->addButton(QStringLiteral("Switch to %1").arg(channel.label()), QMessageBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("settings.channelAlert.confirm"));
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Cancel is both the default and the Escape button, so pressing Enter or Escape at once keeps
    // the current channel.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connectGuarded(confirm, &QPushButton::clicked, box, logger, "ChannelSwitchAlert::confirm",
                   [onConfirm = std::move(onConfirm)] {
                       if (onConfirm)
                           onConfirm();
                   });
    // Window modality needs a parent window to block; without one the whole application is
    // blocked.
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // open() returns at once, so the caller gets a live box that later deletes itself and should
    // be held by a guarded pointer.
    box->open();
    return box;
}

} // namespace zelm::settings

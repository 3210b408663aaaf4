#pragma once

#include "updates/UpdateChannel.h"

#include <QString>

class QMessageBox;
class QWidget;

namespace zelm::settings {

// What choosing a channel in a picker leads to.
enum class UpdateChannelPickerAction { ignore, switchNow, confirm };

// The same channel: nothing; stable: at once; nightly: after a
// confirmation; internal: after a confirmation with access, else nothing.
UpdateChannelPickerAction resolveUpdateChannelPick(updates::UpdateChannel selection, updates::UpdateChannel current,
                                                   bool hasInternalAccess);

// "Switch to Nightly?" with "Switch to Nightly" and "Cancel", and the
// channel's warning. Opened window-modal over `parent`; `onConfirm` runs
// when the switch button is pressed. The box deletes itself when closed.
QMessageBox *openChannelSwitchAlert(QWidget *parent, updates::UpdateChannel channel, std::function<void()> onConfirm);

QString channelSwitchMessage(updates::UpdateChannel channel);

} // namespace zelm::settings

#pragma once

#include "permissions/PermissionCapability.h"
#include "settings/MicrophoneGainSetting.h"

#include <QWidget>

#include <map>

class QPushButton;

namespace zelm::permissions {
class PermissionsManager;
}

namespace zelm::settings {

class SettingsStatusChip;

// The Permissions page: every capability grouped by purpose with its status
// and, unless granted, the button that asks for it or shows how to give it;
// then the microphone gain. Statuses are checked afresh each time the page
// is shown.
class PermissionsSettingsPage final : public QWidget {
    Q_OBJECT
public:
    struct Group {
        QString title;
        std::vector<permissions::PermissionCapability> capabilities;
    };
    static const std::vector<Group> &groups();

    PermissionsSettingsPage(permissions::PermissionsManager &permissions, MicrophoneGainSetting::Dependencies gain,
                            QWidget *parent = nullptr);

    // The row's button; null while the capability is granted.
    QPushButton *button(permissions::PermissionCapability capability) const;
    SettingsStatusChip *chip(permissions::PermissionCapability capability) const;
    MicrophoneGainSetting *microphoneGain() const { return m_gain; }

private:
    struct Row {
        QWidget *content = nullptr;
        QPushButton *button = nullptr;
        SettingsStatusChip *chip = nullptr;
    };
    void refresh(permissions::PermissionCapability capability);
    void refreshAll();

    permissions::PermissionsManager &m_permissions;
    std::map<permissions::PermissionCapability, Row> m_rows;
    MicrophoneGainSetting *m_gain = nullptr;
};

} // namespace zelm::settings

#pragma once

#include "core/TaskGuard.h"
#include "permissions/PermissionCapability.h"
#include "settings/MicrophoneGainSetting.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

class QPushButton;

namespace zelm::permissions {
class PermissionsManager;
}

namespace zelm::settings {

class SettingsStatusChip;

// The Permissions page: every capability grouped by purpose with its status
// and, unless granted, the button that asks for it or shows how to give it;
// contacts access, which the app itself keeps here, can also be asked for
// again after a refusal and taken back; then the microphone gain. Statuses
// are checked afresh each time the page is shown.
class PermissionsSettingsPage final : public QWidget {
    Q_OBJECT
public:
    struct Group {
        QString title;
        std::vector<permissions::PermissionCapability> capabilities;
    };
    static const std::vector<Group> &groups();

    // The user's own decision on reading their contacts: no desktop setting
    // holds it, so this page changes it. All three required of the running
    // app.
    struct ContactsAccess {
        // Allowed (true), refused (false), or never asked (none).
        std::function<std::optional<bool>()> decision;
        // Asks the user again, whatever they answered before; the answer.
        std::function<QCoro::Task<bool>()> askAgain;
        // Takes access back.
        std::function<void()> revoke;

        QStringList missing() const;
    };

    PermissionsSettingsPage(permissions::PermissionsManager &permissions, MicrophoneGainSetting::Dependencies gain,
                            ContactsAccess contacts, QWidget *parent = nullptr);

    // The row's button; null while the capability is granted.
    QPushButton *button(permissions::PermissionCapability capability) const;
    // The contacts row's "Revoke"; null unless access was given.
    QPushButton *revokeContactsButton() const;
    SettingsStatusChip *chip(permissions::PermissionCapability capability) const;
    MicrophoneGainSetting *microphoneGain() const { return m_gain; }

private:
    struct Row {
        QWidget *content = nullptr;
        QPushButton *button = nullptr;
        QPushButton *revoke = nullptr;
        SettingsStatusChip *chip = nullptr;
    };
    void refresh(permissions::PermissionCapability capability);
    void refreshAll();
    QCoro::Task<void> askForContactsAgain();
    void revokeContacts();

    permissions::PermissionsManager &m_permissions;
    ContactsAccess m_contacts;
    std::map<permissions::PermissionCapability, Row> m_rows;
    MicrophoneGainSetting *m_gain = nullptr;
    // The contacts question is open: every button waits for it.
    bool m_askingContacts = false;
    TaskGuard m_guard;
};

} // namespace zelm::settings

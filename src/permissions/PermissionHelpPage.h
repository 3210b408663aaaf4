#pragma once

#include "permissions/PermissionCapability.h"

#include <QString>

namespace zelm::permissions {

// What a person does on this computer to give the app a capability: shown
// in place of a settings pane, since the desktop keeps no per-app
// permission store.
struct PermissionHelpPage {
    PermissionCapability capability = PermissionCapability::accessibility;
    QString title;
    QString text;
};

// Where the help pages point: the folders the app reads.
struct PermissionHelpLocations {
    QString messagesDatabase; // the Messages database the readers use
    QString contactsFolder;   // the vCard folder of the contact store
};

PermissionHelpPage permissionHelpPage(PermissionCapability capability, const PermissionHelpLocations &locations);

} // namespace zelm::permissions

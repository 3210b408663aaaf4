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

// Where the help pages point: the folders the app reads, and the kind of
// session (what gives global shortcuts).
struct PermissionHelpLocations {
    QString messagesDatabase; // the Messages database the readers use
    QString contactsFolder;   // the vCard folder of the contact store
    // Global shortcuts come from the desktop portal there, never X11 grabs.
    bool waylandSession = false;
};

PermissionHelpPage permissionHelpPage(PermissionCapability capability, const PermissionHelpLocations &locations);

} // namespace zelm::permissions

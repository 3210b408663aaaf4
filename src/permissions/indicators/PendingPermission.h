#pragma once

#include "design/icons/ZelmIconName.h"
#include "permissions/PermissionCapability.h"

#include <QString>

#include <vector>

namespace zelm::permissions {

class PermissionsManager;

// One missing permission in the attention popover.
struct PendingPermission {
    PermissionCapability capability;
    ZelmIconName icon;
    QString title;
    QString description;
};

// The missing permissions, in their fixed order: Full Disk Access,
// accessibility and screen recording count when not granted; contacts,
// microphone and notifications only when denied. System audio and speech
// recognition are never listed.
std::vector<PendingPermission> pendingPermissions(const PermissionsManager &permissions);

// Shows how to give `capability` on this computer.
void openSettingsFor(PermissionsManager &permissions, PermissionCapability capability);

// "1 integration needs attention", "<n> integrations need attention".
QString reconnectHeading(qsizetype count);

} // namespace zelm::permissions

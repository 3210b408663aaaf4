#include "permissions/PermissionHelpPage.h"

namespace zelm::permissions {

PermissionHelpPage permissionHelpPage(PermissionCapability capability, const PermissionHelpLocations &locations)
{
    PermissionHelpPage page;
    page.capability = capability;
    page.title = title(capability);
    switch (capability) {
    case PermissionCapability::accessibility:
        page.text = QStringLiteral(
            "Zelm's global shortcuts need to grab keys on this computer's X11 display. If another app already uses "
            "the same key combination, change it there or pick another shortcut in Zelm's settings. On a Wayland "
            "session, run Zelm through XWayland (it is started for X11 apps automatically on most desktops).");
        break;
    case PermissionCapability::notifications:
        page.text = QStringLiteral(
            "Zelm shows notifications through your desktop's notification service. If none is running on this "
            "computer, install or enable one (for example dunst, mako, or the one your desktop ships with) and make "
            "sure Do Not Disturb is off for Zelm.");
        break;
    case PermissionCapability::microphone:
        page.text = QStringLiteral(
            "Zelm found no microphone on this computer. Plug one in or turn it on, check that it is not muted in "
            "your sound settings (for example pavucontrol), and make sure PipeWire or PulseAudio is running.");
        break;
    case PermissionCapability::speechRecognition:
        page.text = QStringLiteral(
            "Speech recognition runs on this computer with PocketSphinx. Install its US English model, the "
            "package pocketsphinx-en-us, then return to Zelm.");
        break;
    case PermissionCapability::systemAudio:
        page.text = QStringLiteral(
            "To include what this computer plays in recordings, Zelm records the monitor of your sound output. Run "
            "PipeWire (with pipewire-pulse) or PulseAudio, whose outputs offer a monitor source.");
        break;
    case PermissionCapability::screenRecording:
        page.text = QStringLiteral(
            "Screenshots go through your desktop's screenshot portal. Install xdg-desktop-portal with the backend "
            "for your desktop (for example xdg-desktop-portal-gnome, -kde or -wlr), or use an X11 session.");
        break;
    case PermissionCapability::fullDiskAccess:
        page.text = QStringLiteral(
                        "The Messages tools read the Messages database at %1. Copy the database there and make sure "
                        "your user can read the file and its folder.")
                        .arg(locations.messagesDatabase);
        break;
    case PermissionCapability::contacts:
        page.text = QStringLiteral(
                        "The contact tools read vCard files (.vcf) from %1. Create the folder, put your exported "
                        "contacts there, and make sure your user can read it.")
                        .arg(locations.contactsFolder);
        break;
    }
    return page;
}

} // namespace zelm::permissions

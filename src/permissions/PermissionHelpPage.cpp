/*
 * Builds the help page for one capability: its title from the shared capability texts, and a
 * paragraph on what to install, switch on or put in place. The text depends on the capability and,
 * in three cases, on the locations passed in: the session kind chooses between two accessibility
 * texts, and two paths are written into the pages on Messages and contacts. Nothing is probed
 * here, so the caller has to supply locations that match what the app really reads.
 */
#include "permissions/PermissionHelpPage.h"

namespace zelm::permissions {

PermissionHelpPage permissionHelpPage(PermissionCapability capability, const PermissionHelpLocations &locations)
{
    PermissionHelpPage page;
    page.capability = capability;
    page.title = title(capability);
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new capability. Without a case of its own, it would get a page with a title and an
    // empty text.
    switch (capability) {
    case PermissionCapability::accessibility:
        // The session kind matters because the two remedies differ: the portal has to be installed
        // on Wayland, while on X11 the likely obstacle is another app holding the same keys. The
        // flag defaults to false, so a caller that leaves it unset gets the X11 text.
        page.text = locations.waylandSession
                        ? QStringLiteral(
                              "On Wayland, an app gets keys pressed in other apps only through your desktop's global "
                              "shortcuts portal. Install xdg-desktop-portal with your desktop's backend, if it offers "
                              "global shortcuts (for example xdg-desktop-portal-kde, or xdg-desktop-portal-gnome on "
                              "GNOME 48 or later), then restart Zelm: your desktop asks you to confirm Zelm's "
                              "shortcuts. Until then they work while a Zelm window is in front. An X11 session "
                              "gives them too.")
                        : QStringLiteral(
                              "Zelm's global shortcuts take their keys on this computer's X11 display. If another app "
                              "already uses the same key combination, change it there or pick another shortcut in "
                              "Zelm's settings.");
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
        // The path replaces %1 as it stands. An empty path is not caught and would leave the
        // sentence without its location.
        page.text = QStringLiteral(
                        "The Messages tools read the Messages database at %1. Copy the database there and make sure "
                        "your user can read the file and its folder.")
                        .arg(locations.messagesDatabase);
        break;
    case PermissionCapability::contacts:
        // Names the folder as well as the file type, since the page asks the user to create that
        // folder.
        page.text = QStringLiteral(
                        "The contact tools read vCard files (.vcf) from %1. Create the folder, put your exported "
                        "contacts there, and make sure your user can read it.")
                        .arg(locations.contactsFolder);
        break;
    }
    return page;
}

} // namespace zelm::permissions

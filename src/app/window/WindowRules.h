#pragma once

class QWidget;

namespace zelm {

// A top-level window that can become the application's main window: a
// normal window, not a tool window, popup, dialog, splash screen or other
// panel, and one that takes focus.
bool canBecomeMainWindow(const QWidget *widget);

// A top-level window of the application's own that the window manager
// manages: what hiding the application hides. Not a window that bypasses
// the window manager, such as the one Qt embeds in an XEmbed tray host for
// the tray icon (hiding it takes the icon out of the tray).
bool isApplicationWindow(const QWidget *widget);

// Closes `window` as the user asked with the window's own close button: the
// close is handled as the window manager's close button is (the main window
// hides to the tray), not as a close the application asks for.
void closeAsUser(QWidget &window);
// True while closeAsUser's close of `window` is delivered.
bool isClosingAsUser(const QWidget &window);

} // namespace zelm

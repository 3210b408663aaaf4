#pragma once

#include <QString>

namespace zelm::platform {

// The kind of graphical session the app runs in. In a Wayland session an
// X11 display may answer too (Xwayland), but its key grabs see only the
// keys typed into X11 windows: it is not a desktop to grab keys on.
enum class DisplaySession { x11, wayland, none };

// XDG_SESSION_TYPE decides when it names x11 or wayland; otherwise (a
// session started from a console, say) WAYLAND_DISPLAY, then DISPLAY.
DisplaySession displaySessionOf(const QString &sessionType, const QString &waylandDisplay, const QString &display);

// The same, from this process's environment.
DisplaySession currentDisplaySession();

} // namespace zelm::platform

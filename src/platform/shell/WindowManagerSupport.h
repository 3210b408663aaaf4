#pragma once

#include <memory>

namespace zelm {

// What the desktop's window manager does for a window that draws its own
// title bar and edges. Main thread.
// Backends: X11WindowManagerSupport (asks the running X11 window manager)
// and DummyWindowManagerSupport (no X11 display: answers no).
class WindowManagerSupport {
public:
    virtual ~WindowManagerSupport() = default;

    // Whether the window manager moves and resizes a window when the
    // application asks it to (a press on the app's own title bar or edge).
    // Asked afresh on each call: a window manager may be replaced while the
    // application runs.
    virtual bool movesAndResizesOnRequest() const = 0;

    // The backend for the running display: X11 when the application talks
    // to an X11 server, else the dummy.
    static std::unique_ptr<WindowManagerSupport> detect();

    // The process's instance, owned by the service root: the one installed,
    // else detect()'s.
    static WindowManagerSupport &shared();
    // Puts `support` in place for shared(); the root owns it from here on.
    static void install(std::unique_ptr<WindowManagerSupport> support);
};

} // namespace zelm

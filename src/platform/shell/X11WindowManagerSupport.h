#pragma once

#include "platform/shell/WindowManagerSupport.h"

namespace zelm {

// The X11 window manager's answer: it moves and resizes on request when it
// lists _NET_WM_MOVERESIZE in the root window's _NET_SUPPORTED (EWMH).
// Uses the application's own X11 connection; without one it answers no.
class X11WindowManagerSupport final : public WindowManagerSupport {
public:
    bool movesAndResizesOnRequest() const override;

    // Whether the application talks to an X11 server now.
    static bool isAvailable();
};

} // namespace zelm

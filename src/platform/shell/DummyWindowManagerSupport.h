#pragma once

#include "platform/shell/WindowManagerSupport.h"

namespace zelm {

// No window manager the application can ask: windows keep the system's
// title bar and edges.
class DummyWindowManagerSupport final : public WindowManagerSupport {
public:
    bool movesAndResizesOnRequest() const override { return false; }
};

} // namespace zelm

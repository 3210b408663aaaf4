#pragma once

class QWidget;

namespace zelm {

// Shows `window` (un-minimising it when minimised), raises it and asks for
// focus. A maximised or full-screen window stays maximised or full screen:
// only the minimised bit is cleared, where showNormal() would drop them.
void bringWindowForward(QWidget &window);

} // namespace zelm

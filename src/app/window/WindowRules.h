#pragma once

class QWidget;

namespace zelm {

// A top-level window that can become the application's main window: a
// normal window, not a tool window, popup, dialog, splash screen or other
// panel, and one that takes focus.
bool canBecomeMainWindow(const QWidget *widget);

} // namespace zelm

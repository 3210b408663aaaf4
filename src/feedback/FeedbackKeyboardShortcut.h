#pragma once

#include <Qt>

namespace zelm::feedback {

class FeedbackKeyboardShortcut {
public:
    // Return or the keypad's Enter with exactly Ctrl among Shift, Ctrl, Alt
    // and Meta (the keypad flag is ignored).
    static bool isSubmit(int key, Qt::KeyboardModifiers modifiers);
    // Ctrl+V with no other of those modifiers.
    static bool isPaste(int key, Qt::KeyboardModifiers modifiers);
};

} // namespace zelm::feedback

/*
 * Recognises the submit and paste keys by comparing the four relevant modifiers exactly.
 */
#include "feedback/FeedbackKeyboardShortcut.h"

namespace zelm::feedback {

bool FeedbackKeyboardShortcut::isSubmit(int key, Qt::KeyboardModifiers modifiers)
{
    constexpr auto relevant = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    // Ctrl with the keypad's Enter matches because the mask drops the keypad flag;
    // Ctrl+Shift+Return leaves two flags and does not.
    return (key == Qt::Key_Return || key == Qt::Key_Enter) && (modifiers & relevant) == Qt::ControlModifier;
}

bool FeedbackKeyboardShortcut::isPaste(int key, Qt::KeyboardModifiers modifiers)
{
    constexpr auto relevant = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    return key == Qt::Key_V && (modifiers & relevant) == Qt::ControlModifier;
}

} // namespace zelm::feedback
